#pragma once

#include <QPointer>
#include <QWidget>

// The outline around a window's focused control. The style sheets of the forms draw no focus
// state of their own, so without it a keyboard user cannot see where Tab went. It shows once the
// keyboard moved the focus and goes away at the next mouse press, as Windows' focus cues do.
class FocusFrame : public QWidget
{
    Q_OBJECT
public:
    explicit FocusFrame(QWidget *window);

    // The control the outline is drawn around; null while it is hidden.
    QWidget *target() const { return shown; }

    // Outline colour: the suite's blue.
    static QColor colour();

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void follow();
    void place();

    QPointer<QWidget> shown;
};

#pragma once

#include "basewidget.h"

#include <QEventLoop>
#include <QObject>

namespace Ui {
class MsgBox;
}

// The suite's one message box: dark, frameless, application-modal, waiting in its own loop.
class MsgBox : public BaseWidget
{
    Q_OBJECT
public:
    enum Type { Information = 1, Question = 2 };

    explicit MsgBox(int type, BaseWidget *parent = nullptr);
    ~MsgBox() override;

    void setMessage(const QString &text);
    // A question whose answers are actions ("停止" / "继续") rather than OK and Cancel.
    void setButtonTexts(const QString &ok, const QString &no);
    // The second answer becomes the default: drawn as the default, focused, and given by Enter.
    void makeNoDefault();
    void exec();
    int result() const;

private slots:
    void on_okBtn_clicked();
    void on_noBtn_clicked();
    void on_closeButton_clicked();

protected:
    void closeEvent(QCloseEvent *event) override;
    QAbstractButton *defaultButton() const override;
    QAbstractButton *cancelButton() const override;

private:
    void answer(int value);

    Ui::MsgBox *ui;
    QEventLoop loop;
    int res = 0;
    bool answered = false;
    bool waiting = false;
};

class MsgTool : public QObject
{
    Q_OBJECT
public:
    // 0 after OK, 1 after Cancel or close. Unattended: the text goes to stderr, the answer is 0.
    static int showBox(int type, const QString &text);
    static int information(const QString &text);
    static int question(const QString &text);
    // A question answered by the two actions named: 0 for okText, 1 for noText or a close. The
    // default is noText, the answer that changes nothing, so that a reflex Enter never does what
    // the question asks about.
    static int ask(const QString &text, const QString &okText, const QString &noText);
};

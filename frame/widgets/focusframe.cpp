/*
 * Draws an outline around a window's focused control while keyboard cues are on. CueWatch is one
 * application-wide event filter: navigation keys set its keyboard flag, a mouse press clears it,
 * and either change emits changed. Each FocusFrame is a child of a window and reruns follow on
 * every application focus change and on changed. follow picks the control, moves its own event
 * filter onto it, and place lays the frame over that control. Moves, resizes, hides and focus loss
 * of the control then re-place or re-follow it.
 */
#include "focusframe.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPainter>

namespace {

// The margin on each side: a 100×30 control gets a 106×36 frame.
constexpr int kGap = 3;

// One watcher for the whole program: whether the keyboard or the mouse was used last.
class CueWatch : public QObject
{
    Q_OBJECT
public:
    static CueWatch &instance()
    {
        // Created at first use and parented to qApp, so it needs a QApplication and lives as long
        // as it does.
        static CueWatch *watch = [] {
            auto *w = new CueWatch(qApp);
            qApp->installEventFilter(w);
            return w;
        }();
        return *watch;
    }

    bool keyboard = false;

signals:
    void changed();

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            switch (static_cast<QKeyEvent *>(event)->key()) {
            case Qt::Key_Tab:
            case Qt::Key_Backtab:
            case Qt::Key_Up:
            case Qt::Key_Down:
            case Qt::Key_Left:
            case Qt::Key_Right:
                if (!keyboard) {
                    keyboard = true;
                    // After the key has moved the focus.
                    QMetaObject::invokeMethod(this, &CueWatch::changed, Qt::QueuedConnection);
                }
                break;
            default:
                break;
            }
        } else if (event->type() == QEvent::MouseButtonPress && keyboard) {
            keyboard = false;
            emit changed();
        }
        // Returning false lets every event reach its target; the watcher only observes.
        return false;
    }

private:
    using QObject::QObject;
};

} // namespace

FocusFrame::FocusFrame(QWidget *window)
    : QWidget(window)
{
    setObjectName(QStringLiteral("focusFrame"));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    hide();
    connect(qApp, &QApplication::focusChanged, this, &FocusFrame::follow);
    connect(&CueWatch::instance(), &CueWatch::changed, this, &FocusFrame::follow);
}

QColor FocusFrame::colour()
{
    return QColor(0x16, 0x7e, 0xf1);
}

void FocusFrame::follow()
{
    QWidget *window = parentWidget();
    QWidget *focused = window->focusWidget();
    // The frame shows only with a keyboard cue and a visible focused control in this same window
    // that is neither the frame nor the window.
    const bool wanted = CueWatch::instance().keyboard && focused && focused != this && focused != window
                        && focused->window() == window && focused->isVisible();
    // The filter leaves the old control before either branch below, so at most one control is
    // watched.
    if (shown && shown != focused)
        shown->removeEventFilter(this);
    if (!wanted) {
        shown = nullptr;
        hide();
        return;
    }
    if (shown != focused) {
        shown = focused;
        shown->installEventFilter(this);
    }
    place();
}

void FocusFrame::place()
{
    QWidget *window = parentWidget();
    // The frame is a child of the window, so the control's top-left mapped to window coordinates
    // is also the frame's.
    setGeometry(QRect(shown->mapTo(window, QPoint(0, 0)), shown->size()).adjusted(-kGap, -kGap, kGap, kGap));
    raise();
    show();
    update();
}

bool FocusFrame::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == shown) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
            place();
            break;
        case QEvent::Hide:
        case QEvent::FocusOut:
            // Queued: the focus has not moved on yet while the old control hides.
            QMetaObject::invokeMethod(this, &FocusFrame::follow, Qt::QueuedConnection);
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FocusFrame::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Two pixels wide with a one-pixel gap, so it stays apart from a control filled with the
    // same blue.
    painter.setPen(QPen(colour(), 2));
    painter.setBrush(Qt::NoBrush);
    // A 2-pixel pen centred 1 pixel inside fills the outer two pixels. With kGap 3, that leaves
    // one clear pixel around the control.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 2, 2);
}

#include "focusframe.moc"

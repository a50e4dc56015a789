#pragma once

#include <QElapsedTimer>
#include <QLabel>
#include <QList>
#include <QProgressBar>
#include <QStringList>
#include <QtTest>

namespace TestSupport {

// What a window's bar and the status line under it showed while a run went on: every value, and
// for the values inside one stage (strictly between low and high) the status line and whether
// both were visible, with the time the first and the last of them came.
class ProgressWatch
{
public:
    ProgressWatch(QProgressBar *bar, QLabel *status, int low, int high)
    {
        clock.start();
        QObject::connect(bar, &QProgressBar::valueChanged, bar, [=](int v) {
            values << v;
            if (v <= low || v >= high)
                return;
            if (first < 0)
                first = clock.elapsed();
            last = clock.elapsed();
            lines << status->text();
            if (!bar->isVisible() || !status->isVisible())
                hidden = true;
        });
    }

    bool monotonic() const
    {
        for (int i = 1; i < values.size(); ++i) {
            if (values.at(i) < values.at(i - 1))
                return false;
        }
        return true;
    }
    // About twenty updates a second at most reach the window within the stage.
    bool paced() const { return lines.size() <= (last - first) / 50 + 3; }

    QList<int> values;
    QStringList lines; // the status line at each value within the stage
    bool hidden = false; // the bar or the status line was hidden within the stage

private:
    QElapsedTimer clock;
    qint64 first = -1;
    qint64 last = -1;
};

} // namespace TestSupport

#pragma once

// Runs the update worker to its end in the test's own event loop and records what it emitted.
#include "updatework.h"

#include <QEventLoop>
#include <QSignalSpy>
#include <QStringList>
#include <QTimer>

namespace TestSupport {

struct Outcome
{
    QList<int> pros;
    QList<int> errors;
    QStringList notes;
    QStringList sequence; // pro values and "e<code>", in emission order
    QList<QPair<qint64, qint64>> bytes;
};

inline Outcome runWorker(const ServiceConfig &c, bool isEn = false, const QString &third = QString())
{
    UpdateWork worker(c);
    QSignalSpy pros(&worker, &UpdateWork::pro);
    QSignalSpy errors(&worker, &UpdateWork::error);
    QSignalSpy notes(&worker, &UpdateWork::content);
    Outcome out;
    QEventLoop loop;
    QObject::connect(&worker, &UpdateWork::pro, &loop, [&](int p) {
        out.sequence << QString::number(p);
        if (p == 100)
            loop.quit();
    });
    QObject::connect(&worker, &UpdateWork::error, &loop, [&](int e) {
        out.sequence << QStringLiteral("e") + QString::number(e);
        loop.quit();
    });
    QObject::connect(&worker, &UpdateWork::bytes, &loop,
                     [&](qint64 done, qint64 total) { out.bytes << qMakePair(done, total); });
    // Only a guard against a hung test; the stall cases end within their own timeout.
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    worker.start(isEn, third);
    loop.exec();
    for (const QList<QVariant> &args : qAsConst(pros))
        out.pros << args.first().toInt();
    for (const QList<QVariant> &args : qAsConst(errors))
        out.errors << args.first().toInt();
    for (const QList<QVariant> &args : qAsConst(notes))
        out.notes << args.first().toString();
    return out;
}

} // namespace TestSupport

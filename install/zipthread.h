#pragma once

#include "zmtextract.h"

#include <QThread>

#include <atomic>

// Unpacks the payload off the main thread. The window hears one queued oneOk() per archive entry,
// in archive order, and finished() after the last of them; the bytes written so far it reads from
// progress() whenever it likes.
class ZipThread : public QThread
{
    Q_OBJECT
public:
    explicit ZipThread(QObject *parent = nullptr);
    void setPaths(const QString &zipPath, const QString &destDir);
    bool succeeded() const; // true when the routine returned a non-empty list (read after finished())
    // Why it failed (read after finished()).
    ZipExtract::Report report() const { return outcome; }

    // Ends the extraction early, as a failure would: what it wrote is removed, and report()
    // then says Stopped. Safe from any thread.
    void requestStop() { control.stop = true; }
    const ZipExtract::Control &progress() const { return control; }

signals:
    void oneOk();

protected:
    void run() override;

private:
    QString zipPath;
    QString destDir;
    std::atomic<bool> ok { false };
    ZipExtract::Report outcome;
    ZipExtract::Control control;
};

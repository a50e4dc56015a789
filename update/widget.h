#pragma once

#include "basewidget.h"
#include "core/unattended.h"

#include <QString>

class QCloseEvent;
class QThread;
class UpdateWork;

namespace Ui {
class Widget;
}

// The updater's window: starts an attempt while it is built, shows note, progress and errors,
// offers a retry, registers the update at 100 and then starts the client on the last click.
class Widget final : public BaseWidget
{
    Q_OBJECT
public:
    explicit Widget(BaseWidget *parent = nullptr);
    ~Widget() override;
    Q_DISABLE_COPY(Widget)

    QThread *workerThread() const { return workThread; }
    UpdateWork *currentWorker() const { return worker; }

    // The record can be changed by anyone; files are written and swept only inside a version
    // folder of our own product folder. Otherwise the user is told the folder (unattended: and
    // why) and the answer is false.
    static bool acceptsInstallationFolder(const QString &installDir, const QString &recordName, const QString &unsafeName = QString());

    // The error message for a code without the retry text; empty for unknown codes. -5 is a
    // stop: the user's, or an outside request to end an unattended run.
    static QString errorText(int err);
    static constexpr int stoppedCode = -5;

    // Stops the running attempt: its downloads are discarded, the installed files stay, and
    // updateFailed(stoppedCode, ...) follows. Too late once every file is in: the update finishes.
    void stopUpdate();
    bool isRunning() const { return running; }

    // Worker threads told to end are left to finish on their own; the process waits for them
    // here before it ends. False when one of them is still running after timeoutMs.
    static bool waitForWorkers(int timeoutMs);

signals:
    // The finished state was reached (the registration is done).
    void updateFinished();
    // An attempt failed; message is the text shown without the retry text.
    void updateFailed(int err, const QString &message);

public slots:
    void on_minBtn_clicked();
    void on_closeBtn_clicked();
    void on_update_clicked();
    void error(int err);
    void pro(int pro);
    void content(QString note);
    void stopped();
    void bytes(qint64 done, qint64 total);

protected:
    void closeEvent(QCloseEvent *event) override;

protected:
    QAbstractButton *defaultButton() const override;
    QAbstractButton *cancelButton() const override;
    bool closeAsks() const override { return running && worker; }

private:
    static Unattended::Text errorParts(int err);
    void registerUpdate();
    void refuseRegistration(const QString &key, const QString &why);
    bool renameClient();
    void retireWorker();

    Ui::Widget *ui;
    QThread *workThread = nullptr;
    UpdateWork *worker = nullptr;
    QString clientDir;
    bool running = false;        // an attempt is under way, up to its registration
    bool stopRequested = false;
    bool asking = false;         // the stop question is open
    bool finishPending = false;  // every file arrived in place while the question was open
};

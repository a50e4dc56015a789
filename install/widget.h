#pragma once

#include "basewidget.h"
#include "net/transfer.h"

#include <QPointer>

#include <memory>

class QCloseEvent;
namespace Net {
class Session;
}
class QTimer;
class ZipThread;

namespace Ui {
class Widget;
}

// The installer window; it also carries the installation from extraction to registration.
class Widget : public BaseWidget
{
    Q_OBJECT
public:
    explicit Widget(BaseWidget *parent = nullptr);
    ~Widget() override;

    // The folder the install button will install into, as a deployment tool's --dir or /D= gives it;
    // the user still starts the installation.
    void offerFolder(QString folder);
    void reinstallInto(QString folder);
    void setProgress(int value);

    // Options an unattended run sets instead of the check boxes.
    void setOptions(bool startMenu, bool autoRun);

    QString version;

signals:
    // The installation ended: 0 done, otherwise the unattended exit code of the failure.
    void installationEnded(int code);

public slots:
    void on_install_clicked();
    void on_para_clicked();
    void on_minBtn_clicked();
    void on_closeBtn_clicked();
    void on_browse_clicked();
    void zipOver();
    void oneOk();

public:
    // The channel report still under way, for an unattended run to wait on.
    Net::Transfer *pendingReport() const { return report; }

    // Stops the running installation and undoes what it did; installationEnded(2) follows.
    // Nothing happens when no installation runs.
    void stopInstallation();
    bool isWorking() const { return working; }

protected:
    void closeEvent(QCloseEvent *event) override;
    QAbstractButton *defaultButton() const override;
    QAbstractButton *cancelButton() const override;
    bool closeAsks() const override { return working; }

private:
    void startInstallation();
    void completeInstallation();
    void failInstallation(const QString &zh, const QString &en);
    // A folder the installation could not write; reason: the system's words, if any.
    void failWriting(const QString &folder, const QString &reason);
    void sendChannelReport();
    void rollBack();
    void endStopped();
    void showExtraction();
    bool companionInstalled() const;
    QStringList recordedFolders() const;

    // Once the installation has started its folder and options are fixed: installDir is the
    // version folder every later step uses, and nothing on the window may change it.
    enum class Stage { Ready, Installing, Complete };
    Stage stage = Stage::Ready;
    bool chosenStartMenu = true;
    bool chosenAutoRun = true;

    Ui::Widget *ui;
    ZipThread *zipThread = nullptr;
    std::unique_ptr<Net::Session> network;
    QPointer<Net::Transfer> report;
    QTimer *progressTimer = nullptr;
    bool working = false;   // from the start of the extraction to the end of the installation
    bool versionFolderMade = false; // by this run: only then is it removed on a stop or failure
    bool stopping = false;  // a stop was confirmed; the extraction is ending
    bool asking = false;    // the stop question is open
    bool overPending = false; // the extraction ended while the question was open
};

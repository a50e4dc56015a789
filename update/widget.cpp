#include "widget.h"

#include "core/shortcutnames.h"

#include "core/failurecause.h"
#include "core/fileops.h"
#include "core/installlayout.h"
#include "core/regkeys.h"
#include "core/serviceconfig.h"
#include "core/unattended.h"
#include "filesync.h"
#include "msgbox.h"
#include "platform/console.h"
#include "platform/fileguard.h"
#include "platform/launcher.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/safefolder.h"
#include "ui_widget.h"
#include "updateglobals.h"
#include "updatework.h"

#include <QCloseEvent>
#include <QDebug>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <cstdlib>

namespace {

QList<QPointer<QThread>> &retiredThreads()
{
    static QList<QPointer<QThread>> threads;
    return threads;
}

QString tr2(const char *zh, const char *en)
{
    return Unattended::pick(InstallContext::isZh, QString::fromUtf8(zh), QString::fromUtf8(en));
}

Unattended::Text both(FailureCause::Cause cause)
{
    return {FailureCause::text(cause, true), FailureCause::text(cause, false)};
}

const QString clientExe = QStringLiteral("VantrixZMT.exe");

// The bar's share of the downloads: from the mark before them to the one after.
constexpr int downloadFrom = 40;
constexpr int downloadTo = 70;

// Without an attempt to stop, an outside request to end ends the program as its run stands.
[[noreturn]] void endAsItStands()
{
    std::_Exit(Unattended::outcome());
}

QString sizeText(qint64 bytes)
{
    const double mib = 1024.0 * 1024.0;
    if (bytes >= 1024 * 1024 * 1024LL)
        return QStringLiteral("%1 GB").arg(bytes / (mib * 1024.0), 0, 'f', 1);
    return QStringLiteral("%1 MB").arg(qint64(bytes / mib));
}

} // namespace

Widget::Widget(BaseWidget *parent)
    : BaseWidget(parent)
    , ui(new Ui::Widget)
{
    ui->setupUi(this);
    if (!isZh) {
        name = nameEN;
        ui->update->setText(QStringLiteral("Update"));
        ui->ut->setText(QStringLiteral("Updates"));
    }
    ui->title->setText(name);
    setWindowTitle((isZh ? QStringLiteral("更新") : QStringLiteral("Update ")) + name);
    ui->minBtn->setFocusPolicy(Qt::NoFocus);
    ui->closeBtn->setFocusPolicy(Qt::NoFocus);
    if (!third.isEmpty()) {
        const QPixmap logo(Platform::nativePath(installDir + QStringLiteral("/VX.ico")));
        if (!logo.isNull())
            ui->label->setPixmap(logo.scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    } else {
        ui->label->setStyleSheet(QStringLiteral("border-image: url(:/logo.png)"));
    }
    installDir.replace(QLatin1Char('/'), QLatin1Char('\\'));
    installRoot = installDir;
    clientDir = installDir;
    downloadRoot = installDir;
    qDebug() << "installRoot" << installRoot;
    // Unattended, Ctrl+C or a termination request stops the attempt the way a confirmed close
    // does in the window: downloads discarded, installed files unchanged.
    if (Unattended::isOn()) {
        Platform::onTerminationRequest([this] {
            if (running)
                stopUpdate();
            else
                endAsItStands();
        });
    }
    on_update_clicked();
}

Widget::~Widget()
{
    if (Unattended::isOn())
        Platform::onTerminationRequest(endAsItStands);
    retireWorker();
    delete ui;
}

bool Widget::acceptsInstallationFolder(const QString &installDir, const QString &recordName, const QString &unsafeName)
{
    QString why;
    // The record's names become files the update writes and renames: one that climbs out or
    // names a drive is refused as a folder that is not ours is.
    if (!unsafeName.isEmpty())
        why = QStringLiteral("the installation record names %1, which is no plain file name").arg(unsafeName);
    else if (!InstallLayout::productFolderOf(installDir, recordName, &why).isEmpty())
        return true;
    qDebug() << "installation directory refused:" << installDir << why;
    if (Unattended::isOn())
        Unattended::tell(InstallContext::isZh, QStringLiteral("记录的安装目录“%1”未更新：%2。").arg(installDir, why), QStringLiteral("The recorded installation folder \"%1\" was not updated: %2.").arg(installDir, why));
    else
        MsgTool::information(tr2("记录的安装目录“%1”不是客户端的安装目录，未进行更新！",
                                 "The recorded installation folder \"%1\" is not a folder of the client; nothing was updated.")
                                 .arg(installDir));
    return false;
}

QString Widget::errorText(int err)
{
    return errorParts(err).picked(isZh);
}

Unattended::Text Widget::errorParts(int err)
{
    switch (err) {
    case -1:
        return {QStringLiteral("获取更新文件列表失败！"), QStringLiteral("File list error!")};
    case -2:
        return {QStringLiteral("下载文件失败！"), QStringLiteral("File download error!")};
    case -3:
        return {QStringLiteral("重命名文件失败！"), QStringLiteral("Rename file error!")};
    case -4:
        return {QStringLiteral("登记更新失败！"), QStringLiteral("Registry update error!")};
    case stoppedCode:
        return {QStringLiteral("更新已停止，已安装的文件未改变。"), QStringLiteral("The update was stopped; nothing was changed.")};
    default:
        return {};
    }
}

bool Widget::waitForWorkers(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QList<QPointer<QThread>> &threads = retiredThreads();
    for (const QPointer<QThread> &thread : qAsConst(threads)) {
        if (thread && !thread->wait(deadline))
            return false;
    }
    for (const QPointer<QThread> &thread : qAsConst(threads))
        delete thread.data();
    threads.clear();
    return true;
}

QAbstractButton *Widget::defaultButton() const
{
    return ui->update;
}

QAbstractButton *Widget::cancelButton() const
{
    return ui->closeBtn;
}

void Widget::on_minBtn_clicked()
{
    showMinimized();
}

void Widget::on_closeBtn_clicked()
{
    close();
}

void Widget::on_update_clicked()
{
    // Disabled while an attempt runs: a click that still arrives must neither start a second
    // attempt nor take the running one for a finished one and open the client.
    if (!ui->update->isEnabled())
        return;
    ui->update->setText(tr2("更新中", "Updating"));
    ui->update->setEnabled(false);
    ui->minBtn->hide();
    ui->closeBtn->hide();
    ui->err->clear();

    if (workThread) {
        // Only after a successful attempt: the button reads "Finish".
        Platform::openDetached(clientDir + QLatin1Char('\\') + exe);
        close();
        return;
    }
    running = true;
    stopRequested = false;
    ui->update->show();
    ui->detail->clear();
    ui->status->setText(tr2("正在获取更新文件列表", "Getting the file list"));
    ui->status->show();
    workThread = new QThread;
    worker = new UpdateWork(ServiceConfig::load(appDir));
    connect(worker, &UpdateWork::content, this, &Widget::content);
    connect(worker, &UpdateWork::error, this, &Widget::error);
    connect(worker, &UpdateWork::pro, this, &Widget::pro);
    connect(worker, &UpdateWork::stopped, this, &Widget::stopped);
    connect(worker, &UpdateWork::bytes, this, &Widget::bytes);
    worker->moveToThread(workThread);
    workThread->start();
    QMetaObject::invokeMethod(worker, "start", Qt::AutoConnection, Q_ARG(bool, !isZh), Q_ARG(QString, third));
}

void Widget::error(int err)
{
    const FailureCause::Cause cause = !worker                             ? FailureCause::Unknown
                                      : err == -1 && worker->unverified() ? FailureCause::Unverified
                                                                          : worker->cause();
    // A manifest that failed verification has a text of its own; every other cause is told beside
    // the step that failed.
    Unattended::Text message = errorParts(err);
    if (err == -1 && cause == FailureCause::Unverified)
        message = both(cause);
    else if (cause != FailureCause::Unknown)
        message = message.followedBy(both(cause));
    // A version the server lacks or a folder we may not write stays so on the next attempt.
    const bool retry = FailureCause::retryHelps(cause);
    const Unattended::Text shown =
        retry ? message.followedBy({QStringLiteral("请重试！"), QStringLiteral("Please retry!")}) : message;
    ui->err->setText(shown.picked(isZh));
    // One line under the button: the path is shortened in its middle, so that the file's name
    // still shows, and given whole in the tool tip.
    const QString hint = FailureCause::logHint(isZh);
    ui->detail->setText(ui->detail->fontMetrics().elidedText(hint, Qt::ElideMiddle, ui->detail->width()));
    ui->detail->setToolTip(hint);
    ui->status->hide();
    running = false;
    retireWorker();
    ui->update->setText(tr2("更新", "Update"));
    ui->update->setEnabled(true);
    ui->update->setVisible(retry);
    if (retry)
        ui->update->setFocus();
    ui->closeBtn->show();
    Unattended::report(Unattended::Failed);
    emit updateFailed(err, message.picked(isZh));
}

void Widget::pro(int pro)
{
    if (pro > ui->progressBar->value() || pro < downloadFrom)
        ui->progressBar->setValue(pro);
    if (pro == 20)
        ui->status->setText(tr2("正在检查已安装的文件", "Checking the installed files"));
    else if (pro == downloadTo)
        ui->status->hide();
    if (pro != 100)
        return;
    if (asking) {
        // Registered once the question is answered; the files are in place already.
        finishPending = true;
        return;
    }
    running = false;
    registerUpdate();
}

void Widget::bytes(qint64 done, qint64 total)
{
    if (!running || stopRequested)
        return;
    if (total > 0) {
        const int value = downloadFrom + int((downloadTo - downloadFrom) * std::min(done, total) / total);
        if (value > ui->progressBar->value())
            ui->progressBar->setValue(value);
    }
    ui->status->setText(isZh ? QStringLiteral("正在下载 %1 / %2").arg(sizeText(done), sizeText(total))
                             : QStringLiteral("Downloading %1 of %2").arg(sizeText(done), sizeText(total)));
    ui->status->show();
}

void Widget::closeEvent(QCloseEvent *event)
{
    if (!running || !worker) {
        BaseWidget::closeEvent(event);
        return;
    }
    // Closing now would leave downloads behind and the installation half updated: the user decides.
    event->ignore();
    if (asking || stopRequested)
        return;
    asking = true;
    worker->hold();
    const bool stop = MsgTool::ask(tr2("正在更新，是否停止更新并撤销？已安装的文件将保持不变。",
                                       "The update is running. Stop it and undo it? The installed files stay as they are."),
                                   tr2("停止", "Stop"), tr2("继续", "Continue"))
                      == 0;
    asking = false;
    if (finishPending) {
        // Every file was in before the answer: there is nothing left to stop.
        finishPending = false;
        running = false;
        registerUpdate();
        return;
    }
    if (stop)
        stopUpdate();
    else if (worker)
        QMetaObject::invokeMethod(worker, "resume", Qt::QueuedConnection);
}

void Widget::stopUpdate()
{
    if (!running || !worker || stopRequested)
        return;
    stopRequested = true;
    qDebug() << "update stopped by request";
    ui->status->setText(tr2("正在停止", "Stopping"));
    workThread->requestInterruption();
    QMetaObject::invokeMethod(worker, "stop", Qt::QueuedConnection);
}

void Widget::stopped()
{
    running = false;
    stopRequested = false;
    retireWorker();
    const QString message = errorText(stoppedCode);
    ui->status->setText(message);
    ui->status->show();
    ui->update->setText(tr2("更新", "Update"));
    ui->update->setEnabled(true);
    ui->update->show();
    ui->closeBtn->show();
    Unattended::report(Unattended::Failed);
    emit updateFailed(stoppedCode, message);
}

void Widget::content(QString note)
{
    ui->textEdit->setText(note);
}

void Widget::retireWorker()
{
    if (!workThread)
        return;
    // Never waits: the thread ends on its own and takes the worker with it.
    worker->deleteLater();
    QThread *thread = workThread;
    retiredThreads() << QPointer<QThread>(thread);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->requestInterruption();
    thread->quit();
    workThread = nullptr;
    worker = nullptr;
}

// The files are already the new version's; the registry did not take it. A retry downloads
// nothing new and tries the registration again.
void Widget::refuseRegistration(const QString &key, const QString &why)
{
    qWarning() << "registration refused:" << key << why;
    if (Unattended::isOn())
        Unattended::tell(isZh, QStringLiteral("无法写入注册表“%1”：%2。").arg(key, why), QStringLiteral("The registry key \"%1\" cannot be written: %2.").arg(key, why));
    error(-4);
}

bool Widget::renameClient()
{
    const QString source = clientDir + QLatin1Char('\\') + clientExe;
    const QString target = clientDir + QLatin1Char('\\') + exe;
    if (source == target)
        return true;
    const auto folder = Platform::SafeFolder::open(Platform::nativePath(clientDir));
    if (!folder) {
        qWarning() << "the installation folder cannot be opened:" << Platform::SafeFolder::lastError();
        return false;
    }
    // The installation already holds the edition's executable, so the fresh client replaces it;
    // without a fresh one the installed executable is kept as it is.
    if (folder->look(Platform::nativePath(source)).type == Platform::SafeFolder::Entry::File)
        return FileSync::swapIn(*folder, source, target, Platform::FileGuard());
    return !exe.isEmpty() && folder->look(Platform::nativePath(target)).type == Platform::SafeFolder::Entry::File;
}

void Widget::registerUpdate()
{
    if (!renameClient()) {
        error(-3);
        return;
    }
    const QString client = clientDir + QLatin1Char('\\') + exe;
    const QString uninstaller = clientDir + QStringLiteral("\\uninstall.exe");

    // Keys of their own for each attempt: a retry must not carry an earlier refusal.
    const QString recordKey = RegKeys::uninstall() + QLatin1Char('\\') + registryName();
    auto record = Platform::openRegistryKey(recordKey);
    record->setValue(QStringLiteral("UninstallString"), uninstaller);
    record->setValue(QStringLiteral("installDir"), clientDir);
    record->setValue(QStringLiteral("DisplayVersion"), requestedVersion);
    record->setValue(QStringLiteral("DisplayIcon"), client);
    record->setValue(QStringLiteral("EstimatedSize"), FileOps::sizeKiB(clientDir));
    QString why;
    if (!Platform::flushRegistry(*record, &why)) {
        refuseRegistration(recordKey, why);
        return;
    }
    const QString settingsKey = RegKeys::settings(recordName);
    auto settings = Platform::openRegistryKey(settingsKey);
    settings->setValue(QStringLiteral("InstallDir"), clientDir);
    if (!Platform::flushRegistry(*settings, &why)) {
        refuseRegistration(settingsKey, why);
        return;
    }

    const QString startName = ShortcutNames::fileName(ShortcutNames::startPrefix(isZh), name);
    const QString uninstallName = ShortcutNames::fileName(ShortcutNames::uninstallPrefix(isZh), name);
    const QString desktopName = ShortcutNames::fileName(QString(), name);
    const QString programs = programsPath();
    if (!name.isEmpty()) {
        const QString old = programs + QLatin1Char('/') + name;
        veryDel(old + QLatin1Char('/') + startName);
        veryDel(old + QLatin1Char('/') + uninstallName);
        const QDir oldDir(Platform::nativePath(old));
        if (oldDir.exists() && oldDir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
            veryDel(old);
    }
    const QString folder = ShortcutNames::folderName(third, name);
    const QString shortcuts = programs + QLatin1Char('/') + folder;
    if (!name.isEmpty()) {
        veryDel(shortcuts + QLatin1Char('/') + startName);
        veryDel(shortcuts + QLatin1Char('/') + uninstallName);
        veryDel(desktopPath() + QLatin1Char('/') + desktopName);
    }
    QDir().mkdir(Platform::nativePath(shortcuts));
    Platform::createShortcut(client, shortcuts + QLatin1Char('/') + startName);
    Platform::createShortcut(uninstaller, shortcuts + QLatin1Char('/') + uninstallName);
    Platform::createShortcut(client, desktopPath() + QLatin1Char('/') + desktopName);

    Platform::grantEveryoneFullAccess(QFileInfo(Platform::nativePath(clientDir)).absoluteFilePath());

    ui->update->setText(tr2("完成", "Finish"));
    ui->update->setEnabled(true);
    ui->update->setFocus();
    ui->closeBtn->show();
    emit updateFinished();
}

#include "widget.h"

#include "core/shortcutnames.h"

#include "core/installlayout.h"
#include "core/regkeys.h"
#include "core/serviceconfig.h"
#include "core/unattended.h"
#include "filesync.h"
#include "msgbox.h"
#include "platform/launcher.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "ui_widget.h"
#include "updateglobals.h"
#include "updatework.h"

#include <QDebug>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QPointer>
#include <QThread>

namespace {

QList<QPointer<QThread>> &retiredThreads()
{
    static QList<QPointer<QThread>> threads;
    return threads;
}

QString tr2(const char *zh, const char *en)
{
    return InstallContext::isZh ? QString::fromUtf8(zh) : QString::fromUtf8(en);
}

const QString clientExe = QStringLiteral("VantrixZMT.exe");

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
    setWindowTitle(tr2("更新", "Update ") + name);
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
    on_update_clicked();
}

Widget::~Widget()
{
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
        Unattended::tell(QStringLiteral("The recorded installation folder \"%1\" was not updated: %2.").arg(installDir, why));
    else
        MsgTool::information(tr2("记录的安装目录“%1”不是客户端的安装目录，未进行更新！",
                                 "The recorded installation folder \"%1\" is not a folder of the client; nothing was updated.")
                                 .arg(installDir));
    return false;
}

QString Widget::errorText(int err)
{
    switch (err) {
    case -1:
        return tr2("获取更新文件列表失败！", "File list error!");
    case -2:
        return tr2("下载文件失败！", "File download error!");
    case -3:
        return tr2("重命名文件失败！", "Rename file error!");
    case -4:
        return tr2("登记更新失败！", "Registry update error!");
    default:
        return QString();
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
    workThread = new QThread;
    worker = new UpdateWork(ServiceConfig::load(appDir));
    connect(worker, &UpdateWork::content, this, &Widget::content);
    connect(worker, &UpdateWork::error, this, &Widget::error);
    connect(worker, &UpdateWork::pro, this, &Widget::pro);
    worker->moveToThread(workThread);
    workThread->start();
    QMetaObject::invokeMethod(worker, "start", Qt::AutoConnection, Q_ARG(bool, !isZh), Q_ARG(QString, third));
}

void Widget::error(int err)
{
    // A manifest that failed verification ends as the manifest error does, with a text of its own.
    const QString message = err == -1 && worker && worker->unverified()
                                ? tr2("更新文件校验失败！", "The update could not be verified!")
                                : errorText(err);
    ui->err->setText(message + tr2("请重试！", "Please retry!"));
    retireWorker();
    ui->update->setText(tr2("更新", "Update"));
    ui->update->setEnabled(true);
    ui->update->setFocus();
    ui->closeBtn->show();
    emit updateFailed(err, message);
}

void Widget::pro(int pro)
{
    ui->progressBar->setValue(pro);
    if (pro == 100)
        registerUpdate();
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
        Unattended::tell(QStringLiteral("The registry key \"%1\" cannot be written: %2.").arg(key, why));
    error(-4);
}

bool Widget::renameClient()
{
    const QString source = clientDir + QLatin1Char('\\') + clientExe;
    const QString target = clientDir + QLatin1Char('\\') + exe;
    if (source == target)
        return true;
    // The installation already holds the edition's executable, so the fresh client replaces it;
    // without a fresh one the installed executable is kept as it is.
    if (QFileInfo(Platform::nativePath(source)).isFile())
        return FileSync::swapIn(source, target);
    return !exe.isEmpty() && QFileInfo(Platform::nativePath(target)).isFile();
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

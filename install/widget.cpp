#include "widget.h"

#include "core/failurecause.h"
#include "net/session.h"
#include "core/unattended.h"
#include "core/xfunc.h"
#include "installrules.h"
#include "msgbox.h"
#include "core/names.h"
#include "platform/console.h"
#include "platform/launcher.h"
#include "platform/paths.h"
#include "platform/removal.h"
#include "platform/safefolder.h"
#include "registration.h"
#include "unfinished.h"
#include "ui_widget.h"
#include "zipthread.h"

#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPixmap>
#include <QTime>
#include <QTimer>

#include <algorithm>
#include <cstdlib>

namespace {

// Entries extracted so far, across the whole run.
int extractedEntries = 0;

const char *const kBackgroundMark = "Nimbrosia";

// The bar's share of the extraction: from the start mark to the one after it.
constexpr int extractionFrom = 10;
constexpr int extractionTo = 40;
// Progress reaches the window at most this often (20 a second).
constexpr int progressIntervalMs = 50;

// Without a window to stop, an outside request to end ends the program as its run stands.
[[noreturn]] void endAsItStands()
{
    std::_Exit(Unattended::outcome());
}

} // namespace

Widget::Widget(BaseWidget *parent)
    : BaseWidget(parent)
    , ui(new Ui::Widget)
{
    ui->setupUi(this);

    version = InstallRules::readVersion(QDir::currentPath(), appDir);
    if (version.isEmpty()) {
        qDebug() << "no version file";
        if (Unattended::isOn()) {
            Unattended::tell(isZh, QStringLiteral("安装程序不完整：缺少 version 文件。"), QStringLiteral("The installer is incomplete: its \"version\" file is missing."));
            Unattended::leave(Unattended::Failed);
        }
        std::exit(0);
    }
    // The version names the folder the client goes to: anything but digits and dots could lead
    // the extraction, and the clean-up after a failure, out of the product folder.
    if (!Names::isVersion(version)) {
        qWarning() << "version file holds no version:" << version;
        if (Unattended::isOn()) {
            Unattended::tell(isZh, QStringLiteral("安装程序已损坏：version 文件的内容“%1”不是版本号。").arg(version), QStringLiteral("The installer is damaged: its \"version\" file holds \"%1\", not a version.").arg(version));
            Unattended::leave(Unattended::Failed);
        }
        MsgTool::information(isZh ? QStringLiteral("安装程序已损坏（version 文件内容无效），请重新下载安装程序！")
                                  : QStringLiteral("The installer is damaged (its version file is invalid): download the installer again!"));
        Unattended::leave(Unattended::Failed);
    }

    if (!isZh) {
        name = nameEN;
        ui->install->setText(QStringLiteral("Install"));
        ui->para->setText(QStringLiteral("Custom"));
        ui->browse->setText(QStringLiteral("Browse"));
        ui->startMenu->setText(QStringLiteral("Add to start menu"));
        ui->autoRun->setText(QStringLiteral("Auto-start-system"));
    }
    ui->title->setText(name);
    setWindowTitle(name);

    QString background;
    if (third.isEmpty()) {
        background = QStringLiteral(":/bg.png");
        ui->label->setStyleSheet(QStringLiteral("border-image: url(:/logo.png)"));
    } else {
        ui->label->setPixmap(QPixmap(appDir + QStringLiteral("/VX.ico")).scaled(16, 16));
        background = third.contains(QLatin1String(kBackgroundMark))
                         ? QStringLiteral(":/bg_%1.png").arg(QLatin1String(kBackgroundMark))
                         : QStringLiteral(":/bg_third.png");
    }
    ui->label_bg->setPixmap(QPixmap(background).scaled(ui->label_bg->size(), Qt::KeepAspectRatio,
                                                       Qt::SmoothTransformation));
    ui->label_bg->setAlignment(Qt::AlignCenter);

    ui->widget_2->setFixedHeight(380);
    setFixedHeight(386);
    // Collapsed, the panel is only cut off by the window's height: hidden, Tab cannot reach it.
    ui->widget->hide();
    ui->path->setReadOnly(true);

    installDir = InstallRules::defaultFolder(Platform::programFilesDir(), third);
    ui->path->setText(installDir);

    ui->startMenu->setChecked(true);
    ui->autoRun->setChecked(true);
    ui->installMO->setChecked(true);
    ui->installMO->hide();
    qDebug() << installDir;
    ui->progressBar->hide();
    ui->status->hide();

    progressTimer = new QTimer(this);
    progressTimer->setInterval(progressIntervalMs);
    connect(progressTimer, &QTimer::timeout, this, &Widget::showExtraction);
    // Unattended, Ctrl+C or a termination request stops and undoes the work the way a confirmed
    // close does in the window.
    if (Unattended::isOn()) {
        Platform::onTerminationRequest([this] {
            if (working)
                stopInstallation();
            else
                endAsItStands();
        });
    }

    ui->minBtn->setFocusPolicy(Qt::NoFocus);
    ui->closeBtn->setFocusPolicy(Qt::NoFocus);
    setTabOrder(ui->install, ui->installMO);
    setTabOrder(ui->installMO, ui->para);
    setTabOrder(ui->para, ui->path);
    setTabOrder(ui->path, ui->browse);
    setTabOrder(ui->browse, ui->startMenu);
    setTabOrder(ui->startMenu, ui->autoRun);
}

QAbstractButton *Widget::defaultButton() const
{
    return ui->install;
}

QAbstractButton *Widget::cancelButton() const
{
    return ui->closeBtn;
}

Widget::~Widget()
{
    if (Unattended::isOn())
        Platform::onTerminationRequest(endAsItStands);
    if (zipThread && zipThread->isRunning())
        zipThread->wait();
    delete ui;
}

void Widget::setOptions(bool startMenu, bool autoRun)
{
    if (stage != Stage::Ready)
        return;
    ui->startMenu->setChecked(startMenu);
    ui->autoRun->setChecked(autoRun);
}

void Widget::reinstallInto(QString folder)
{
    if (folder.isEmpty() || stage != Stage::Ready)
        return;
    folder.replace(QLatin1Char('/'), QLatin1Char('\\'));
    installDir = folder;
    on_install_clicked();
}

void Widget::offerFolder(QString folder)
{
    if (folder.isEmpty() || stage != Stage::Ready)
        return;
    folder.replace(QLatin1Char('/'), QLatin1Char('\\'));
    installDir = folder;
    ui->path->setText(folder);
    ui->path->setCursorPosition(0);
}

void Widget::setProgress(int value)
{
    if (value >= ui->progressBar->minimum() && value <= ui->progressBar->maximum())
        ui->progressBar->setValue(value);
    if (ui->progressBar->value() == ui->progressBar->maximum())
        ui->progressBar->hide();
}

// The bar moves by bytes in showExtraction(); a count of entries says nothing about a payload of
// a few large files among hundreds of small ones.
void Widget::oneOk()
{
    ++extractedEntries;
}

void Widget::showExtraction()
{
    if (!zipThread)
        return;
    const ZipExtract::Control &p = zipThread->progress();
    const int entries = p.totalEntries.load();
    if (entries > 0) {
        const int done = p.doneEntries.load();
        ui->status->setText(isZh ? QStringLiteral("正在解压 %1/%2").arg(done).arg(entries)
                                 : QStringLiteral("Extracting %1 of %2").arg(done).arg(entries));
    }
    const qint64 total = p.totalBytes.load();
    if (total > 0) {
        const qint64 done = std::min(p.doneBytes.load(), total);
        setProgress(extractionFrom + int((extractionTo - extractionFrom) * done / total));
    }
}

void Widget::on_install_clicked()
{
    // Hidden while the installation runs; a click that still arrives must not start a second one.
    if (stage == Stage::Installing)
        return;
    ui->minBtn->hide();
    ui->closeBtn->hide();
    if (stage == Stage::Ready) {
        startInstallation();
        return;
    }
    Platform::openDetached(installDir + QLatin1Char('\\') + exe);
    if (ui->installMO->isChecked() && !companionInstalled())
        Platform::startDetached(appDir + QStringLiteral("\\MOsetup.exe"),
                                {QStringLiteral("/sp-"), QStringLiteral("/silent")});
    close();
}

void Widget::startInstallation()
{
    stage = Stage::Installing;
    chosenStartMenu = ui->startMenu->isChecked();
    chosenAutoRun = ui->autoRun->isChecked();
    ui->progressBar->show();
    ui->install->hide();
    ui->install->setEnabled(false);
    ui->para->hide();
    ui->para->setEnabled(false);
    ui->widget->hide();
    ui->widget->setEnabled(false);
    ui->widget_2->setFixedHeight(380);
    setFixedHeight(386);

    const QString archive = appDir + QStringLiteral("/files.zip");
    qDebug() << "exist zip" << QFileInfo::exists(archive);

    zipThread = new ZipThread;
    connect(zipThread, &QThread::finished, this, &Widget::zipOver);
    connect(zipThread, &ZipThread::oneOk, this, &Widget::oneOk);

    installDir = InstallRules::installationDir(installDir, third, version, QTime::currentTime());
    const QString versionFolder = Platform::nativePath(installDir);
    Unfinished::sweep(QFileInfo(versionFolder).path(), recordedFolders());
    // Unmarked, a kill before the registration would leave a folder nobody removes; a folder that
    // cannot be marked fails the extraction, which tells the cause.
    // Not made here, the folder is not ours: the extraction then refuses it with its cause, and
    // nothing of it is removed.
    versionFolderMade = Unfinished::mark(versionFolder);
    zipThread->setPaths(archive, installDir);
    working = true;
    zipThread->start(QThread::InheritPriority);
    setProgress(extractionFrom);
    ui->status->clear();
    ui->status->show();
    progressTimer->start();
}

// The folders the registry names as the client's: an installation's, never an interrupted run's.
QStringList Widget::recordedFolders() const
{
    QStringList folders;
    if (settingsReg)
        folders << settingsReg->value(QStringLiteral("InstallDir")).toString();
    if (uninstallReg)
        folders << uninstallReg->value(recordName + QStringLiteral("/installDir")).toString();
    if (runReg) {
        const QString started = runReg->value(exe).toString().remove(QStringLiteral(" RegAutoRun"));
        if (!started.isEmpty())
            folders << QFileInfo(Platform::nativePath(started)).path();
    }
    return folders;
}

void Widget::closeEvent(QCloseEvent *event)
{
    if (!working) {
        BaseWidget::closeEvent(event);
        return;
    }
    // Closing now would leave a half-written version folder: the user decides.
    event->ignore();
    if (asking || stopping)
        return;
    asking = true;
    const bool stop = MsgTool::ask(isZh ? QStringLiteral("正在安装，是否停止安装并撤销本次安装？")
                                        : QStringLiteral("The installation is running. Stop it and undo it?"),
                                   isZh ? QStringLiteral("停止") : QStringLiteral("Stop"),
                                   isZh ? QStringLiteral("继续") : QStringLiteral("Continue"))
                      == 0;
    asking = false;
    if (stop) {
        stopInstallation();
    } else if (overPending) {
        overPending = false;
        zipOver();
    }
}

void Widget::stopInstallation()
{
    if (!working || stopping)
        return;
    stopping = true;
    qDebug() << "installation stopped; undoing it";
    if (overPending) {
        // The files are all out, nothing is registered yet: the version folder is all there is.
        overPending = false;
        endStopped();
        return;
    }
    zipThread->requestStop();
}

void Widget::rollBack()
{
    // The version folder is this run's own and holds no usable client; the product folder goes
    // too when nothing else is in it, but never the folder the user chose.
    // Removed without following any link that another user may have put into it meanwhile, and
    // only while the folder at the name is still this program's.
    const QString versionFolder = Platform::nativePath(installDir);
    if (!versionFolderMade)
        return;
    {
        // Not held while the folder itself is removed: on Windows the handle would keep it.
        const auto folder = Platform::SafeFolder::open(versionFolder);
        if (!folder || !folder->look(versionFolder).ours)
            return;
    }
    Platform::removeTreeContents(versionFolder, [](const QString &, bool) {});
    QDir().rmdir(versionFolder);
    QDir().rmdir(QFileInfo(versionFolder).absolutePath());
}

void Widget::endStopped()
{
    progressTimer->stop();
    rollBack();
    working = false;
    ui->progressBar->hide();
    const QString zh = QStringLiteral("安装已停止，本次安装的文件已删除。");
    const QString en = QStringLiteral("Installation stopped; its files were removed.");
    ui->status->setText(isZh ? zh : en);
    ui->status->show();
    ui->closeBtn->show();
    Unattended::report(Unattended::Failed);
    if (Unattended::isOn())
        Unattended::tell(isZh, zh, en);
    emit installationEnded(Unattended::Failed);
}

void Widget::failInstallation(const QString &zh, const QString &en)
{
    progressTimer->stop();
    rollBack();
    working = false;
    Unattended::report(Unattended::Failed);
    // The log holds what the system said; the message sends the user there.
    const QString zhLog = FailureCause::logHint(true);
    const QString enLog = FailureCause::logHint(false);
    const QString zhText = zhLog.isEmpty() ? zh : zh + QLatin1Char('\n') + zhLog;
    const QString enText = enLog.isEmpty() ? en : en + QLatin1Char('\n') + enLog;
    if (Unattended::isOn())
        Unattended::tell(isZh, zhText, enText);
    else
        MsgTool::information(isZh ? zhText : enText);
    emit installationEnded(Unattended::Failed);
    if (!Unattended::isOn())
        std::exit(Unattended::outcome());
}

void Widget::failWriting(const QString &folder, const QString &reason)
{
    const QString zhReason = reason.isEmpty() ? QString() : QStringLiteral("（%1）").arg(reason);
    const QString enReason = reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason);
    // A full disk and a refused folder want different things of the user.
    if (FailureCause::ofWriteFailure(Platform::nativePath(folder)) == FailureCause::DiskFull) {
        failInstallation(FailureCause::text(FailureCause::DiskFull, true)
                             + QStringLiteral("无法写入“%1”%2，请释放磁盘空间后重试。").arg(folder, zhReason),
                         FailureCause::text(FailureCause::DiskFull, false)
                             + QStringLiteral(" \"%1\" cannot be written%2. Free some disk space, then try again.")
                                   .arg(folder, enReason));
        return;
    }
    failInstallation(FailureCause::text(FailureCause::NoWriteAccess, true)
                         + QStringLiteral("无法写入“%1”%2，请选择其他安装目录。").arg(folder, zhReason),
                     FailureCause::text(FailureCause::NoWriteAccess, false)
                         + QStringLiteral(" \"%1\" cannot be written%2. Choose another installation folder.")
                               .arg(folder, enReason));
}

void Widget::zipOver()
{
    if (asking) {
        // Answered first: a stop now still finds nothing registered.
        overPending = true;
        return;
    }
    progressTimer->stop();
    ui->status->hide();
    if (stopping) {
        endStopped();
        return;
    }
    if (!zipThread->succeeded()) {
        const ZipExtract::Report report = zipThread->report();
        if (report.failure == ZipExtract::Failure::Target) {
            failWriting(installDir, report.reason);
            return;
        }
        if (report.failure == ZipExtract::Failure::Space) {
            failInstallation(FailureCause::spaceShortfall(report.needed, report.available, true),
                             FailureCause::spaceShortfall(report.needed, report.available, false));
            return;
        }
        failInstallation(QStringLiteral("安装文件解压失败，请重新下载安装包！"),
                         QStringLiteral("The installation files could not be extracted. Please download the installer again."));
        return;
    }
    setProgress(40);
    if (!Registration::copyRuntimeFiles(appDir, installDir)) {
        failWriting(installDir, QString());
        return;
    }
    QString dataFolder;
    if (!Registration::prepareDataFolder(appDir, registryName(), &dataFolder)) {
        failWriting(dataFolder, QString());
        return;
    }
    if (!Registration::renameClient(installDir, exe)) {
        failInstallation(QStringLiteral("重命名失败"), QStringLiteral("Rename file error"));
        return;
    }
    if (!Registration::copyIcon(appDir, installDir)) {
        failWriting(installDir, QString());
        return;
    }
    setProgress(50);

    Registration::Input in;
    in.displayName = name;
    in.nameEN = nameEN;
    in.mark = mark;
    in.lang = lang;
    in.edition = third;
    in.exe = exe;
    in.installDir = installDir;
    in.version = version;
    in.zh = isZh;
    in.startMenu = chosenStartMenu;
    in.autoRun = chosenAutoRun;
    in.productUrl = service.productUrl;

    // Registered before the shortcuts are replaced: a registration the registry refuses leaves
    // the previous installation's shortcuts and values as they were.
    QString failedKey;
    QString why;
    if (!Registration::registerInstallation(*runReg, *uninstallReg, *settingsReg, registryName(), in, &failedKey, &why)) {
        failInstallation(QStringLiteral("无法写入注册表“%1”（%2），安装未完成！").arg(failedKey, why),
                         QStringLiteral("The registry key \"%1\" cannot be written (%2); the installation was not completed.")
                             .arg(failedKey, why));
        return;
    }
    Unfinished::unmark(Platform::nativePath(installDir));
    setProgress(60);
    Registration::replaceShortcuts(in, programsPath(), desktopPath());
    setProgress(70);
    Registration::grantAccess(installDir);
    Registration::removeOtherClientFiles();
    setProgress(100);
    working = false;
    sendChannelReport();
    completeInstallation();
}

void Widget::sendChannelReport()
{
    MachineInfo info;
    XFunc::machineInfo(info);
    network = std::make_unique<Net::Session>(Net::optionsFor(service));
    const QUrl url = Registration::channelReportUrl(service.channelHost, mark, XFunc::macAddress(), info.cpu);
    report = network->post(url, QByteArray(), QByteArrayLiteral("application/x-www-form-urlencoded"));
    // Nobody reads the answer; the transfer goes with the window.
    report->setParent(this);
    qDebug() << "qD" << url;
}

void Widget::completeInstallation()
{
    stage = Stage::Complete;
    ui->install->setEnabled(true);
    ui->install->show();
    ui->install->setText(isZh ? QStringLiteral("开启%1").arg(name) : QStringLiteral("Finish"));
    ui->closeBtn->show();
    if (third.isEmpty() && isZh) {
        ui->installMO->show();
    } else {
        ui->installMO->setChecked(false);
    }
    ui->install->setFocus();
    emit installationEnded(Unattended::Done);
}

bool Widget::companionInstalled() const
{
    return makerReg->contains(QStringLiteral("vantrixtools/Settings/InstallDir"));
}

void Widget::on_para_clicked()
{
    if (stage != Stage::Ready)
        return;
    QString style = ui->para->styleSheet();
    if (height() >= 500) {
        ui->widget_2->setFixedHeight(380);
        setFixedHeight(386);
        ui->widget->hide();
        style.replace(QLatin1String("up.png"), QLatin1String("down.png"));
    } else {
        ui->widget_2->setFixedHeight(510);
        setFixedHeight(516);
        ui->widget->show();
        style.replace(QLatin1String("down.png"), QLatin1String("up.png"));
    }
    ui->para->setStyleSheet(style);
}

void Widget::on_minBtn_clicked()
{
    showMinimized();
}

void Widget::on_closeBtn_clicked()
{
    close();
}

void Widget::on_browse_clicked()
{
    if (stage != Stage::Ready)
        return;
    const QString answer = QFileDialog::getExistingDirectory(
        this, isZh ? QStringLiteral("选择安装目录") : QStringLiteral("Choose install dir"),
        QStringLiteral("/home"), QFileDialog::ShowDirsOnly);
    qDebug() << "getExistingDirectory:" << answer;
    if (answer.isEmpty())
        return;
    const QString composed = Platform::composedFromUser(answer);
    if (composed.isEmpty()) {
        MsgTool::information(isZh ? QStringLiteral("所选文件夹不在本机的 C 盘上，请重新选择！")
                                  : QStringLiteral("The folder chosen is outside this machine's drive C:, choose another!"));
        return;
    }
    // The dialog runs its own event loop: the installation may have started meanwhile.
    if (stage != Stage::Ready)
        return;
    ui->path->setText(composed);
    installDir = ui->path->text();
    ui->path->repaint();
    ui->path->setCursorPosition(0);
}

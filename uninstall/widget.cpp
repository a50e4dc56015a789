#include "widget.h"
#include "ui_widget.h"

#include "core/unattended.h"
#include "net/session.h"
#include "msgbox.h"
#include "platform/paths.h"
#include "removal.h"
#include "survey.h"
#include "uninstallation.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QDebug>
#include <QFileInfo>
#include <QIcon>
#include <QJsonDocument>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QTextCursor>

namespace {

// The one channel with a confirmation background of its own.
const char channelWithBackground[] = "Nimbrosia";

} // namespace

Widget::Widget(BaseWidget *parent)
    : BaseWidget(parent)
    , ui(new Ui::Widget)
{
    ui->setupUi(this);
    resize(586, 386);
    ui->stackedWidget->setCurrentIndex(0);
    ui->uninstall_ok->hide();

    if (!isZh) {
        name = nameEN;
        ui->uninstall->setText(QStringLiteral("Uninstall"));
        ui->cancel->setText(QStringLiteral("Cancel"));
        ui->uninstall_commit->setText(QStringLiteral("Uninstall"));
        ui->uninstall_ok->setText(QStringLiteral("Finish"));
    }
    ui->title->setText(name);
    setWindowTitle(isZh ? QStringLiteral("卸载") + name : QStringLiteral("Uninstall ") + name);
    applyEditionLook();
    ui->minBtn->setFocusPolicy(Qt::NoFocus);
    ui->closeBtn->setFocusPolicy(Qt::NoFocus);

    setUpSurvey();
}

Widget::~Widget()
{
    delete ui;
}

QString Widget::backgroundFor(const QString &third)
{
    if (third.isEmpty())
        return QStringLiteral(":/bg1.png");
    if (third.contains(QLatin1String(channelWithBackground)))
        return QStringLiteral(":/bg1_%1.png").arg(QLatin1String(channelWithBackground));
    return QStringLiteral(":/bg1_third.png");
}

void Widget::applyEditionLook()
{
    if (third.isEmpty())
        ui->label->setStyleSheet(QStringLiteral("border-image: url(:/logo.png)"));
    else
        ui->label->setPixmap(QIcon(Platform::nativePath(installDir + QStringLiteral("/VX.ico"))).pixmap(16, 16));

    const QPixmap background(backgroundFor(third));
    if (!background.isNull())
        ui->label_bg->setPixmap(
            background.scaled(ui->label_bg->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    ui->label_bg->setAlignment(Qt::AlignCenter);
}

void Widget::setUpSurvey()
{
    ui->uninstall_commit->setEnabled(false);

    reasonGroup = new QButtonGroup(this);
    reasonGroup->setExclusive(false);
    const QList<QCheckBox *> boxes{ui->check1, ui->check2, ui->check3, ui->check4, ui->checkOther};
    for (int i = 0; i < boxes.size(); ++i) {
        boxes.at(i)->setCheckable(true);
        reasonGroup->addButton(boxes.at(i), i + 1);
    }
    connect(reasonGroup, &QButtonGroup::idToggled, this, &Widget::checkToggle);

    network = std::make_unique<Net::Session>(Net::optionsFor(service));

    // An unattended run asks nobody anything, so it needs no reasons either.
    if (!Unattended::isOn()) {
        const QString url = Survey::reasonListUrl(bs, third);
        qDebug() << url;
        Net::Transfer *list = network->get(QUrl(url));
        list->setParent(this);
        connect(list, &Net::Transfer::finished, this, [this, list] { reasonsArrived(list); });
    }

    // Phone numbers are written with a leading plus, blanks and dashes.
    ui->phone->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9a-zA-Z@.+\\- ]+$")), ui->phone));

    // The free text is one answer among the others: Tab leaves it as it leaves every field.
    ui->textEdit->setTabChangesFocus(true);
    setTabOrder(ui->uninstall, ui->cancel);
    setTabOrder(ui->check1, ui->check2);
    setTabOrder(ui->check2, ui->check3);
    setTabOrder(ui->check3, ui->check4);
    setTabOrder(ui->check4, ui->checkOther);
    setTabOrder(ui->checkOther, ui->textEdit);
    setTabOrder(ui->textEdit, ui->phone);
    setTabOrder(ui->phone, ui->uninstall_commit);
}

QAbstractButton *Widget::defaultButton() const
{
    // The page stack and its buttons are gone once the removal has been committed.
    if (stackScheduled)
        return ui->uninstall_ok;
    return ui->stackedWidget->currentIndex() == 0 ? ui->uninstall : ui->uninstall_commit;
}

QAbstractButton *Widget::cancelButton() const
{
    return ui->closeBtn;
}

bool Widget::focusNextPrevChild(bool next)
{
    // A button group lets Tab stop only on the focused member, as among radio buttons; the
    // reasons are independent answers, each its own stop.
    if (!stackScheduled) {
        for (QAbstractButton *box : reasonGroup->buttons())
            box->setFocusPolicy(Qt::StrongFocus);
    }
    return BaseWidget::focusNextPrevChild(next);
}

void Widget::on_uninstall_clicked()
{
    if (isZh && Survey::reports(third)) {
        ui->stackedWidget->setCurrentIndex(1);
        ui->check1->setFocus();
    } else {
        on_uninstall_commit_clicked();
    }
}

void Widget::on_uninstall_commit_clicked()
{
    // The removal runs once; the page stack is already on its way out after the first commit.
    if (isUninstalled || stackScheduled)
        return;
    stackScheduled = true;
    if (Survey::reports(third)) {
        QStringList ticked;
        for (int id = 1; id <= 5; ++id) {
            const QAbstractButton *box = reasonGroup->button(id);
            if (box->isChecked())
                ticked << box->toolTip();
        }
        const QJsonObject report = Survey::report(
            Survey::reportRows(ticked, ui->textEdit->toPlainText(), ui->phone->text()), third);
        qDebug() << report;
        // Sent beside the removal; nobody waits for its answer.
        network->post(QUrl(Survey::reportUrl(bs)), QJsonDocument(report).toJson(QJsonDocument::Compact),
                      QByteArrayLiteral("application/json"))
            ->setParent(this);
    }
    ui->stackedWidget->deleteLater();
    doUninstall();
}

void Widget::on_uninstall_ok_clicked()
{
    close();
}

void Widget::on_minBtn_clicked()
{
    showMinimized();
}

void Widget::on_closeBtn_clicked()
{
    close();
}

void Widget::on_cancel_clicked()
{
    close();
}

void Widget::checkToggle(int idx, bool check)
{
    bool anyTicked = false;
    for (const QAbstractButton *box : reasonGroup->buttons())
        anyTicked = anyTicked || box->isChecked();
    ui->uninstall_commit->setEnabled(anyTicked);
    if (idx == 5 && !check)
        ui->textEdit->clear();
}

void Widget::reasonsArrived(Net::Transfer *reply)
{
    qDebug() << reply->errorString();
    // Once the commit has sent the page stack away, a late reply has no boxes to fill.
    if (!stackScheduled && !reply->failed()) {
        const QByteArray body = reply->readAll();
        qDebug() << QString::fromUtf8(body);
        const QList<Survey::Reason> reasons = Survey::offeredReasons(body);
        for (int i = 0; i < reasons.size(); ++i) {
            QAbstractButton *box = reasonGroup->button(i + 1);
            box->setText(reasons.at(i).text);
            box->setToolTip(QString::number(reasons.at(i).id));
        }
        ui->checkOther->setToolTip(QStringLiteral("-1"));
    }
    reply->deleteLater();
}

void Widget::on_textEdit_textChanged()
{
    QString text = ui->textEdit->toPlainText();
    if (text.size() > 100) {
        const int cursor = Survey::dropAtCursor(text, ui->textEdit->textCursor().position(), 100);
        {
            const QSignalBlocker quiet(ui->textEdit);
            ui->textEdit->setPlainText(text);
        }
        QTextCursor at = ui->textEdit->textCursor();
        at.setPosition(cursor);
        ui->textEdit->setTextCursor(at);
    }
    ui->checkOther->setChecked(!text.isEmpty());
}

void Widget::setProgress(int value)
{
    ui->progressBar->setValue(value);
    if (ui->progressBar->value() == ui->progressBar->maximum())
        ui->progressBar->hide();
}

void Widget::doUninstall()
{
    ui->minBtn->hide();
    ui->closeBtn->hide();
    const Uninstallation::Outcome outcome =
        Uninstallation::run(*this, recordName, [this](int value) { setProgress(value); });
    if (outcome.result != Uninstallation::Result::Done) {
        // Not finished: no finish view and no batch, which would take the uninstaller a rerun
        // needs.
        MsgTool::information(outcome.message);
        Unattended::report(Unattended::Failed);
        close();
        return;
    }
    product = outcome.productFolder;
    ui->uninstall_ok->show();
    ui->uninstall_ok->setFocus();
    ui->closeBtn->show();
    isUninstalled = true;
}

void Widget::startSelfRemoval()
{
    // A window can be asked to close more than once; one batch is enough.
    if (batchStarted)
        return;
    batchStarted = true;
    Uninstallation::startSelfRemoval(product);
}

void Widget::closeEvent(QCloseEvent *event)
{
    if (isUninstalled)
        startSelfRemoval();
    event->accept();
}

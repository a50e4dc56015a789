#pragma once

#include "basewidget.h"

#include <QString>

#include <memory>

class QButtonGroup;
class QCloseEvent;
namespace Net {
class Session;
class Transfer;
}

namespace Ui {
class Widget;
}

// The uninstaller's window: confirmation, reason survey, removal and the finish view.
class Widget : public BaseWidget
{
    Q_OBJECT
public:
    explicit Widget(BaseWidget *parent = nullptr);
    ~Widget() override;
    Q_DISABLE_COPY(Widget)

    void doUninstall();
    void setProgress(int value);
    bool uninstalled() const { return isUninstalled; }
    // The product folder the batch will remove; empty until the uninstallation is done.
    QString productFolder() const { return product; }

    // The picture behind the confirmation page for an edition.
    static QString backgroundFor(const QString &third);

public slots:
    void on_uninstall_clicked();
    void on_uninstall_commit_clicked();
    void on_uninstall_ok_clicked();
    void on_minBtn_clicked();
    void on_closeBtn_clicked();
    void on_cancel_clicked();
    void checkToggle(int idx, bool check);
    void reasonsArrived(Net::Transfer *reply);
    void on_textEdit_textChanged();

protected:
    void closeEvent(QCloseEvent *event) override;
    QAbstractButton *defaultButton() const override;
    QAbstractButton *cancelButton() const override;
    bool focusNextPrevChild(bool next) override;

private:
    void applyEditionLook();
    void setUpSurvey();
    void startSelfRemoval();

    Ui::Widget *ui;
    std::unique_ptr<Net::Session> network; // the survey's list of reasons and its answer
    QButtonGroup *reasonGroup = nullptr;
    bool isUninstalled = false;
    bool stackScheduled = false;
    bool batchStarted = false;
    QString product;
};

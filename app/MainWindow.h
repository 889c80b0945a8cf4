#pragma once

#include "app/BatchSummary.h"
#include "app/login/ServerLogin.h"
#include "banner/PageUrl.h"
#include "db/ResultTable.h"
#include "upgrade/UpdateCatalogue.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class MainBannerView;
class StringGrid;
class TPmxLabelValueComBox;

// The tool's one window: a logon page and a main page with the account-set list. The handlers keep to reading
// and writing the controls; database work goes through the connection wrapper and the operation classes.
class TfrmMain : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmMain(QWidget *parent = nullptr);
    ~TfrmMain() override;

    // How the cancel button ends the program; tests replace it.
    static std::function<void()> &applicationTerminate();

    // Controls, named as in the layout.
    QLabel *imgTitleBack = nullptr;
    QLabel *imgTitle = nullptr;
    QStackedWidget *Notebook1 = nullptr;
    QWidget *pageLogon = nullptr;
    QWidget *pageMain = nullptr;
    QFrame *panelLogon = nullptr;
    QLabel *lblServerList = nullptr;
    QComboBox *cbServerList = nullptr;
    QLabel *lblLogin = nullptr;
    QLineEdit *edtLoginUser = nullptr;
    QLabel *lblPassword = nullptr;
    QLineEdit *edtPassword = nullptr;
    QLabel *imgQRCode = nullptr;
    QFrame *panelMain = nullptr;
    QLabel *lblSelectHint = nullptr;
    StringGrid *MainGrid = nullptr;
    TPmxLabelValueComBox *cbTargetAccountVersion = nullptr;
    QFrame *panelBottom = nullptr;
    QPushButton *btnOk = nullptr;
    QPushButton *btnCancel = nullptr;
    QPushButton *btnBack = nullptr;
    QPushButton *btnUpdate = nullptr;
    QPushButton *btnSynchronousAccData = nullptr;
    QPushButton *btnRePair = nullptr;
    // The grid's context menu.
    QAction *actSelectAll = nullptr;
    QAction *actSelectUpgradable = nullptr;
    QAction *actRunHistory = nullptr;
    // The login's test, with its own connection.
    ServerLogin serverLogin;

    // Fields.
    double dOldSelVersion = 0;
    std::unique_ptr<QStringList> ServerNameList;
    std::unique_ptr<QStringList> LoginNameList;
    TPageUrl FPageUrl;
    std::unique_ptr<QStringList> ColFieldList;
    std::unique_ptr<QStringList> ColCaptionList;
    std::unique_ptr<TUpdateFileList> FUpdateFileList;

    void SwitchPage(bool AMain);
    void InitWindowStyle();
    void InitGridHeader();
    void ClearGridCells();
    void InitUpdateFileList();

    // Login.
    void btnOkClick();
    void btnBackClick();
    void btnCancelClick();
    void cbServerListChange();
    void LoadServerHistory();
    void SaveServerHistory(const QString &serverName, const QString &loginName);

    // Account-set list.
    // afterOperation: the list read again after an upgrade, a repair or a restore: a failure keeps the rows and is
    // raised (ToolError with the text to show) instead of shown.
    void RefreshAccountList(const QString &selectName, bool afterOperation = false);
    bool LoadAccountsInfo(ResultTable &table);
    void FillTargetVersions(int row);
    // The version an operation read back stands in its row, also when the list could not be read again.
    void showVersionNow(const AccountSetOutcome &outcome);
    // With several rows selected: the versions above the highest one among them; no repair.
    void FillTargetVersionsForSelection(const QList<int> &rows);
    void MainGridSelectCell(int col, int row);
    void MainGridSelectionChanged();
    void cbTargetAccountVersionChange();
    // Selects every listed account set that can be upgraded to the chosen target (12.0 or above, below it); the
    // target stays chosen.
    void SelectUpgradable();
    void ShowRunHistory();

    // Operations on the selected account set and the system database.
    void btnUpdateClick();
    // The upgrade of several selected account sets, ending with the summary.
    void UpgradeSelected(const QList<int> &rows);
    BatchSummary *batchSummary() const { return m_batchSummary; }
    void btnRePairClick();
    void btnSynchronousAccDataClick();
    void InitializeSystemDatabase();

    // Banner.
    void LoadCachedBanner();
    void imgTitleClick();
    // Asks the banner service; touches no control, so the banner thread may run it.
    static void FetchBannerInfo(TPageUrl &Info);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FormCreate();
    void FormShow();
    void FormClose();
    void FormDestroy();
    void buildControls();
    void connectHandlers();

    // The chosen target's catalogue step: the item's value through ParseVersionNumber, found in the catalogue;
    // nullptr when none is chosen (T not greater than 0).
    const TUpdateFileInfo *chosenTarget() const;
    // The window's front end of an operation of the upgrade layer.
    std::function<void(const QString &)> listRefresher();
    // Fills the emptied target box with the chain's versions above a version (the account set's, or the highest
    // of a selection; none below 12.0), selects one and enables the upgrade button and the box to match.
    void offerTargetsAbove(double version);

    std::unique_ptr<MainBannerView> m_bannerView;
    bool m_shown = false;
    int m_busy = 0; // operations under way; the window is not closed under them
    bool m_severalSelected = false; // the target box and buttons follow a selection of several rows
    // Since the last page switch: presses on a button within the system's double-click interval are dropped, so that
    // the second click of a double-click on 连接 cannot press what takes its place.
    QElapsedTimer m_pageSwitched;
    friend class PressesAfterPageSwitch;
    QPointer<BatchSummary> m_batchSummary;
};

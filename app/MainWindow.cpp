#include "app/MainWindow.h"

#include "app/BatchSummary.h"
#include "app/RunHistoryWindow.h"
#include "app/StringGrid.h"
#include "app/WindowFrontEnd.h"
#include "app/login/LocalInstances.h"
#include "app/login/ServerLogin.h"
#include "banner/Banner.h"
#include "banner/BannerService.h"
#include "banner/BannerView.h"
#include "db/ADOConnection.h"
#include "db/ProgramFolder.h"
#include "db/Settings.h"
#include "db/TextUtils.h"
#include "db/ToolError.h"
#include "systemdb/AccountRegister.h"
#include "systemdb/SystemDatabase.h"
#include "ui/HandlerGuard.h"
#include "ui/LeftClickFilter.h"
#include "ui/LightLook.h"
#include "ui/MessageBox.h"
#include "ui/OperationGuard.h"
#include "ui/PmxLabelValueComBox.h"
#include "upgrade/AccountSetUpgrade.h"
#include "upgrade/RunJournal.h"
#include "upgrade/VersionNumber.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHeaderView>
#include <QItemSelection>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyleHints>

static void initAppResources()
{
    Q_INIT_RESOURCE(app);
}

namespace {

const QString kMaster = QStringLiteral("master");

// Shows a cursor until the end of the scope, on every path.
class OverrideCursor
{
public:
    explicit OverrideCursor(Qt::CursorShape shape) { QApplication::setOverrideCursor(shape); }
    ~OverrideCursor() { QApplication::restoreOverrideCursor(); }
    OverrideCursor(const OverrideCursor &) = delete;
    OverrideCursor &operator=(const OverrideCursor &) = delete;
};

QFont windowFont()
{
    QFont font;
    font.setFamilies({ QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("WenQuanYi Micro Hei"),
                       QStringLiteral("Noto Sans CJK SC") });
    font.setPixelSize(12);
    return font;
}

// White with every other colour to match (ui/LightLook): a dark system palette must not bring light text onto it.
void setWhite(QWidget *widget)
{
    widget->setPalette(lightPalette());
    widget->setAutoFillBackground(true);
}

// One operation of the window: counted, so that the window is not closed under it, and guarded, so that input
// made meanwhile is dropped (the guard goes first, while the count still says busy).
class BusyScope
{
public:
    explicit BusyScope(int &count)
        : m_count(count)
    {
        ++m_count;
    }
    ~BusyScope() { --m_count; }
    BusyScope(const BusyScope &) = delete;
    BusyScope &operator=(const BusyScope &) = delete;

private:
    int &m_count;
};

class OperationScope
{
public:
    explicit OperationScope(int &count)
        : m_busy(count)
    {
    }

private:
    BusyScope m_busy;
    OperationGuard m_guard;
};

template<typename T> T *place(QWidget *parent, int left, int top, int width, int height)
{
    T *widget = new T(parent);
    widget->setGeometry(left, top, width, height);
    return widget;
}

QPushButton *button(QWidget *parent, const char *name, const QString &text, int left, int width)
{
    QPushButton *b = place<QPushButton>(parent, left, 7, width, 25);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(text);
    // Enter on a focused button presses it, as on Windows (Space does so anyway). Outside a dialog this makes
    // no button the window's default.
    b->setAutoDefault(true);
    return b;
}

QLabel *label(QWidget *parent, const char *name, const QString &text, int left, int top, int width)
{
    QLabel *l = place<QLabel>(parent, left, top, width, 12);
    l->setObjectName(QString::fromLatin1(name));
    l->setText(text);
    return l;
}

// Letter case ignored, as the history lists are compared.
qsizetype indexOfText(const QStringList &list, const QString &text)
{
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i).compare(text, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

} // namespace

// Drops the mouse presses aimed at the window's buttons in the moments after a page switch (see m_pageSwitched).
class PressesAfterPageSwitch : public QObject
{
public:
    explicit PressesAfterPageSwitch(TfrmMain &window)
        : QObject(&window)
        , m_window(window)
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick)
            return false;
        if (!m_window.m_pageSwitched.isValid()
            || m_window.m_pageSwitched.elapsed() >= QGuiApplication::styleHints()->mouseDoubleClickInterval())
            return false;
        // Only the buttons: what changes place at a switch is the bottom row (升级 takes 连接's place); a press on
        // the list right after a login selects a row and harms nothing.
        auto *button = qobject_cast<QAbstractButton *>(watched);
        if (!button || button->window() != &m_window)
            return false;
        event->accept();
        return true;
    }

private:
    TfrmMain &m_window;
};

// What the banner code may reach of the window.
class MainBannerView : public BannerView
{
public:
    explicit MainBannerView(TfrmMain &window)
        : m_window(window)
    {
    }
    QWidget *bannerWindow() override { return &m_window; }
    QLabel *bannerLabel() override { return m_window.imgTitle; }
    QLabel *builtInBannerLabel() override { return m_window.imgTitleBack; }
    TPageUrl &bannerPageUrl() override { return m_window.FPageUrl; }
    QString lastVersionText() override
    {
        return m_window.FUpdateFileList && !m_window.FUpdateFileList->isEmpty()
            ? m_window.FUpdateFileList->last().sVersion
            : QString();
    }

private:
    TfrmMain &m_window;
};

std::function<void()> &TfrmMain::applicationTerminate()
{
    static std::function<void()> terminate = [] { QCoreApplication::quit(); };
    return terminate;
}

TfrmMain::TfrmMain(QWidget *parent)
    : QWidget(parent)
{
    initAppResources();
    new PressesAfterPageSwitch(*this);
    setWindowWaitsForServerCalls(true);
    buildControls();
    connectHandlers();
    FormCreate();
}

TfrmMain::~TfrmMain()
{
    // The controls are destroyed after this window's own part: none of their signals may reach it any more.
    for (QObject *child : findChildren<QObject *>())
        child->disconnect(this);
    FormDestroy();
    setWindowWaitsForServerCalls(true);
}

void TfrmMain::buildControls()
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("账套升级工具"));
    setFixedSize(585, 497);
    setFont(windowFont());
    setWhite(this);

    imgTitleBack = place<QLabel>(this, 0, 0, 585, 130);
    imgTitleBack->setObjectName(QStringLiteral("imgTitleBack"));
    imgTitleBack->setScaledContents(true);
    imgTitleBack->setPixmap(QPixmap(QStringLiteral(":/images/default-banner.gif")));
    imgTitleBack->hide();
    imgTitle = place<QLabel>(this, 0, 0, 585, 130);
    imgTitle->setObjectName(QStringLiteral("imgTitle"));
    imgTitle->setScaledContents(true);

    Notebook1 = place<QStackedWidget>(this, 0, 130, 585, 326);
    Notebook1->setObjectName(QStringLiteral("Notebook1"));
    pageLogon = new QWidget;
    pageLogon->setObjectName(QStringLiteral("pageLogon"));
    pageMain = new QWidget;
    pageMain->setObjectName(QStringLiteral("pageMain"));
    Notebook1->addWidget(pageLogon);
    Notebook1->addWidget(pageMain);
    Notebook1->setCurrentWidget(pageMain);

    panelLogon = place<QFrame>(pageLogon, 0, 0, 585, 326);
    panelLogon->setObjectName(QStringLiteral("panelLogon"));
    lblServerList = label(panelLogon, "lblServerList", QStringLiteral("数据库服务器"), 75, 85, 72);
    cbServerList = place<QComboBox>(panelLogon, 159, 82, 234, 20);
    cbServerList->setObjectName(QStringLiteral("cbServerList"));
    cbServerList->setEditable(true);
    cbServerList->setInsertPolicy(QComboBox::NoInsert);
    lblLogin = label(panelLogon, "lblLogin", QStringLiteral("数据库用户名"), 75, 148, 72);
    edtLoginUser = place<QLineEdit>(panelLogon, 159, 145, 234, 20);
    edtLoginUser->setObjectName(QStringLiteral("edtLoginUser"));
    lblPassword = label(panelLogon, "lblPassword", QStringLiteral("数据库密码"), 87, 201, 60);
    edtPassword = place<QLineEdit>(panelLogon, 159, 198, 234, 20);
    edtPassword->setObjectName(QStringLiteral("edtPassword"));
    edtPassword->setEchoMode(QLineEdit::Password);
    edtPassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42;")); // "*" for every character
    imgQRCode = place<QLabel>(panelLogon, 433, 98, 100, 100);
    imgQRCode->setObjectName(QStringLiteral("imgQRCode"));
    imgQRCode->setPixmap(QPixmap(QStringLiteral(":/images/qrcode.gif")));

    panelMain = place<QFrame>(pageMain, 0, 0, 585, 326);
    panelMain->setObjectName(QStringLiteral("panelMain"));
    setWhite(panelMain);
    lblSelectHint = place<QLabel>(panelMain, 20, 7, 252, 84);
    lblSelectHint->setObjectName(QStringLiteral("lblSelectHint"));
    lblSelectHint->setWordWrap(true);
    lblSelectHint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    MainGrid = place<StringGrid>(panelMain, 16, 100, 553, 215);
    MainGrid->setObjectName(QStringLiteral("MainGrid"));
    // The help label above has no room for a fourth line: the grid says itself that it takes several rows.
    MainGrid->setToolTip(QStringLiteral("按住 Ctrl 或 Shift 单击可选择多个账套一起升级；右键菜单可全选，"
                                        "或选择可升级到所选版本的账套。"));
    actSelectAll = new QAction(QStringLiteral("全选"), MainGrid);
    actSelectAll->setObjectName(QStringLiteral("actSelectAll"));
    actSelectUpgradable = new QAction(QStringLiteral("选择可升级到所选版本的账套"), MainGrid);
    actSelectUpgradable->setObjectName(QStringLiteral("actSelectUpgradable"));
    actRunHistory = new QAction(QStringLiteral("运行记录"), MainGrid);
    actRunHistory->setObjectName(QStringLiteral("actRunHistory"));
    MainGrid->addActions({ actSelectAll, actSelectUpgradable, actRunHistory });
    MainGrid->setContextMenuPolicy(Qt::ActionsContextMenu);
    MainGrid->verticalHeader()->setDefaultSectionSize(18);
    MainGrid->verticalHeader()->setMinimumSectionSize(18);
    MainGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    MainGrid->horizontalHeader()->setStyleSheet(
        QStringLiteral("QHeaderView::section { background-color: rgb(229, 235, 247); color: black; }"));
    cbTargetAccountVersion = new TPmxLabelValueComBox(panelMain);
    cbTargetAccountVersion->setObjectName(QStringLiteral("cbTargetAccountVersion"));
    cbTargetAccountVersion->setGeometry(500, 74, 68, 20);
    cbTargetAccountVersion->setCaption(QStringLiteral("升级至此版本"));

    panelBottom = place<QFrame>(this, 0, 456, 585, 41);
    panelBottom->setObjectName(QStringLiteral("panelBottom"));
    setWhite(panelBottom);
    btnOk = button(panelBottom, "btnOk", QStringLiteral("连接"), 419, 75);
    btnCancel = button(panelBottom, "btnCancel", QStringLiteral("取消"), 500, 75);
    btnBack = button(panelBottom, "btnBack", QStringLiteral("上一步"), 163, 75);
    btnUpdate = button(panelBottom, "btnUpdate", QStringLiteral("升级"), 83, 75);
    btnSynchronousAccData = button(panelBottom, "btnSynchronousAccData", QStringLiteral("同步账套数据"), 243, 89);
    btnRePair = button(panelBottom, "btnRePair", QStringLiteral("账套修复"), 338, 75);

    // The notebook's controls come before the bottom row; hidden and disabled ones are skipped by Qt.
    QWidget *order[]
        = { edtLoginUser, edtPassword, cbServerList,          MainGrid, cbTargetAccountVersion, btnOk, btnCancel,
            btnBack,      btnUpdate,   btnSynchronousAccData, btnRePair };
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);
    for (QWidget *w :
         { static_cast<QWidget *>(lblServerList), static_cast<QWidget *>(lblLogin), static_cast<QWidget *>(lblPassword),
           static_cast<QWidget *>(imgQRCode), static_cast<QWidget *>(lblSelectHint), static_cast<QWidget *>(imgTitle) })
        w->setFocusPolicy(Qt::NoFocus);

    for (QObject *o : { static_cast<QObject *>(cbServerList), static_cast<QObject *>(cbServerList->lineEdit()),
                        static_cast<QObject *>(edtLoginUser), static_cast<QObject *>(edtPassword) })
        o->installEventFilter(this);
}

void TfrmMain::connectHandlers()
{
    auto guarded = [this](void (TfrmMain::*handler)()) {
        return [this, handler] { runGuarded([this, handler] { (this->*handler)(); }); };
    };
    connect(btnOk, &QPushButton::clicked, this, guarded(&TfrmMain::btnOkClick));
    connect(btnCancel, &QPushButton::clicked, this, guarded(&TfrmMain::btnCancelClick));
    connect(btnBack, &QPushButton::clicked, this, guarded(&TfrmMain::btnBackClick));
    connect(btnUpdate, &QPushButton::clicked, this, guarded(&TfrmMain::btnUpdateClick));
    connect(btnRePair, &QPushButton::clicked, this, guarded(&TfrmMain::btnRePairClick));
    connect(btnSynchronousAccData, &QPushButton::clicked, this, guarded(&TfrmMain::btnSynchronousAccDataClick));
    connect(cbServerList, &QComboBox::editTextChanged, this, guarded(&TfrmMain::cbServerListChange));
    connect(cbTargetAccountVersion, &TPmxLabelValueComBox::Change, this,
            guarded(&TfrmMain::cbTargetAccountVersionChange));
    connect(MainGrid, &StringGrid::SelectCell, this,
            [this](int col, int row) { runGuarded([=, this] { MainGridSelectCell(col, row); }); });
    connect(MainGrid, &StringGrid::SelectionChanged, this, guarded(&TfrmMain::MainGridSelectionChanged));
    connect(actSelectAll, &QAction::triggered, this, [this] { runGuarded([this] { MainGrid->selectAll(); }); });
    connect(actSelectUpgradable, &QAction::triggered, this, guarded(&TfrmMain::SelectUpgradable));
    connect(actRunHistory, &QAction::triggered, this, guarded(&TfrmMain::ShowRunHistory));
    auto *bannerClicks = new LeftClickFilter(this);
    bannerClicks->watch(imgTitle);
    bannerClicks->watch(imgTitleBack);
    connect(bannerClicks, &LeftClickFilter::clicked, this, [this] { runGuarded([this] { imgTitleClick(); }); });
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, btnCancel, &QPushButton::click);
}

void TfrmMain::FormCreate()
{
    dOldSelVersion = 0;
    SwitchPage(false);
    FUpdateFileList = std::make_unique<TUpdateFileList>();
    InitUpdateFileList();
    ColFieldList
        = std::make_unique<QStringList>(SplitToList(QStringLiteral("RowNo;AccName;VersionNo"), QStringLiteral(";")));
    ColCaptionList
        = std::make_unique<QStringList>(SplitToList(QStringLiteral("行号;账套名称;版本号"), QStringLiteral(";")));
    InitGridHeader();
    const int widths[] = { 56, 183, 186 };
    for (int c = 0; c < MainGrid->ColCount() && c < 3; ++c)
        MainGrid->setColumnWidth(c, widths[c]);
    LoadCachedBanner();
}

void TfrmMain::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_shown) {
        m_shown = true;
        runGuarded([this] { FormShow(); });
    }
}

void TfrmMain::FormShow()
{
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    InitWindowStyle();
    LoadServerHistory();
    setWhite(this);
    for (QFrame *panel : { panelLogon, panelMain, panelBottom })
        setWhite(panel);
    TConnectionString settings;
    LoadConnectionString(settings);
    {
        const QSignalBlocker block(cbServerList);
        cbServerList->setEditText(settings.DBServerName);
        if (IsBlankText(TrimText(cbServerList->currentText())))
            cbServerList->setEditText(QStringLiteral("127.0.0.1"));
    }
    edtLoginUser->setText(settings.LoginName);
    cbServerList->setFocus();
}

void TfrmMain::closeEvent(QCloseEvent *event)
{
    // A script may be running on a worker thread while this window still paints: it must not go away under it.
    // A close that waited while the window could not answer is delivered as the operation ends: nothing runs any
    // more, so it closes.
    if (m_busy > 0 && !OperationGuard::ending()) {
        event->ignore();
        showBesideOperation([] { ShowWarningBox(QStringLiteral("正在执行操作，请等待完成后再关闭。")); });
        return;
    }
    FormClose();
    QWidget::closeEvent(event);
}

void TfrmMain::FormClose()
{
    ServerNameList.reset();
    LoginNameList.reset();
    FUpdateFileList.reset();
}

void TfrmMain::FormDestroy()
{
    FreeADOConn();
    ColFieldList.reset();
    ColCaptionList.reset();
}

bool TfrmMain::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter)
            && (watched == edtLoginUser || watched == edtPassword || watched == cbServerList
                || watched == cbServerList->lineEdit())) {
            focusNextChild();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TfrmMain::SwitchPage(bool AMain)
{
    if (isVisible() && Notebook1->currentWidget() != (AMain ? pageMain : pageLogon))
        m_pageSwitched.start();
    btnUpdate->move(btnOk->pos());
    Notebook1->setCurrentWidget(AMain ? pageMain : pageLogon);
    btnBack->setVisible(AMain);
    btnBack->setEnabled(AMain);
    btnOk->setVisible(!AMain);
    btnOk->setEnabled(!AMain);
    btnSynchronousAccData->setVisible(AMain);
    btnSynchronousAccData->setEnabled(AMain);
    btnUpdate->setVisible(AMain);
    btnRePair->setVisible(AMain);
    if (!AMain) {
        btnUpdate->setEnabled(false);
        btnRePair->setEnabled(false);
    }
    btnCancel->setVisible(true);
    btnCancel->setEnabled(true);
}

void TfrmMain::InitWindowStyle()
{
    setWindowTitle(QStringLiteral("账套升级工具"));
    for (QWidget *w : { static_cast<QWidget *>(cbServerList), static_cast<QWidget *>(edtLoginUser),
                        static_cast<QWidget *>(edtPassword) })
        setWhite(w);
}

void TfrmMain::ClearGridCells()
{
    for (int row = 0; row < MainGrid->RowCount(); ++row) {
        for (int col = 0; col < MainGrid->ColCount(); ++col)
            MainGrid->setCells(col, row, QString());
    }
}

void TfrmMain::InitGridHeader()
{
    ClearGridCells();
    MainGrid->setRowCount(2);
    if (ColCaptionList) {
        MainGrid->setColCount(int(ColCaptionList->size()));
        for (int col = 0; col < ColCaptionList->size(); ++col)
            MainGrid->setCells(col, 0, ColCaptionList->at(col));
    }
}

void TfrmMain::InitUpdateFileList()
{
    FillUpdateFileList(*FUpdateFileList);
    // The hint breaks its lines with carriage returns, which a Qt label ignores; shown as plain line breaks, one per
    // paragraph, the four paragraphs fit the label's 84 pixels.
    lblSelectHint->setText(
        UpdateHintText(*FUpdateFileList).replace(QStringLiteral("\r\r"), QStringLiteral("\n")).replace(u'\r', u'\n'));
}

void TfrmMain::btnBackClick()
{
    SwitchPage(false);
}

void TfrmMain::btnCancelClick()
{
    applicationTerminate()();
}

// ---- Login ----

void TfrmMain::btnOkClick()
{
    const OperationScope operation(m_busy);
    const TConnectionString attempt
        = ServerLogin::Attempt(cbServerList->currentText(), edtLoginUser->text(), edtPassword->text());
    const LoginOutcome outcome = serverLogin.Test(attempt);
    if (!outcome.ok()) {
        AbortWithHint(outcome.check == LoginOutcome::Check::LocalServer, outcome.message);
        // A failed connection to 127.0.0.1 names the local instances, which may have TCP off.
        ShowErrorBox(outcome.check == LoginOutcome::Check::Connection ? LocalInstances::loginFailureText(
                         outcome.message, attempt.DBServerName, LocalInstances::onThisMachine())
                                                                      : outcome.message);
        return;
    }
    if (const QString warning = ServerLogin::Remember(attempt); !warning.isEmpty())
        ShowWarningBox(warning);
    SaveServerHistory(attempt.DBServerName, attempt.LoginName);
    ServerLogin::WriteServerMarker(attempt.DBServerName);
    InitializeSystemDatabase();
    SwitchPage(true);
    RefreshAccountList(QString());
}

void TfrmMain::LoadServerHistory()
{
    cbServerList->clear();
    ServerNameList
        = std::make_unique<QStringList>(SplitToList(ReadSettingValue(StoredSetting::ServerNames), QStringLiteral(";")));
    LoginNameList
        = std::make_unique<QStringList>(SplitToList(ReadSettingValue(StoredSetting::LoginNames), QStringLiteral(";")));
    const QSignalBlocker block(cbServerList);
    // After the history, the instances the registry lists that it does not hold.
    cbServerList->addItems(LocalInstances::serverBoxEntries(*ServerNameList, LocalInstances::onThisMachine()));
}

void TfrmMain::SaveServerHistory(const QString &serverName, const QString &loginName)
{
    const QString servers = ReadSettingValue(StoredSetting::ServerNames);
    const QString logins = ReadSettingValue(StoredSetting::LoginNames);
    if (ServerNameList && indexOfText(*ServerNameList, serverName) >= 0)
        return;
    WriteSettingValue(StoredSetting::ServerNames, servers + u';' + serverName);
    WriteSettingValue(StoredSetting::LoginNames, logins + u';' + loginName);
    // The in-memory history follows, so a second login in this run does not append the server again.
    if (ServerNameList && LoginNameList) {
        ServerNameList->append(serverName);
        LoginNameList->append(loginName);
        const QSignalBlocker block(cbServerList);
        const QString text = cbServerList->currentText();
        if (cbServerList->findText(serverName, Qt::MatchFixedString) < 0) // perhaps offered as an instance
            cbServerList->addItem(serverName);
        cbServerList->setEditText(text);
    }
}

void TfrmMain::cbServerListChange()
{
    const QString server = TrimText(cbServerList->currentText());
    if (IsBlankText(server) || !ServerNameList || ServerNameList->isEmpty())
        return;
    const qsizetype at = indexOfText(*ServerNameList, server);
    if (at >= 0 && LoginNameList && at < LoginNameList->size())
        edtLoginUser->setText(LoginNameList->at(at));
}

// ---- Account-set list ----

void TfrmMain::RefreshAccountList(const QString &selectName, bool afterOperation)
{
    const OverrideCursor wait(Qt::WaitCursor);
    ResultTable table;
    int selectRow = MainGrid->Row();
    // After an operation the rows it started from stay when the list cannot be read again: an empty grid would
    // say the account sets are gone. The failure is raised for the operation to tell after its outcome.
    if (afterOperation) {
        QString error;
        try {
            error = ::LoadAccountsInfo(table);
        } catch (...) {
            FillTargetVersions(MainGrid->Row());
            throw;
        }
        if (!error.isEmpty()) {
            FillTargetVersions(MainGrid->Row());
            throw ToolError(error);
        }
        InitGridHeader();
    } else {
        InitGridHeader();
        bool loaded = false;
        try {
            loaded = LoadAccountsInfo(table); // a failure shows its own box
        } catch (...) {
            FillTargetVersions(MainGrid->Row());
            throw;
        }
        if (!loaded) {
            FillTargetVersions(MainGrid->Row());
            return;
        }
    }
    if (table.rowCount() == 0) {
        // Nothing listed: the target box and the buttons follow the empty row.
        FillTargetVersions(MainGrid->Row());
        return;
    }
    MainGrid->setRowCount(table.rowCount() + 1);
    int counter = MainGrid->RowCount();
    for (table.first(); !table.eof(); table.next()) {
        --counter;
        const QString name = table.fieldAsText(QStringLiteral("AccName"));
        MainGrid->setCells(0, counter, QString::number(counter));
        MainGrid->setCells(1, counter, name);
        MainGrid->setCells(2, counter, table.fieldAsText(QStringLiteral("VersionNo")));
        if (!selectName.isEmpty() && selectName == name)
            selectRow = counter;
    }
    if (selectRow < MainGrid->RowCount())
        MainGrid->setRow(selectRow);
    FillTargetVersions(MainGrid->Row());
}

void TfrmMain::showVersionNow(const AccountSetOutcome &outcome)
{
    if (outcome.versionNow.isEmpty())
        return;
    for (int row = 1; row < MainGrid->RowCount(); ++row) {
        if (TrimText(MainGrid->Cells(1, row)) != outcome.name || MainGrid->Cells(2, row) == outcome.versionNow)
            continue;
        MainGrid->setCells(2, row, outcome.versionNow);
        if (row == MainGrid->Row() && MainGrid->SelectedRows().size() <= 1)
            FillTargetVersions(row);
    }
}

bool TfrmMain::LoadAccountsInfo(ResultTable &table)
{
    if (const QString error = ::LoadAccountsInfo(table); !error.isEmpty()) {
        ShowErrorBox(error);
        return false;
    }
    return table.rowCount() > 0;
}

void TfrmMain::FillTargetVersions(int row)
{
    cbTargetAccountVersion->Clear();
    btnUpdate->setEnabled(false);
    const double version = ParseVersionNumber(MainGrid->Cells(2, row), kVersionMask);
    btnRePair->setEnabled(version > 12.0);
    offerTargetsAbove(version);
}

void TfrmMain::FillTargetVersionsForSelection(const QList<int> &rows)
{
    cbTargetAccountVersion->Clear();
    btnUpdate->setEnabled(false);
    btnRePair->setEnabled(false);
    // The targets are those above the lowest version among the sets that can be upgraded at all (12.0 and above):
    // a set already at or above the chosen one is named in the confirmation and left as it is. Account sets
    // without a readable version, or below 12.0, take no part; the run says why it leaves them alone.
    double lowest = 0;
    for (int row : rows) {
        try {
            const double version = ParseVersionNumber(MainGrid->Cells(2, row), kVersionMask);
            if (version >= 12.0 && (lowest == 0 || version < lowest))
                lowest = version;
        } catch (const std::exception &) {
        }
    }
    offerTargetsAbove(lowest);
}

void TfrmMain::offerTargetsAbove(double version)
{
    if (version >= 12.0 && FUpdateFileList) {
        for (const TUpdateFileInfo &step : *FUpdateFileList) {
            if (step.dVersion > version)
                cbTargetAccountVersion->AddValueItem(step.sVersion, VersionToText(step.dVersion));
        }
    }
    if (cbTargetAccountVersion->count() == 0) {
        cbTargetAccountVersion->setEnabled(false);
        return;
    }
    // The highest, unless the version lies below the remembered target, which is selected again when offered.
    const int count = cbTargetAccountVersion->count();
    int select = count - 1;
    if (!(version >= dOldSelVersion || dOldSelVersion == 0)) {
        for (int i = 0; i < count; ++i) {
            if (ParseVersionNumber(cbTargetAccountVersion->ValueForItem(i), kVersionMask) == dOldSelVersion) {
                select = i;
                break;
            }
        }
    }
    cbTargetAccountVersion->setCurrentIndex(select);
    btnUpdate->setEnabled(true);
    cbTargetAccountVersion->setEnabled(true);
}

void TfrmMain::MainGridSelectCell(int, int row)
{
    const QList<int> rows = MainGrid->SelectedRows();
    if (rows.size() > 1)
        FillTargetVersionsForSelection(rows);
    else
        FillTargetVersions(row);
}

void TfrmMain::MainGridSelectionChanged()
{
    // One selected row is the classic grid, handled by MainGridSelectCell; this only follows the change to and
    // from a selection of several.
    const QList<int> rows = MainGrid->SelectedRows();
    if (rows.size() > 1) {
        m_severalSelected = true;
        FillTargetVersionsForSelection(rows);
    } else if (m_severalSelected) {
        m_severalSelected = false;
        FillTargetVersions(MainGrid->Row());
    }
}

void TfrmMain::SelectUpgradable()
{
    const QString value = cbTargetAccountVersion->ItemValue();
    const double target = ParseVersionNumber(value, kVersionMask);
    if (!(target > 0))
        return;
    QItemSelection selection;
    for (int row = 1; row < MainGrid->RowCount(); ++row) {
        if (IsBlankText(TrimText(MainGrid->Cells(1, row))))
            continue;
        double version = 0;
        try {
            version = ParseVersionNumber(MainGrid->Cells(2, row), kVersionMask);
        } catch (const std::exception &) {
            continue;
        }
        if (version >= 12.0 && version < target)
            selection.select(MainGrid->model()->index(row - 1, 0),
                             MainGrid->model()->index(row - 1, MainGrid->columnCount() - 1));
    }
    if (selection.isEmpty())
        return;
    MainGrid->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Every selected set lies below the target, so the refilled box offers it again: it stays the chosen one.
    for (int i = 0; i < cbTargetAccountVersion->count(); ++i) {
        if (cbTargetAccountVersion->ValueForItem(i) == value) {
            cbTargetAccountVersion->setCurrentIndex(i);
            break;
        }
    }
}

void TfrmMain::ShowRunHistory()
{
    auto *history = new RunHistoryWindow(RunJournal::folder(), this);
    history->setAttribute(Qt::WA_DeleteOnClose);
    history->show();
}

void TfrmMain::cbTargetAccountVersionChange()
{
    dOldSelVersion = ParseVersionNumber(cbTargetAccountVersion->ItemValue(), kVersionMask);
}

// ---- Operations on the selected account set and the system database ----

std::function<void(const QString &)> TfrmMain::listRefresher()
{
    return [this](const QString &name) { RefreshAccountList(name, true); };
}

const TUpdateFileInfo *TfrmMain::chosenTarget() const
{
    const double target = ParseVersionNumber(cbTargetAccountVersion->ItemValue(), kVersionMask);
    if (!(target > 0) || !FUpdateFileList)
        return nullptr;
    return FindUpdateStep(*FUpdateFileList, target);
}

void TfrmMain::btnUpdateClick()
{
    const OperationScope operation(m_busy);
    if (const QList<int> rows = MainGrid->SelectedRows(); rows.size() > 1) {
        UpgradeSelected(rows);
        return;
    }
    const TUpdateFileInfo *target = chosenTarget();
    if (!target) {
        ShowWarningBox(QStringLiteral("升级时发生错误，请检查对应的账套信息。"));
        return;
    }
    const int row = MainGrid->Row();
    WindowFrontEnd frontEnd(this, listRefresher());
    showVersionNow(AccountSetUpgrade(*FUpdateFileList, frontEnd)
                       .UpgradeOne({ MainGrid->Cells(1, row), MainGrid->Cells(2, row) }, *target));
}

void TfrmMain::UpgradeSelected(const QList<int> &rows)
{
    const TUpdateFileInfo *target = nullptr;
    try {
        target = chosenTarget();
    } catch (const std::exception &) {
    }
    if (!target) {
        ShowWarningBox(QStringLiteral("升级时发生错误，请检查对应的账套信息。"));
        return;
    }
    QList<AccountSetUpgrade::Account> accounts;
    for (int row : rows)
        accounts.append({ MainGrid->Cells(1, row), MainGrid->Cells(2, row) });
    const QString targetText = target->sVersion;
    WindowFrontEnd frontEnd(this, listRefresher(), WindowFrontEnd::Mode::Several);
    // What each account set would run, measured by its scripts' sizes, for the progress window.
    QList<WindowFrontEnd::PlannedSet> plan;
    for (const AccountSetUpgrade::Account &account : accounts) {
        WindowFrontEnd::PlannedSet set { TrimText(account.name), {} };
        double current = 0;
        try {
            current = ParseVersionNumber(account.versionText, kVersionMask);
        } catch (const std::exception &) {
        }
        if (current >= 12.0 && current < target->dVersion) {
            for (const TChainStep &step : UpgradeChain(*FUpdateFileList, current, *target))
                set.scripts.append({ step.script, QFileInfo(dataFolder() + step.script).size() });
        }
        plan.append(set);
    }
    frontEnd.setPlan(plan);
    const AccountSetUpgrade::RunResult run
        = AccountSetUpgrade(*FUpdateFileList, frontEnd).UpgradeMany(accounts, *target);
    if (run.declined)
        return;
    if (!run.spaceShortage.isEmpty()) {
        ShowErrorBox(run.spaceShortage);
        return;
    }
    if (!run.preflightFailure.isEmpty()) {
        ShowErrorBox(run.preflightFailure);
        return;
    }
    delete m_batchSummary;
    const QString journal = run.journalError.isEmpty()
        ? QStringLiteral("运行记录：") + QDir::toNativeSeparators(run.journalPath)
        : run.journalError;
    // The way back from the summary, once the run is over: one account set at a time, as the window's own
    // operation.
    auto restore = [this, targetText](const AccountSetOutcome &failed, bool askedForAll) {
        AccountSetOutcome now = failed;
        if (!FUpdateFileList)
            return now; // the window is closing
        runGuarded([&] {
            const OperationScope operation(m_busy);
            WindowFrontEnd frontEnd(this, listRefresher());
            now = AccountSetUpgrade(*FUpdateFileList, frontEnd).RestoreFromBackup(failed, targetText, askedForAll);
            showVersionNow(now);
        });
        return now;
    };
    m_batchSummary = new BatchSummary(targetText, run.outcomes, journal, restore, this, RunJournal::folder());
    // The summary is shown even when the reload fails (its own error box follows), and the grid keeps its rows
    // with the versions the run read back.
    QString reloadFailure;
    try {
        RefreshAccountList(TrimText(accounts.first().name), true);
    } catch (const ToolError &e) {
        reloadFailure = e.message();
    }
    for (const AccountSetOutcome &outcome : run.outcomes)
        showVersionNow(outcome);
    m_batchSummary->show();
    if (!reloadFailure.isEmpty())
        ShowErrorBox(reloadFailure);
}

void TfrmMain::btnRePairClick()
{
    const OperationScope operation(m_busy);
    const int row = MainGrid->Row();
    WindowFrontEnd frontEnd(this, listRefresher());
    showVersionNow(
        AccountSetUpgrade(*FUpdateFileList, frontEnd).Repair({ MainGrid->Cells(1, row), MainGrid->Cells(2, row) }));
}

void TfrmMain::btnSynchronousAccDataClick()
{
    const OperationScope operation(m_busy);
    WindowFrontEnd frontEnd(this, listRefresher());
    SynchronizeAccountRegister([this] { RefreshAccountList(QString()); }, frontEnd);
}

void TfrmMain::InitializeSystemDatabase()
{
    const OperationScope operation(m_busy);
    WindowFrontEnd frontEnd(this, listRefresher());
    ::InitializeSystemDatabase(frontEnd);
}

// ---- Banner ----

void TfrmMain::LoadCachedBanner()
{
    m_bannerView = std::make_unique<MainBannerView>(*this);
    ::LoadCachedBanner(*m_bannerView);
}

void TfrmMain::imgTitleClick()
{
    if (m_bannerView)
        ::imgTitleClick(*m_bannerView);
}

void TfrmMain::FetchBannerInfo(TPageUrl &Info)
{
    ::FetchBannerInfo(Info);
}

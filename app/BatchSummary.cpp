/*
 * Builds and drives the dialog that sums up a batch upgrade. The constructor sorts the outcomes so
 * failed ones come first, works out whether every backup lies in one folder, fills the grid row by
 * row with fillRow and connects the buttons. A grid row number is also an index into m_outcomes. A
 * restore therefore replaces one outcome in place through the caller's Restore callback and then
 * refreshes that row, the totals, the buttons and the detail pane, in that order. showEvent
 * centres the dialog over its parent's window and keeps it on the screen.
 */
#include "app/BatchSummary.h"

#include "app/RunHistoryWindow.h"
#include "banner/UrlOpener.h"
#include "ui/CentreOnWindow.h"
#include "ui/LightLook.h"
#include "ui/MessageBox.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The order here is shared by the header labels in the constructor and the cells array in fillRow,
// and ColumnCount sets the grid's width, so a new column goes before ColumnCount and into both
// lists.
enum Column { Name, From, Result, Now, Backup, ColumnCount };

// A reason this short stands in the row; a longer one only in the detail pane.
constexpr int kShortReason = 20;

// The foreground given to every cell of a failed row, and the only colour fillRow sets.
const QColor kFailedColour(192, 0, 0);

// A backup's path is the server's: either separator may stand in it, whatever the tool runs on.
qsizetype lastSeparator(const QString &path)
{
    // lastIndexOf gives -1 for an absent character, so the maximum is -1 only when neither
    // separator occurs; for "D:\b/x.bak" the backslash is at 2 and the slash at 4, giving 4.
    return qMax(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
}

QString folderOf(const QString &path)
{
    const qsizetype slash = lastSeparator(path);
    // The folder keeps its trailing separator, so two files of one folder give equal strings; a
    // path with no separator gives an empty folder.
    return slash < 0 ? QString() : path.left(slash + 1);
}

QString fileNameOf(const QString &path)
{
    // With no separator lastSeparator is -1 and mid(0) returns the whole text, so a bare file name
    // comes back unchanged.
    return path.mid(lastSeparator(path) + 1);
}

} // namespace

QString BatchSummary::shortResult(const AccountSetOutcome &outcome)
{
    // Upgraded gives one of two texts, depending on whether a reason was left. NotUpgraded shows
    // the outcome's own text only when its reason has at most kShortReason characters, otherwise a
    // fixed short text. Failed, and any kind not listed, falls through to the fixed failure text.
    switch (outcome.kind) {
    case AccountSetOutcome::Upgraded:
        return outcome.reason.isEmpty() ? QStringLiteral("成功") : QStringLiteral("成功（有提示）");
    case AccountSetOutcome::NotUpgraded:
        return outcome.reason.size() <= kShortReason ? outcome.outcomeText() : QStringLiteral("未升级");
    case AccountSetOutcome::Failed:
        break;
    }
    return QStringLiteral("失败");
}

QString BatchSummary::detailText(const AccountSetOutcome &o)
{
    QStringList lines;
    lines << QStringLiteral("账套名称：") + o.name;
    lines << QStringLiteral("原版本：") + o.fromVersion;
    lines << QStringLiteral("结果：") + o.outcomeText();
    // An empty versionNow means the version could not be read after the run, and the line says so
    // rather than ending blank.
    lines << QStringLiteral("现在的版本：") + (o.versionNow.isEmpty() ? QStringLiteral("无法读取") : o.versionNow);
    lines << QStringLiteral("备份文件：")
            + (o.backupFile.isEmpty() ? QStringLiteral("没有备份") : QDir::toNativeSeparators(o.backupFile));
    // The restore line appears only once the Restore callback has left text in the outcome.
    if (!o.restoreText.isEmpty())
        lines << QStringLiteral("还原：") + o.restoreText;
    return lines.join(QLatin1Char('\n'));
}

BatchSummary::BatchSummary(const QString &targetText, QList<AccountSetOutcome> outcomes, const QString &journalNote,
                           Restore restore, QWidget *parent, const QString &journalFolder)
    : QDialog(parent)
    , m_targetText(targetText)
    , m_outcomes(std::move(outcomes))
    , m_restore(std::move(restore))
    , m_journalFolder(journalFolder)
{
    setObjectName(QStringLiteral("frmBatchSummary"));
    setWindowTitle(QStringLiteral("批量升级结果"));
    giveToolLook(this, parent);
    resize(760, 480);

    // Failed account sets first, each group in the run's order.
    std::stable_sort(m_outcomes.begin(), m_outcomes.end(), [](const auto &a, const auto &b) {
        // The comparison is true only when a failed and b did not, which splits the list into two
        // equal classes; stable_sort keeps the incoming order inside each.
        return (a.kind == AccountSetOutcome::Failed) > (b.kind == AccountSetOutcome::Failed);
    });
    // The backups of one run lie in one folder: it is said once, and each row names its file.
    for (const AccountSetOutcome &o : m_outcomes) {
        // Outcomes without a backup take no part in choosing the folder.
        if (o.backupFile.isEmpty())
            continue;
        const QString folder = folderOf(o.backupFile);
        // The first folder seen is taken. After the marker has been stored, no real folder equals
        // it, so any later comparison stores the marker again.
        if (m_backupFolder.isEmpty())
            m_backupFolder = folder;
        else if (m_backupFolder != folder)
            m_backupFolder = QStringLiteral("\x1f"); // several folders: each row then shows its whole path
    }
    // With no backups at all m_backupFolder stays empty and oneFolder is true. Either way, from
    // here on an empty m_backupFolder hides the folder label and its button, and makes fillRow
    // show whole paths.
    const bool oneFolder = m_backupFolder != QStringLiteral("\x1f");
    if (!oneFolder)
        m_backupFolder.clear();

    lblTotals = new QLabel(this);
    lblTotals->setObjectName(QStringLiteral("lblTotals"));
    lblBackupFolder = new QLabel(this);
    lblBackupFolder->setObjectName(QStringLiteral("lblBackupFolder"));
    lblBackupFolder->setTextFormat(Qt::PlainText);
    lblBackupFolder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblBackupFolder->setText(m_backupFolder.isEmpty()
                                 ? QString()
                                 : QStringLiteral("备份文件夹：") + QDir::toNativeSeparators(m_backupFolder));
    lblBackupFolder->setVisible(!m_backupFolder.isEmpty());

    // One row per outcome, in the sorted order of m_outcomes, which every method here relies on
    // when it turns a row number into an outcome.
    grid = new QTableWidget(int(m_outcomes.size()), ColumnCount, this);
    grid->setObjectName(QStringLiteral("grdSummary"));
    grid->setHorizontalHeaderLabels({ QStringLiteral("账套名称"), QStringLiteral("原版本"), QStringLiteral("结果"),
                                      QStringLiteral("现在的版本"), QStringLiteral("备份文件") });
    grid->verticalHeader()->hide();
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setTabKeyNavigation(false); // Tab goes on to the detail and the buttons
    grid->setWordWrap(false);
    grid->setTextElideMode(Qt::ElideMiddle);
    grid->horizontalHeader()->setStretchLastSection(true);
    for (int row = 0; row < m_outcomes.size(); ++row)
        fillRow(row);
    // Columns are first sized to their contents, then Name is capped at 220 and Result at 240
    // pixels. The others keep their content width, and the last one stretches.
    grid->resizeColumnsToContents();
    // No column pushes the versions and the backup out of view; what a cell cannot show, the detail shows.
    grid->setColumnWidth(Name, qMin(grid->columnWidth(Name), 220));
    grid->setColumnWidth(Result, qMin(grid->columnWidth(Result), 240));

    memDetail = new QPlainTextEdit(this);
    memDetail->setObjectName(QStringLiteral("memDetail"));
    memDetail->setReadOnly(true);
    memDetail->setTabChangesFocus(true);
    lblJournal = new QLabel(journalNote, this);
    lblJournal->setObjectName(QStringLiteral("lblJournal"));
    lblJournal->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblJournal->setWordWrap(true);

    // The restore buttons are shown only when a Restore callback was given and at least one
    // outcome has a backup; whether they are enabled is decided per row in updateButtons.
    const bool backups = std::any_of(m_outcomes.cbegin(), m_outcomes.cend(),
                                     [](const AccountSetOutcome &o) { return !o.backupFile.isEmpty(); });
    btnRestoreAll = new QPushButton(QStringLiteral("还原全部失败的账套"), this);
    btnRestoreAll->setObjectName(QStringLiteral("btnRestoreAll"));
    btnRestore = new QPushButton(QStringLiteral("用备份还原"), this);
    btnRestore->setObjectName(QStringLiteral("btnRestore"));
    // Only a run that took backups can put an account set back.
    btnRestoreAll->setVisible(m_restore && backups);
    btnRestore->setVisible(m_restore && backups);
    btnCopy = new QPushButton(QStringLiteral("复制为文本"), this);
    btnCopy->setObjectName(QStringLiteral("btnCopy"));
    btnOpenBackupFolder = new QPushButton(QStringLiteral("打开备份文件夹"), this);
    btnOpenBackupFolder->setObjectName(QStringLiteral("btnOpenBackupFolder"));
    btnOpenBackupFolder->setVisible(!m_backupFolder.isEmpty());
    btnRunHistory = new QPushButton(QStringLiteral("运行记录"), this);
    btnRunHistory->setObjectName(QStringLiteral("btnRunHistory"));
    btnRunHistory->setVisible(!m_journalFolder.isEmpty());
    btnClose = new QPushButton(QStringLiteral("关闭"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    for (QPushButton *b : { btnRestoreAll, btnRestore, btnCopy, btnOpenBackupFolder, btnRunHistory, btnClose }) {
        // Applied to every button, so keyboard focus and Enter work the same on each, including
        // Close.
        b->setAutoDefault(true); // Enter presses the focused button
        b->setFocusPolicy(Qt::StrongFocus);
    }

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(btnRestoreAll);
    buttons->addWidget(btnRestore);
    buttons->addStretch();
    buttons->addWidget(btnCopy);
    buttons->addWidget(btnOpenBackupFolder);
    buttons->addWidget(btnRunHistory);
    buttons->addWidget(btnClose);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lblTotals);
    layout->addWidget(lblBackupFolder);
    layout->addWidget(grid, 3);
    layout->addWidget(memDetail, 1);
    layout->addWidget(lblJournal);
    layout->addLayout(buttons);

    connect(btnCopy, &QPushButton::clicked, this, &BatchSummary::copyToClipboard);
    connect(btnRestore, &QPushButton::clicked, this, &BatchSummary::restoreSelected);
    connect(btnRestoreAll, &QPushButton::clicked, this, &BatchSummary::restoreAllFailed);
    connect(btnOpenBackupFolder, &QPushButton::clicked, this, &BatchSummary::openBackupFolder);
    connect(btnRunHistory, &QPushButton::clicked, this, &BatchSummary::showRunHistory);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::close);
    // Selection changes drive the button states and current-cell changes drive the detail pane, so
    // both follow the keyboard as well as the mouse.
    connect(grid, &QTableWidget::itemSelectionChanged, this, &BatchSummary::updateButtons);
    connect(grid, &QTableWidget::currentCellChanged, this, &BatchSummary::showDetail);
    // Making the first row current before showDetail runs fills the detail at once; after the sort
    // that row is a failed one whenever any failed, and with no outcomes the pane stays empty.
    if (!m_outcomes.isEmpty())
        grid->setCurrentCell(0, Name);
    grid->setFocus();
    updateTotals();
    updateButtons();
    showDetail();
}

void BatchSummary::fillRow(int row)
{
    const AccountSetOutcome &o = m_outcomes[row];
    const bool several = m_backupFolder.isEmpty();
    // In one-folder mode the cell holds only the file name, since the label above names the
    // folder; otherwise it holds the whole path in native form.
    const QString backup = several ? QDir::toNativeSeparators(o.backupFile) : fileNameOf(o.backupFile);
    const QString cells[ColumnCount] = { o.name, o.fromVersion, shortResult(o), o.versionNow, backup };
    for (int col = 0; col < ColumnCount; ++col) {
        // setItem deletes any item already in the cell, which is how a refill after a restore
        // replaces the row.
        auto *item = new QTableWidgetItem(cells[col]);
        grid->setItem(row, col, item);
    }
    // The tooltips carry the full result and path that the elided cells may cut.
    grid->item(row, Result)->setToolTip(o.outcomeText());
    grid->item(row, Backup)->setToolTip(QDir::toNativeSeparators(o.backupFile));
    // Only Failed rows get the icon and the colour, so a row refilled after a successful restore
    // shows neither.
    if (o.kind == AccountSetOutcome::Failed) {
        grid->item(row, Name)->setIcon(style()->standardIcon(QStyle::SP_MessageBoxCritical));
        for (int col = 0; col < ColumnCount; ++col)
            grid->item(row, col)->setForeground(kFailedColour);
    }
}

void BatchSummary::updateTotals()
{
    int done = 0;
    int refused = 0;
    int failed = 0;
    for (const AccountSetOutcome &o : m_outcomes) {
        switch (o.kind) {
        case AccountSetOutcome::Upgraded:
            ++done;
            break;
        case AccountSetOutcome::NotUpgraded:
            ++refused;
            break;
        case AccountSetOutcome::Failed:
            ++failed;
            break;
        }
    }
    // Recounted from m_outcomes on every call, so after a restore the totals follow the changed
    // kinds.
    lblTotals->setText(QStringLiteral("升级为 %1：成功 %2 个，未升级 %3 个，失败 %4 个。")
                           .arg(m_targetText)
                           .arg(done)
                           .arg(refused)
                           .arg(failed));
}

bool BatchSummary::restorable(int row) const
{
    // A login that may not restore the database would only be refused by the server.
    return m_restore && row >= 0 && row < m_outcomes.size() && m_outcomes[row].kind == AccountSetOutcome::Failed
        && !m_outcomes[row].backupFile.isEmpty() && !m_outcomes[row].noWayBack;
}

void BatchSummary::updateButtons()
{
    btnRestore->setEnabled(restorable(grid->currentRow()));
    bool any = false;
    // The scan stops at the first restorable row.
    for (int row = 0; row < m_outcomes.size() && !any; ++row)
        any = restorable(row);
    btnRestoreAll->setEnabled(any);
}

void BatchSummary::showDetail()
{
    const int row = grid->currentRow();
    // With no current row, or one out of range, the pane is emptied.
    memDetail->setPlainText(row >= 0 && row < m_outcomes.size() ? detailText(m_outcomes[row]) : QString());
}

void BatchSummary::copyToClipboard()
{
    QApplication::clipboard()->setText(text());
}

void BatchSummary::comeForward()
{
    raise();
    activateWindow();
}

void BatchSummary::restoreSelected()
{
    const int row = grid->currentRow();
    // Checked again here, so the method does nothing when no restorable row is current.
    if (!restorable(row))
        return;
    comeForward();
    const BoxOwner owner(this);
    // With askedForAll false the callback does its own asking and telling. Its returned outcome
    // replaces the row's one, and the refresh steps after it read that new value.
    m_outcomes[row] = m_restore(m_outcomes[row], false);
    fillRow(row);
    updateTotals();
    updateButtons();
    showDetail();
}

void BatchSummary::restoreAllFailed()
{
    QList<int> rows;
    QStringList names;
    // Rows and names are gathered together, so the question names exactly the account sets that
    // will be restored.
    for (int row = 0; row < m_outcomes.size(); ++row) {
        if (restorable(row)) {
            rows << row;
            names << m_outcomes[row].name;
        }
    }
    // With nothing restorable no question is asked.
    if (rows.isEmpty())
        return;
    comeForward();
    const BoxOwner owner(this);
    // Answering no returns before any account set is touched.
    if (!ConfirmBox(
            QStringLiteral("是否用升级前的备份还原以下 %1 个失败的账套？\n%2\n每个账套自备份以来的改动都将丢失，"
                           "正在使用它的用户会被断开。")
                .arg(rows.size())
                .arg(names.join(QStringLiteral("、")))))
        return;
    // One closing box for them all, a line each; each row's detail keeps the whole text.
    QStringList lines;
    bool allBack = true;
    for (int row : rows) {
        // With askedForAll true the callback asks nothing further and leaves its message in
        // restoreText for the closing box.
        m_outcomes[row] = m_restore(m_outcomes[row], true);
        fillRow(row);
        const AccountSetOutcome &o = m_outcomes[row];
        // allBack stays true only while no restored outcome is still Failed.
        allBack = allBack && o.kind != AccountSetOutcome::Failed;
        // Each line is the first line of restoreText, or a fixed line naming the account set when
        // the callback left no text.
        lines << (o.restoreText.isEmpty() ? QStringLiteral("账套【%1】没有还原。").arg(o.name)
                                          : o.restoreText.section(QLatin1Char('\n'), 0, 0));
    }
    updateTotals();
    updateButtons();
    showDetail();
    // One box closes the whole batch: an information box when every set came back, otherwise an
    // error box that points to the rows' details.
    if (allBack)
        ShowInfoBox(lines.join(QLatin1Char('\n')));
    else
        ShowErrorBox(lines.join(QLatin1Char('\n')) + QStringLiteral("\n没有还原的原因见该行下方的详细信息。"));
}

void BatchSummary::openBackupFolder()
{
    // An empty folder (several folders or none) makes this do nothing; the button is hidden in
    // that case too.
    if (!m_backupFolder.isEmpty())
        openUrl(QUrl::fromLocalFile(QDir::fromNativeSeparators(m_backupFolder)));
}

void BatchSummary::showRunHistory()
{
    // Parented to this dialog and deleted on close, so each press opens a new window that frees
    // itself.
    auto *history = new RunHistoryWindow(m_journalFolder, this);
    history->setAttribute(Qt::WA_DeleteOnClose);
    history->show();
}

void BatchSummary::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example on un-minimizing; only the
    // program's own show places the dialog.
    if (event->spontaneous())
        return;
    // Centred over the parent's top-level window, or with no window when there is no parent.
    centreOnWindow(this, parentWidget() ? parentWidget()->window() : nullptr);
    if (const QScreen *screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        QRect placed = frameGeometry();
        // qBound takes min, value, max; max is the left edge that puts the frame's right edge on
        // the area's right. With an area from 0 to 1919 and an 800-wide frame at 1500, max is
        // 1120, so the frame moves to 1120. qMax pins a frame wider than the area to the left
        // edge.
        placed.moveLeft(qBound(area.left(), placed.left(), qMax(area.left(), area.right() - placed.width() + 1)));
        placed.moveTop(qBound(area.top(), placed.top(), qMax(area.top(), area.bottom() - placed.height() + 1)));
        move(placed.topLeft());
    }
}

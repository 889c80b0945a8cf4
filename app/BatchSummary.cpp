#include "app/BatchSummary.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

enum Column { Name, From, Result, Now, Backup, ColumnCount };

} // namespace

BatchSummary::BatchSummary(const QString &targetText, QList<AccountSetOutcome> outcomes, const QString &journalNote,
                           Restore restore, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_targetText(targetText)
    , m_outcomes(std::move(outcomes))
    , m_restore(std::move(restore))
{
    setObjectName(QStringLiteral("frmBatchSummary"));
    setWindowTitle(QStringLiteral("批量升级结果"));
    resize(760, 420);

    lblTotals = new QLabel(this);
    lblTotals->setObjectName(QStringLiteral("lblTotals"));
    lblJournal = new QLabel(journalNote, this);
    lblJournal->setObjectName(QStringLiteral("lblJournal"));
    lblJournal->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblJournal->setWordWrap(true);
    grid = new QTableWidget(int(m_outcomes.size()), ColumnCount, this);
    grid->setObjectName(QStringLiteral("grdSummary"));
    grid->setHorizontalHeaderLabels({ QStringLiteral("账套名称"), QStringLiteral("原版本"), QStringLiteral("结果"),
                                      QStringLiteral("现在的版本"), QStringLiteral("备份文件") });
    grid->verticalHeader()->hide();
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setWordWrap(false);
    grid->horizontalHeader()->setStretchLastSection(true);
    for (int row = 0; row < m_outcomes.size(); ++row)
        fillRow(row);
    grid->resizeColumnsToContents();

    btnCopy = new QPushButton(QStringLiteral("复制为文本"), this);
    btnCopy->setObjectName(QStringLiteral("btnCopy"));
    btnRestore = new QPushButton(QStringLiteral("用备份还原"), this);
    btnRestore->setObjectName(QStringLiteral("btnRestore"));
    // Only a run that took backups can put an account set back.
    btnRestore->setVisible(m_restore
                           && std::any_of(m_outcomes.cbegin(), m_outcomes.cend(),
                                          [](const AccountSetOutcome &o) { return !o.backupFile.isEmpty(); }));
    btnClose = new QPushButton(QStringLiteral("关闭"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnRestore);
    buttons->addWidget(btnCopy);
    buttons->addWidget(btnClose);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lblTotals);
    layout->addWidget(grid);
    layout->addWidget(lblJournal);
    layout->addLayout(buttons);

    connect(btnCopy, &QPushButton::clicked, this, &BatchSummary::copyToClipboard);
    connect(btnRestore, &QPushButton::clicked, this, &BatchSummary::restoreSelected);
    connect(btnClose, &QPushButton::clicked, this, &QWidget::close);
    connect(grid, &QTableWidget::itemSelectionChanged, this, &BatchSummary::updateButtons);
    updateTotals();
    updateButtons();
}

void BatchSummary::fillRow(int row)
{
    const AccountSetOutcome &o = m_outcomes[row];
    const QString cells[ColumnCount] = { o.name, o.fromVersion, o.outcomeText(), o.versionNow, o.backupFile };
    for (int col = 0; col < ColumnCount; ++col) {
        auto *item = new QTableWidgetItem(cells[col]);
        item->setToolTip(cells[col]);
        grid->setItem(row, col, item);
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
    lblTotals->setText(QStringLiteral("升级为 %1：成功 %2 个，未升级 %3 个，失败 %4 个。")
                           .arg(m_targetText)
                           .arg(done)
                           .arg(refused)
                           .arg(failed));
}

bool BatchSummary::restorable(int row) const
{
    return m_restore && row >= 0 && row < m_outcomes.size() && m_outcomes[row].kind == AccountSetOutcome::Failed
        && !m_outcomes[row].backupFile.isEmpty();
}

void BatchSummary::updateButtons()
{
    btnRestore->setEnabled(restorable(grid->currentRow()));
}

void BatchSummary::copyToClipboard()
{
    QApplication::clipboard()->setText(text());
}

void BatchSummary::restoreSelected()
{
    const int row = grid->currentRow();
    if (!restorable(row))
        return;
    m_outcomes[row] = m_restore(m_outcomes[row]);
    fillRow(row);
    updateTotals();
    updateButtons();
}

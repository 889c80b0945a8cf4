/*
 * Shows the tool's journalled runs in a dialog: a read-only table with one row per entry read once
 * from a folder, and below it the full record of the current row. The constructor fills the table
 * and connects the table's current-cell signal to showDetail, which formats the chosen entry
 * through recordText. Journal keys and values become Chinese words through three lookup tables,
 * and anything not found in a table is shown as it stands. When shown by the program rather than
 * by the window system, the dialog centres on its parent's window.
 */
#include "app/RunHistoryWindow.h"

#include "banner/UrlOpener.h"
#include "ui/CentreOnWindow.h"
#include "ui/LightLook.h"

#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The order must match the header labels and the cells array in the constructor; ColumnCount sizes
// both the table and that array.
enum Column { Time, Operation, Database, Versions, Outcome, Backup, ColumnCount };

struct Word
{
    const char *key;
    const char *text;
};

const Word kOperations[] = {
    { "upgrade", "升级" },
    { "repair", "修复" },
    { "restore", "用备份还原" },
    { "restore system database", "还原系统数据库" },
    { "patch system database", "升级系统数据库" },
    { "synchronize register", "同步账套数据" },
};

const Word kLabels[] = {
    { "start", "开始" },
    { "end", "结束" },
    { "run id", "运行编号" },
    { "operation", "操作" },
    { "server", "服务器" },
    { "login", "登录名" },
    { "database", "账套" },
    { "from", "原版本" },
    { "to", "目标版本" },
    { "backup", "备份文件" },
    { "backup size bytes", "备份大小（字节）" },
    { "backup duration ms", "备份用时（毫秒）" },
    { "script", "脚本" },
    { "sha256", "SHA-256" },
    { "batches run", "已执行的批" },
    { "duration ms", "用时（毫秒）" },
    { "message", "服务器消息" },
    { "messages cut", "消息未记全" },
    { "outcome", "结果" },
    { "error", "错误" },
    { "location", "位置" },
    { "restore", "用备份还原" },
    { "restore duration ms", "还原用时（毫秒）" },
    { "restore error", "还原错误" },
    { "data version", "结束时的数据版本" },
};

const Word kValues[] = {
    { "succeeded", "成功" },  { "failed", "失败" },     { "unfinished", "未完成" },
    { "declined", "未还原" }, { "restored", "已还原" },
};

// A linear search by exact key. With no match the key itself comes back, so an unknown value such
// as "skipped" appears untranslated instead of blank.
template<size_t N> QString lookUp(const Word (&table)[N], const QString &key)
{
    for (const Word &w : table) {
        if (key == QLatin1String(w.key))
            return QString::fromUtf8(w.text);
    }
    return key;
}

// When start() gives no valid time, the raw "start" text is shown, so an entry with an unreadable
// time still fills its cell.
QString timeOf(const RunJournalReader::Entry &entry)
{
    const QDateTime start = entry.start();
    return start.isValid() ? start.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                           : entry.value(QStringLiteral("start"));
}

} // namespace

QString RunHistoryWindow::operationText(const QString &operation)
{
    return lookUp(kOperations, operation);
}

// Example: outcome "failed", an error beginning with 未升级 and restore "restored" give 未升级，已用备份还原.
QString RunHistoryWindow::outcomeText(const RunJournalReader::Entry &entry)
{
    const QString outcome = entry.value(QStringLiteral("outcome"));
    QString text = lookUp(kValues, outcome);
    // A refusal by a check is journalled as a failure whose error says so.
    if (outcome == QLatin1String("failed") && entry.value(QStringLiteral("error")).startsWith(QStringLiteral("未升级")))
        text = QStringLiteral("未升级");
    const QString restore = entry.value(QStringLiteral("restore"));
    if (restore == QLatin1String("restored"))
        text += QStringLiteral("，已用备份还原");
    else if (restore == QLatin1String("failed"))
        text += QStringLiteral("，还原失败");
    return text;
}

// Builds one "label：value" line per journal line. Operation, outcome and restore values are
// translated. Only top-level start and end times are parsed as ISO with milliseconds and shown in
// local time; indented lines keep their times as written.
QString RunHistoryWindow::recordText(const RunJournalReader::Entry &entry)
{
    QString text;
    for (const RunJournalReader::Line &line : entry.lines) {
        QString value = line.value;
        if (line.key == QLatin1String("operation"))
            value = operationText(value);
        else if (line.key == QLatin1String("outcome") || line.key == QLatin1String("restore"))
            value = lookUp(kValues, value);
        else if ((line.key == QLatin1String("start") || line.key == QLatin1String("end")) && !line.indented) {
            const QDateTime time = QDateTime::fromString(value, Qt::ISODateWithMs);
            if (time.isValid())
                value = time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        }
        // A value of several lines goes on under its label, indented as far.
        const QString label
            = (line.indented ? QStringLiteral("    ") : QString()) + lookUp(kLabels, line.key) + QStringLiteral("：");
        // CRLF is folded first so that no \r is left before each padded continuation line.
        value.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        // Each continuation line gets one full-width space per label character. For example, "结果："
        // is three characters, so the following lines start with three spaces.
        value.replace(QLatin1Char('\n'), QLatin1Char('\n') + QString(label.size(), u'　'));
        text += label + value + QLatin1Char('\n');
    }
    return text;
}

RunHistoryWindow::RunHistoryWindow(const QString &folder, QWidget *parent)
    : QDialog(parent)
    , m_folder(folder)
    , m_entries(RunJournalReader::readFolder(folder))
{
    setObjectName(QStringLiteral("frmRunHistory"));
    setWindowTitle(QStringLiteral("运行记录"));
    giveToolLook(this, parent);
    resize(760, 480);

    lblFolder = new QLabel(QStringLiteral("记录文件所在的文件夹：") + QDir::toNativeSeparators(folder), this);
    lblFolder->setObjectName(QStringLiteral("lblFolder"));
    lblFolder->setTextFormat(Qt::PlainText);
    lblFolder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // One row per entry, in the order readFolder returned them.
    grid = new QTableWidget(int(m_entries.size()), ColumnCount, this);
    grid->setObjectName(QStringLiteral("grdRuns"));
    grid->setHorizontalHeaderLabels({ QStringLiteral("时间"), QStringLiteral("操作"), QStringLiteral("账套"),
                                      QStringLiteral("版本"), QStringLiteral("结果"), QStringLiteral("备份文件") });
    grid->verticalHeader()->hide();
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setTabKeyNavigation(false); // Tab goes on to the buttons
    grid->setWordWrap(false);
    grid->horizontalHeader()->setStretchLastSection(true);
    for (int row = 0; row < m_entries.size(); ++row) {
        const RunJournalReader::Entry &e = m_entries[row];
        const QString from = e.value(QStringLiteral("from"));
        const QString to = e.value(QStringLiteral("to"));
        // Empty when the entry has neither version, a single version when both are equal,
        // otherwise for example "12.0 → 12.3".
        const QString versions = from.isEmpty() && to.isEmpty() ? QString()
            : from == to                                        ? from
                                                                : from + QStringLiteral(" → ") + to;
        const QString backup = e.value(QStringLiteral("backup"));
        const QString cells[ColumnCount]
            = { timeOf(e),
                operationText(e.value(QStringLiteral("operation"))),
                e.value(QStringLiteral("database")),
                versions,
                outcomeText(e),
                backup.mid(qMax(backup.lastIndexOf(u'/'), backup.lastIndexOf(u'\\')) + 1) };
        for (int col = 0; col < ColumnCount; ++col) {
            auto *item = new QTableWidgetItem(cells[col]);
            grid->setItem(row, col, item);
        }
        grid->item(row, Backup)->setToolTip(backup);
        // Failures are drawn red unless the cell reads exactly 未升级. A refusal with a restore note
        // appended therefore stays red.
        if (e.value(QStringLiteral("outcome")) == QLatin1String("failed")
            && grid->item(row, Outcome)->text() != QLatin1String("未升级"))
            grid->item(row, Outcome)->setForeground(QColor(192, 0, 0));
    }
    grid->resizeColumnsToContents();

    memDetail = new QPlainTextEdit(this);
    memDetail->setObjectName(QStringLiteral("memDetail"));
    memDetail->setReadOnly(true);
    memDetail->setTabChangesFocus(true);
    // The placeholder shows only when the folder held no entries; otherwise it is cleared.
    memDetail->setPlaceholderText(m_entries.isEmpty() ? QStringLiteral("还没有运行记录。") : QString());

    btnOpenFolder = new QPushButton(QStringLiteral("打开记录文件夹"), this);
    btnOpenFolder->setObjectName(QStringLiteral("btnOpenFolder"));
    btnClose = new QPushButton(QStringLiteral("关闭"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOpenFolder);
    buttons->addWidget(btnClose);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lblFolder);
    layout->addWidget(grid, 3);
    layout->addWidget(memDetail, 2);
    layout->addLayout(buttons);

    connect(btnOpenFolder, &QPushButton::clicked, this, [this] { openUrl(QUrl::fromLocalFile(m_folder)); });
    connect(btnClose, &QPushButton::clicked, this, &QDialog::close);
    connect(grid, &QTableWidget::currentCellChanged, this, &RunHistoryWindow::showDetail);
    // Selecting the first cell fires currentCellChanged, which fills the detail pane.
    if (!m_entries.isEmpty())
        grid->setCurrentCell(0, 0);
    // Also called directly, because with no entries no cell change fires. With an empty list this
    // leaves the pane empty so the placeholder shows.
    showDetail();
}

void RunHistoryWindow::showDetail()
{
    // currentRow() is -1 when nothing is selected; the range check then gives an empty pane.
    const int row = grid->currentRow();
    memDetail->setPlainText(row >= 0 && row < m_entries.size() ? recordText(m_entries[row]) : QString());
}

void RunHistoryWindow::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Spontaneous shows, such as a restore by the window system, leave the position as it is.
    // Without a parent, nullptr is passed to centreOnWindow.
    if (!event->spontaneous())
        centreOnWindow(this, parentWidget() ? parentWidget()->window() : nullptr);
}

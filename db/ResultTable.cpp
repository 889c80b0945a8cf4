/*
 * Holds a query's columns and rows in memory with a cursor, m_pos, that runs from 0 to rowCount
 * (the end). The by-name readers go through cell, which finds the column without regard to case
 * and checks the cursor, raising ToolError otherwise. fieldAsText also gives dates, times and
 * booleans fixed text forms.
 */
#include "db/ResultTable.h"

#include "db/ToolError.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

namespace {

const QString kNoCurrentRow
    = QStringLiteral("BOF 或 EOF 中有一个是“真”，或者当前的记录已被删除，所需的操作要求一个当前的记录。");

// Date-times read as "yyyy-MM-dd HH:mm:ss", booleans as "True" or "False"; other types use
// QVariant::toString.
QString cellText(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QDateTime:
        return value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case QMetaType::QDate:
        return value.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    case QMetaType::QTime:
        return value.toTime().toString(QStringLiteral("HH:mm:ss"));
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    default:
        return value.toString();
    }
}

} // namespace

void ResultTable::assign(QList<Column> columns, QList<QVariantList> rows)
{
    m_columns = std::move(columns);
    m_rows = std::move(rows);
    // Every row holds one cell per column, so reading never runs off a short row; missing cells are null.
    for (QVariantList &row : m_rows)
        row.resize(m_columns.size());
    // Reading restarts at the first row, or at the end when there are no rows.
    m_pos = 0;
}

void ResultTable::clear()
{
    m_columns.clear();
    m_rows.clear();
    m_pos = 0;
}

int ResultTable::columnIndex(const QString &name) const
{
    for (int i = 0; i < columnCount(); ++i) {
        // With duplicate names, the leftmost column is the one found.
        if (m_columns.at(i).name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

const QVariant &ResultTable::cell(const QString &name) const
{
    const int column = columnIndex(name);
    // The column is checked before the cursor, so an unknown name is reported even on an empty
    // table.
    if (column < 0)
        throw ToolError(QStringLiteral("结果中没有名为“%1”的列。").arg(name));
    if (eof())
        throw ToolError(kNoCurrentRow);
    return m_rows.at(m_pos).at(column);
}

QString ResultTable::fieldAsText(const QString &name) const
{
    return cellText(cell(name));
}

QVariant ResultTable::fieldValue(const QString &name) const
{
    return cell(name);
}

bool ResultTable::isNull(const QString &name) const
{
    return cell(name).isNull();
}

QVariant ResultTable::firstValue() const
{
    if (columnCount() == 0)
        throw ToolError(QStringLiteral("结果中没有列。"));
    if (eof())
        throw ToolError(kNoCurrentRow);
    return m_rows.at(m_pos).at(0);
}

QVariant ResultTable::value(int row, int column) const
{
    // The message counts from 1: row 0, column 2 reads as row 1, column 3.
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
        throw ToolError(QStringLiteral("结果中没有第 %1 行第 %2 列。").arg(row + 1).arg(column + 1));
    return m_rows.at(row).at(column);
}

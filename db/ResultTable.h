#pragma once

#include <QList>
#include <QString>
#include <QVariant>

// An in-memory table of rows read whole from a query; independent of the connection once filled.
// Walk it with first()/next()/eof(); read columns by name without regard to letter case.
class ResultTable
{
public:
    enum class ColumnType { Text, Integer, Float, Decimal, DateTime, Bytes, Other };
    struct Column
    {
        QString name;
        ColumnType type = ColumnType::Other;
    };

    void assign(QList<Column> columns, QList<QVariantList> rows); // a null QVariant is a null cell
    void clear();

    int rowCount() const { return int(m_rows.size()); }
    int columnCount() const { return int(m_columns.size()); }
    const QList<Column> &columns() const { return m_columns; }

    void first() { m_pos = 0; }
    void next()
    {
        if (m_pos < rowCount())
            ++m_pos;
    }
    bool eof() const { return m_pos >= rowCount(); }
    int position() const { return m_pos; }

    // -1 when the table has no such column.
    int columnIndex(const QString &name) const;
    // The column of the current row; raises ToolError for a name the table does not have or when at the end.
    QString fieldAsText(const QString &name) const;
    QVariant fieldValue(const QString &name) const;
    bool isNull(const QString &name) const;
    // The first column of the current row as a value of any type (null → invalid QVariant).
    QVariant firstValue() const;
    QVariant value(int row, int column) const;

private:
    const QVariant &cell(const QString &name) const;

    QList<Column> m_columns;
    QList<QVariantList> m_rows;
    int m_pos = 0;
};

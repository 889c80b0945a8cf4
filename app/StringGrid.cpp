#include "app/StringGrid.h"

#include <QHeaderView>
#include <QItemSelectionModel>

#include <algorithm>

StringGrid::StringGrid(QWidget *parent)
    : QTableWidget(1, 0, parent)
{
    verticalHeader()->hide();
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab moves on to the next control, as in the classic grid; the arrow keys walk the cells.
    setTabKeyNavigation(false);
    connect(this, &QTableWidget::currentCellChanged, this, [this](int row, int col, int, int) {
        if (row < 0)
            return;
        m_row = row + 1;
        emit SelectCell(col < 0 ? 0 : col, m_row);
    });
    connect(this, &QTableWidget::itemSelectionChanged, this, &StringGrid::followSelection);
}

void StringGrid::setRowCount(int rows)
{
    rows = qMax(rows, 2);
    QTableWidget::setRowCount(rows - 1);
    if (m_row > rows - 1)
        setRow(rows - 1);
}

void StringGrid::setColCount(int cols)
{
    setColumnCount(cols);
}

QString StringGrid::Cells(int col, int row) const
{
    if (row == 0) {
        const QTableWidgetItem *header = horizontalHeaderItem(col);
        return header ? header->text() : QString();
    }
    const QTableWidgetItem *it = item(row - 1, col);
    return it ? it->text() : QString();
}

void StringGrid::setCells(int col, int row, const QString &text)
{
    if (col < 0 || col >= columnCount() || row < 0 || row >= RowCount())
        return;
    if (row == 0) {
        QTableWidgetItem *header = horizontalHeaderItem(col);
        if (!header)
            setHorizontalHeaderItem(col, header = new QTableWidgetItem);
        header->setText(text);
        return;
    }
    QTableWidgetItem *it = item(row - 1, col);
    if (!it)
        setItem(row - 1, col, it = new QTableWidgetItem);
    it->setText(text);
}

void StringGrid::followSelection()
{
    if (m_following)
        return;
    // As in the classic grid, one row is always selected, and with one row selected it is the current row, the
    // one the operations read.
    m_following = true;
    const QModelIndexList rows = selectionModel()->selectedRows();
    if (rows.isEmpty() && currentRow() >= 0)
        selectionModel()->select(model()->index(currentRow(), 0),
                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
    else if (rows.size() == 1 && rows.first().row() != currentRow())
        selectionModel()->setCurrentIndex(model()->index(rows.first().row(), qMax(currentColumn(), 0)),
                                          QItemSelectionModel::NoUpdate);
    m_following = false;
    emit SelectionChanged();
}

int StringGrid::Row() const
{
    return m_row;
}

void StringGrid::setRow(int row)
{
    if (row < 1 || row >= RowCount())
        return;
    if (row == m_row && currentRow() == row - 1 && SelectedRows().size() == 1)
        return;
    setCurrentCell(row - 1, qMax(currentColumn(), 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_row = row;
}

QList<int> StringGrid::SelectedRows() const
{
    QList<int> rows;
    if (const QItemSelectionModel *model = selectionModel()) {
        for (const QModelIndex &index : model->selectedRows())
            rows.append(index.row() + 1);
    }
    std::sort(rows.begin(), rows.end());
    if (rows.isEmpty())
        rows.append(m_row);
    return rows;
}

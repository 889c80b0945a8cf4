#pragma once

#include <QTableWidget>

// A string grid addressed like the classic one: row 0 is the fixed header row (shown as the horizontal header),
// rows 1.. are data rows; there is always a current data row. Ctrl-click, Shift-click and Ctrl+A select several
// rows; with one row selected it is the classic grid.
class StringGrid : public QTableWidget
{
    Q_OBJECT
public:
    explicit StringGrid(QWidget *parent = nullptr);

    int RowCount() const { return rowCount() + 1; }
    void setRowCount(int rows); // header included; at least 2
    int ColCount() const { return columnCount(); }
    void setColCount(int cols);

    QString Cells(int col, int row) const;
    void setCells(int col, int row, const QString &text);

    int Row() const; // the current data row
    void setRow(int row); // also makes it the only selected row

    // The selected data rows in grid order (top to bottom); the current row alone when none is selected.
    QList<int> SelectedRows() const;

signals:
    // Raised when the user or the program moves the current row (the row in grid numbering).
    void SelectCell(int col, int row);
    // Raised when the set of selected rows changes, after SelectCell when both change.
    void SelectionChanged();

private:
    void followSelection();

    int m_row = 1;
    bool m_following = false;
};

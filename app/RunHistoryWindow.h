#pragma once

#include "upgrade/RunJournalReader.h"

#include <QDialog>
#include <QList>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

// 运行记录: the runs of the journal's files, newest first, one row each (time, operation, account set, from → to,
// outcome, backup), and the record of the current row whole below, in words rather than the file's keys. It only
// reads; the files stay as the journal writes them.
class RunHistoryWindow : public QDialog
{
    Q_OBJECT
public:
    // folder: the journal's folder (RunJournal::folder()).
    explicit RunHistoryWindow(const QString &folder, QWidget *parent = nullptr);

    const QList<RunJournalReader::Entry> &entries() const { return m_entries; }
    // The record as the detail pane shows it.
    static QString recordText(const RunJournalReader::Entry &entry);
    // The row's words for an operation and an outcome of the journal.
    static QString operationText(const QString &operation);
    static QString outcomeText(const RunJournalReader::Entry &entry);

    QLabel *lblFolder;
    QTableWidget *grid;
    QPlainTextEdit *memDetail;
    QPushButton *btnOpenFolder;
    QPushButton *btnClose;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void showDetail();

    QString m_folder;
    QList<RunJournalReader::Entry> m_entries;
};

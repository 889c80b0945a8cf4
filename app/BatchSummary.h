#pragma once

#include "upgrade/AccountSetUpgrade.h"

#include <QDialog>
#include <QList>
#include <functional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

// The dialog that ends a run over many account sets: one row per account set, the failed ones first and marked,
// with a short result, the version it now stands at and its backup file's name (the folder once, above); the
// whole text of the current row below the grid. The whole list can be copied as text; a failed account set, or
// all of them after one question, can be put back from its backup; the backup folder and the run records can be
// opened. It only shows what it is given; the restore itself is the caller's, which returns the account set's new
// row.
class BatchSummary : public QDialog
{
    Q_OBJECT
public:
    // askedForAll: the user has already agreed to this restore (the question naming every failed account set); the
    // restore then asks nothing more and leaves what it says in the row's restoreText, for one closing box.
    using Restore = std::function<AccountSetOutcome(const AccountSetOutcome &failed, bool askedForAll)>;

    // journalNote: where the run's records are, or why they could not be written. journalFolder: the folder of the
    // run records (RunJournal::folder()). Without a restore, the restore buttons are not shown.
    BatchSummary(const QString &targetText, QList<AccountSetOutcome> outcomes, const QString &journalNote,
                 Restore restore, QWidget *parent = nullptr, const QString &journalFolder = {});

    // In the rows' order: failed first, then the others in the run's order.
    const QList<AccountSetOutcome> &outcomes() const { return m_outcomes; }
    QString text() const { return AccountSetUpgrade::SummaryText(m_outcomes); }
    // The folder all backups lie in (shown once, above); empty when there were none.
    const QString &backupFolder() const { return m_backupFolder; }

    // The row's short result ("成功", "失败", "未升级（已是 17.5 或更高的版本）"); the whole text is the detail's.
    static QString shortResult(const AccountSetOutcome &outcome);
    // The whole text of one row, as the detail pane shows it.
    static QString detailText(const AccountSetOutcome &outcome);

    void copyToClipboard();
    // Restores the account set of the selected row, when it failed and has a backup.
    void restoreSelected();
    // Asks once, naming every failed account set that has a backup, then restores each.
    void restoreAllFailed();
    void openBackupFolder();
    void showRunHistory();

    QLabel *lblTotals;
    QLabel *lblBackupFolder;
    QTableWidget *grid;
    QPlainTextEdit *memDetail;
    QLabel *lblJournal;
    QPushButton *btnRestoreAll;
    QPushButton *btnRestore;
    QPushButton *btnCopy;
    QPushButton *btnOpenBackupFolder;
    QPushButton *btnRunHistory;
    QPushButton *btnClose;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void fillRow(int row);
    void updateTotals();
    void updateButtons();
    void showDetail();
    bool restorable(int row) const;
    // Brings this dialog to the front, so that a question opens over it and not over the main window.
    void comeForward();

    QString m_targetText;
    QList<AccountSetOutcome> m_outcomes;
    Restore m_restore;
    QString m_backupFolder;
    QString m_journalFolder;
};

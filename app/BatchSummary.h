#pragma once

#include "upgrade/AccountSetUpgrade.h"

#include <QList>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;
class QTableWidget;

// The window that ends a run over many account sets: one row per account set with its outcome, the version it
// now stands at and its backup file. The whole list can be copied as text, and a failed account set can be put
// back from its backup. It only shows what it is given; the restore itself is the caller's, which returns the
// account set's new row.
class BatchSummary : public QWidget
{
    Q_OBJECT
public:
    using Restore = std::function<AccountSetOutcome(const AccountSetOutcome &failed)>;

    // journalNote: where the run's records are, or why they could not be written. Without a restore, the restore
    // button is not shown.
    BatchSummary(const QString &targetText, QList<AccountSetOutcome> outcomes, const QString &journalNote,
                 Restore restore, QWidget *parent = nullptr);

    const QList<AccountSetOutcome> &outcomes() const { return m_outcomes; }
    QString text() const { return AccountSetUpgrade::SummaryText(m_outcomes); }

    void copyToClipboard();
    // Restores the account set of the selected row, when it failed and has a backup.
    void restoreSelected();

    QLabel *lblTotals;
    QLabel *lblJournal;
    QTableWidget *grid;
    QPushButton *btnCopy;
    QPushButton *btnRestore;
    QPushButton *btnClose;

private:
    void fillRow(int row);
    void updateTotals();
    void updateButtons();
    bool restorable(int row) const;

    QString m_targetText;
    QList<AccountSetOutcome> m_outcomes;
    Restore m_restore;
};

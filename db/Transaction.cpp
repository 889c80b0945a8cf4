#include "db/Transaction.h"

#include "db/ADOConnection.h"

Transaction::Transaction(TADOConn &connection)
    : m_connection(connection)
{
    m_connection.BeginTrans();
}

Transaction::~Transaction() noexcept
{
    if (m_committed)
        return;
    try {
        m_connection.RollBackTrans();
    } catch (...) {
    }
}

void Transaction::commit()
{
    m_connection.CommitTrans();
    m_committed = true;
}

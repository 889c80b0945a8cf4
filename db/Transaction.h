#pragma once

class TADOConn;

// A transaction on a connection wrapper: begun when made, rolled back when it goes out of scope uncommitted (an
// error on the way, say). The destructor never raises: a rollback that fails there (the server ended the
// transaction itself, or the connection was lost) is dropped, since the error that is unwinding is the one to
// report. This class does not nest: each object begins and ends one level.
class Transaction
{
public:
    explicit Transaction(TADOConn &connection);
    ~Transaction() noexcept;
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    // Raises when the commit fails; the destructor then still tries the rollback.
    void commit();
    bool committed() const noexcept { return m_committed; }

private:
    TADOConn &m_connection;
    bool m_committed = false;
};

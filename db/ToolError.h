#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// An error that carries the text the user is meant to read. Widgets decide whether and how it is shown.
class ToolError : public std::exception
{
public:
    explicit ToolError(QString message)
        : m_message(std::move(message))
        , m_utf8(m_message.toUtf8())
    {
    }
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// An error in what the user typed or configured (a password the driver cannot pass on, a port that is not a
// number). Its text tells the user what to change, so callers show it as it stands instead of a general failure.
class InputError : public ToolError
{
public:
    using ToolError::ToolError;
};

// An error reported by the server or the ODBC driver: the server's text without the driver's bracketed prefixes,
// its SQLSTATE, its native error number and the line within the batch where the server says it arose (0 when
// it names none).
class DbError : public ToolError
{
public:
    DbError(QString message, QString sqlState = {}, int nativeError = 0, int serverLine = 0)
        : ToolError(std::move(message))
        , m_sqlState(std::move(sqlState))
        , m_nativeError(nativeError)
        , m_serverLine(serverLine)
    {
    }
    const QString &sqlState() const noexcept { return m_sqlState; }
    int nativeError() const noexcept { return m_nativeError; }
    int serverLine() const noexcept { return m_serverLine; }

private:
    QString m_sqlState;
    int m_nativeError;
    int m_serverLine;
};

// The server could not do the shared connection's work at all: a statement ran out of time, or the connection was
// lost and could not be made again. Code that turns errors into a message of its own lets this one pass, so that
// the user learns what happened to the server rather than something about the account set.
class ServerUnavailable : public ToolError
{
public:
    using ToolError::ToolError;
};

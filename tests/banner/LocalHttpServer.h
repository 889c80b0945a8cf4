#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>

class QTcpSocket;

// A minimal HTTP/1.1 server on 127.0.0.1 for the banner tests: one answer per path, every request target
// recorded as it arrived on the wire, and requests that can be held unanswered and released later.
class LocalHttpServer : public QObject
{
    Q_OBJECT
public:
    struct Response
    {
        int status = 200;
        QByteArray body;
        bool hang = false; // hold the request until releaseHanging()
        qint64 declaredLength = -1; // a Content-Length other than the body's, to cut a transfer short
    };

    LocalHttpServer();
    ~LocalHttpServer() override;

    // "http://127.0.0.1:<port>" followed by the path.
    QString url(const QString &path) const;
    QString hostAndPort() const;

    // Paths without a query; a path without an answer gets 404.
    void setResponse(const QByteArray &path, const Response &response);
    // Answers the held requests with the answers their paths have now.
    void releaseHanging();

    QList<QByteArray> targets() const { return m_targets; }

signals:
    void requestReceived(const QByteArray &target);

private:
    void readRequest(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const QByteArray &target);

    QTcpServer m_server;
    QHash<QByteArray, Response> m_responses;
    QList<QByteArray> m_targets;
    QList<QPair<QPointer<QTcpSocket>, QByteArray>> m_held;
};

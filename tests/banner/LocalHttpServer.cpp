#include "LocalHttpServer.h"

#include <QHostAddress>
#include <QTcpSocket>

LocalHttpServer::LocalHttpServer()
{
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

LocalHttpServer::~LocalHttpServer()
{
    for (const auto &held : std::as_const(m_held)) {
        if (held.first)
            held.first->abort();
    }
}

QString LocalHttpServer::url(const QString &path) const
{
    return QStringLiteral("http://") + hostAndPort() + path;
}

QString LocalHttpServer::hostAndPort() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_server.serverPort());
}

void LocalHttpServer::setResponse(const QByteArray &path, const Response &response)
{
    m_responses.insert(path, response);
}

void LocalHttpServer::releaseHanging()
{
    const auto held = std::exchange(m_held, {});
    for (const auto &[socket, target] : held) {
        if (socket)
            answer(socket, target);
    }
}

void LocalHttpServer::readRequest(QTcpSocket *socket)
{
    // Requests are GETs without a body: the head ends the request.
    QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    socket->setProperty("head", head);
    if (!head.contains("\r\n\r\n") || socket->property("seen").toBool())
        return;
    socket->setProperty("seen", true);
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    const QByteArray target = requestLine.value(1);
    m_targets.append(target);

    const QByteArray path = target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
    if (m_responses.value(path).hang)
        m_held.append({ socket, target });
    else
        answer(socket, target);
    emit requestReceived(target);
}

void LocalHttpServer::answer(QTcpSocket *socket, const QByteArray &target)
{
    const QByteArray path = target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
    Response response = m_responses.value(path, Response { 404, "not found" });
    const qint64 length = response.declaredLength >= 0 ? response.declaredLength : response.body.size();
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(response.status) + " Status\r\n";
    reply += "Content-Length: " + QByteArray::number(length) + "\r\n";
    reply += "Connection: close\r\n\r\n";
    reply += response.body;
    socket->write(reply);
    socket->flush();
    socket->disconnectFromHost();
}

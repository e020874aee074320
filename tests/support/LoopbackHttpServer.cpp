/*
 * Accepts connections on the event loop, gathers each socket's bytes in m_pending until a whole
 * request is there, passes it to the handler and writes the answer after the delay the handler
 * asked for. A socket in m_pending still has an incomplete request; once its request is taken, it
 * leaves the map and further input from it is ignored. Each connection therefore serves one
 * request.
 */
#include "LoopbackHttpServer.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace {

QString DecodeFormPart(QByteArray part)
{
    // Plus signs are replaced before percent-decoding, or a real plus sent as %2B would turn into
    // a space too: `a+b%2Bc` gives `a b+c`.
    part.replace('+', ' ');
    return QUrl::fromPercentEncoding(part);
}

QHash<QString, QString> DecodeForm(const QByteArray& body)
{
    QHash<QString, QString> form;
    for (const QByteArray& pair : body.split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype eq = pair.indexOf('=');
        // A repeated name keeps its last value, because insert replaces the earlier one.
        form.insert(DecodeFormPart(pair.left(eq)),
                    eq < 0 ? QString() : DecodeFormPart(pair.mid(eq + 1)));
    }
    return form;
}

QByteArray ReasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

} // namespace

LoopbackHttpServer::LoopbackHttpServer(Handler handler, QObject* parent)
    : QObject(parent), m_handler(std::move(handler)), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &LoopbackHttpServer::OnConnection);
}

LoopbackHttpServer::~LoopbackHttpServer() = default;

bool LoopbackHttpServer::Listen(quint16 port)
{
    if (!m_server->listen(QHostAddress::LocalHost, port))
        return false;
    // With port 0 the system picks a free port, so the actual number is read back for Port and
    // Url.
    m_port = m_server->serverPort();
    return true;
}

void LoopbackHttpServer::Close()
{
    m_server->close();
    // abort() can emit disconnected at once, and that slot removes the socket from m_pending;
    // keys() is a copy, so the loop is not disturbed.
    for (QTcpSocket* socket : m_pending.keys())
        socket->abort();
    m_pending.clear();
}

quint16 LoopbackHttpServer::Port() const
{
    return m_port;
}

QString LoopbackHttpServer::Url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

void LoopbackHttpServer::OnConnection()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        m_pending.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { OnReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_pending.remove(socket);
            socket->deleteLater();
        });
    }
}

void LoopbackHttpServer::OnReadable(QTcpSocket* socket)
{
    if (!m_pending.contains(socket))
        return;
    QByteArray& data = m_pending[socket];
    data += socket->readAll();
    const qsizetype headerEnd = data.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    const QList<QByteArray> lines = data.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    qsizetype contentLength = 0;
    for (const QByteArray& line : lines) {
        if (line.toLower().startsWith("content-length:"))
            contentLength = line.mid(15).trimmed().toLongLong();
    }
    // A request may come in several pieces, so an incomplete one waits for the next readyRead. The
    // 4 is the length of the blank line's "\r\n\r\n"; without a Content-Length header the request
    // ends there.
    if (data.size() < headerEnd + 4 + contentLength)
        return;

    HttpRequest request;
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    request.body = data.mid(headerEnd + 4, contentLength);
    request.form = DecodeForm(request.body);
    // `data` refers into the map and must not be used after this line; the request already holds
    // its own values.
    m_pending.remove(socket);
    requests.append(request);

    const HttpResponse response = m_handler(request);
    const QPointer<QTcpSocket> guarded(socket);
    // The client may hang up during the delay, which deletes the socket; the guard is then null
    // and the answer is dropped. With the server as context, the timer does nothing once the
    // server is destroyed.
    QTimer::singleShot(response.delayMs, this, [guarded, response] {
        if (!guarded)
            return;
        QTcpSocket* socket = guarded;
        socket->write("HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                      ReasonPhrase(response.status) + "\r\nContent-Type: " + response.contentType +
                      "\r\nContent-Length: " + QByteArray::number(response.body.size()) +
                      "\r\nConnection: close\r\n\r\n" + response.body);
        socket->disconnectFromHost();
    });
}

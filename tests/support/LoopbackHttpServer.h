#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <functional>

class QTcpServer;
class QTcpSocket;

struct HttpRequest {
    QByteArray method;
    QByteArray path;
    QByteArray body;
    QHash<QString, QString> form; // the decoded fields of a URL-encoded form body
};

struct HttpResponse {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "text/html; charset=utf-8";
    int delayMs = 0; // the answer is held back this long
};

// A small HTTP server on a free loopback port, run by a test on the test's own event loop.
// Every request is answered by the handler and recorded; the connection is then closed.
class LoopbackHttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    explicit LoopbackHttpServer(Handler handler, QObject* parent = nullptr);
    ~LoopbackHttpServer() override;

    // Listens on 127.0.0.1, on `port` or any free one; false when it cannot.
    bool Listen(quint16 port = 0);
    void Close();
    quint16 Port() const;
    QString Url(const QString& path) const;

    QList<HttpRequest> requests;

private:
    void OnConnection();
    void OnReadable(QTcpSocket* socket);

    Handler m_handler;
    QTcpServer* m_server;
    quint16 m_port = 0;
    QHash<QTcpSocket*, QByteArray> m_pending;
};

#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>

#include <optional>

/*
 * HTTP/1.1 to the router's UPnP service, one request per connection ("Connection: close"), as
 * the service expects: a GET for its description, a POST for each SOAP action. The answer is a
 * status line, header lines and a body framed by Content-Length, by chunks
 * (Transfer-Encoding: chunked) or by the end of the connection. Nothing else is spoken: no
 * redirect, proxy, compression or cookie, and no host but the one asked.
 */

// Where a request goes: an address of the router, a port and the path with its query.
struct HttpTarget
{
    QHostAddress address;
    quint16 port = 80;
    QByteArray path;
};

// The target that url names, resolved against base, when its host is the gateway's own address
// and it speaks plain HTTP; else none. A URL naming the gateway by a host name or by any
// other address (even a global one of an IPv6 router whose route names its link-local one:
// nothing in an answer tells the router's from a stranger's), or in another scheme, is not
// believed. The request goes to the gateway's address as the routing table gives it, so a
// link-local one keeps its interface.
[[nodiscard]] std::optional<HttpTarget>
targetOnGateway(const QByteArray &url, const QByteArray &base, const QHostAddress &gateway);

// True when the address is the gateway's, its zone aside.
[[nodiscard]] bool isGatewayAddress(const QHostAddress &address, const QHostAddress &gateway);

/**
 * One request to the router, bounded twice: at most maxBytes of answer are read, status line
 * and headers included, and the whole exchange ends within RequestMs, however slowly the
 * router trickles. finished() comes once, a pass of the event loop after the request ended or
 * later; deleting the object before then ends the request and leaves nothing behind.
 */
class RouterHttp : public QObject
{
    Q_OBJECT

public:
    static constexpr int RequestMs = 3000;

    struct Answer
    {
        // The HTTP status, or 0 when no whole answer came; error then says why.
        int status = 0;
        QByteArray body;
        QString error;
        // This machine's address on the connection, the one the router sees.
        QHostAddress localAddress;
    };

    RouterHttp(const HttpTarget &target, qsizetype maxBytes, QObject *parent = nullptr);
    ~RouterHttp() override;

    void get();
    // A SOAP action: soapAction is the service type, "#" and the action's name.
    void post(const QByteArray &soapAction, const QByteArray &body);

    // The deadline's handler; tests call it instead of waiting.
    void onDeadline();

signals:
    void finished(const RouterHttp::Answer &answer);

private:
    void send(const QByteArray &request);
    void onReadyRead();
    void onDisconnected();
    void onErrorOccurred(QAbstractSocket::SocketError error);
    // Reads what the buffer holds so far; true once the answer is whole.
    [[nodiscard]] bool parse();
    [[nodiscard]] bool parseHeaders(qsizetype end);
    [[nodiscard]] bool parseChunks();
    [[nodiscard]] QString tooLong() const;
    [[nodiscard]] static QString unreadableLength();
    void succeed();
    void fail(const QString &why);
    void finish(Answer answer);

    HttpTarget m_target;
    qsizetype m_maxBytes;
    QByteArray m_request;
    QTcpSocket m_socket{this};
    QTimer m_deadline{this};
    bool m_done = false;
    // What came so far, and where its body begins once the headers are read (-1 before).
    QByteArray m_received;
    qsizetype m_bodyStart = -1;
    int m_status = 0;
    // Content-Length, or -1 for a body that runs to the end of the connection.
    qsizetype m_length = -1;
    bool m_chunked = false;
    // Chunked: the body decoded so far, where the next chunk's size line (or, once its size
    // is known, its bytes) begins, and that size (-1 while its line is awaited).
    QByteArray m_body;
    qsizetype m_nextChunk = 0;
    qsizetype m_chunkSize = -1;
    // How far the line being waited for has been looked through.
    qsizetype m_scanned = 0;
};

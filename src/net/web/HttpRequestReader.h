#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// The head of one HTTP/1.x request as the web port reads it: the request line and the few
// headers the routes look at. Header values are kept as sent, blanks around them trimmed.
struct HttpRequest
{
    QByteArray method;
    // The target's path, without its query.
    QByteArray path;
    QByteArray host;
    std::optional<QByteArray> origin;
    // Upgrade names "websocket" and Connection names "upgrade".
    bool isWebSocketUpgrade = false;
};

/**
 * Reads a request head from bytes as they arrive, up to the blank line that ends it, and no
 * further: the bytes after it are not the reader's. It refuses what the web port does not serve
 * (a head past MaxHeadSize, a body, a malformed line) with the status to answer.
 */
class HttpRequestReader
{
public:
    static constexpr qsizetype MaxHeadSize = 8 * 1024;

    enum class Status { NeedMore, Complete, Refused };

    // Takes the next bytes of the connection; once Complete or Refused, takes no more.
    Status append(QByteArrayView bytes);
    [[nodiscard]] Status status() const { return m_status; }
    // Valid once Complete.
    [[nodiscard]] const HttpRequest &request() const { return m_request; }
    // The status code to answer with, once Refused: 400, 413 or 431.
    [[nodiscard]] int refusal() const { return m_refusal; }

private:
    Status refuse(int code);
    Status parse(QByteArrayView head);
    bool parseRequestLine(QByteArrayView line);
    bool parseHeader(QByteArrayView line);

    QByteArray m_head;
    Status m_status = Status::NeedMore;
    HttpRequest m_request;
    int m_refusal = 0;
    bool m_hasContentLength = false;
    bool m_hasBody = false;
    bool m_hasHost = false;
    bool m_upgradeWebSocket = false;
    bool m_connectionUpgrade = false;
};

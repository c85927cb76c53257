/*
 * Turns a request head into the bytes of a whole response, or into word that the connection
 * becomes a WebSocket. answerRequest checks the method first, then the socket path, whose upgrade
 * must pass isPageOrigin, and last looks for a page by its plain name among the program's
 * resources. Its replies are put together by response(), which adds the common headers; refusal()
 * uses it for a short text body that repeats the status. No state is kept between requests.
 */
#include "net/web/WebRoutes.h"

#include "net/web/HttpRequestReader.h"

#include <QFile>
#include <QHostAddress>

namespace {

constexpr QByteArrayView SocketPath = "/ws";

// On every response: the page runs its own scripts and styles only, talks to its own origin
// only, and cannot be framed.
constexpr QByteArrayView CommonHeaders =
        "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; "
        "img-src 'self' data:; connect-src 'self'; base-uri 'none'; form-action 'none'; "
        "frame-ancestors 'none'\r\n"
        "X-Content-Type-Options: nosniff\r\n"
        "Referrer-Policy: no-referrer\r\n"
        "Cache-Control: no-cache\r\n"
        "Connection: close\r\n";

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Content Too Large";
    case 426:
        return "Upgrade Required";
    case 431:
        return "Request Header Fields Too Large";
    // A status without a case above still gives a well-formed response, only with this general
    // phrase.
    default:
        return "Error";
    }
}

QByteArray response(int status, const QByteArray &extraHeaders, const QByteArray &contentType,
                    const QByteArray &body, bool withBody)
{
    // The length is that of the full body even when withBody is false, since a HEAD reply carries
    // the headers GET would get.
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status)
            + "\r\nContent-Type: " + contentType
            + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    bytes += CommonHeaders.toByteArray() + extraHeaders + "\r\n";
    if (withBody)
        bytes += body;
    return bytes;
}

QByteArray refusal(int status, const QByteArray &extraHeaders = {}, bool withBody = true)
{
    return response(status, extraHeaders, "text/plain; charset=utf-8",
                    QByteArray::number(status) + ' ' + reasonPhrase(status) + '\n', withBody);
}

QByteArray contentType(QByteArrayView name)
{
    if (name.endsWith(".html"))
        return "text/html; charset=utf-8";
    if (name.endsWith(".js"))
        return "text/javascript";
    if (name.endsWith(".css"))
        return "text/css";
    if (name.endsWith(".svg"))
        return "image/svg+xml";
    // An empty type makes answerRequest reply 404, so a resource with a new extension is not
    // served until it is listed here.
    return {};
}

// A resource file's name, or nothing where the path names none: one plain name, so that no
// path can climb out of the page's folder.
QByteArray pageName(QByteArrayView path)
{
    if (path == "/")
        return "index.html";
    // Drops the leading slash; the path must hold at least one character. A further slash fails
    // the check below, so "/a/b.js" names nothing.
    const QByteArrayView name = path.sliced(1);
    if (name.isEmpty() || name.startsWith('.'))
        return {};
    for (char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
              || c == '-' || c == '_'))
            return {};
    }
    return name.toByteArray();
}

} // namespace

bool isPageOrigin(const HttpRequest &request, quint16 webPort)
{
    const QByteArray &host = request.host;
    // The last colon, as an IPv6 address has its own: "[::1]:8080" splits into "[::1]" and "8080".
    // A Host without a port is refused.
    const qsizetype colon = host.lastIndexOf(':');
    if (colon < 0 || host.sliced(colon + 1) != QByteArray::number(webPort))
        return false;
    QByteArray address = host.first(colon);
    // An IPv6 address counts only in brackets; without them its end and the port could not be told
    // apart.
    if (address.startsWith('[') && address.endsWith(']'))
        address = address.sliced(1, address.size() - 2);
    else if (address.contains(':'))
        return false;
    // Only the literal forms an address is written in: QHostAddress also takes "1" or "0x7f.1".
    QHostAddress parsed;
    if (!parsed.setAddress(QString::fromLatin1(address)))
        return false;
    const bool isV6 = parsed.protocol() == QAbstractSocket::IPv6Protocol;
    // "127.1" fails on its dots and "0x7f.0.0.1" on its prefix, though QHostAddress may read both.
    if (!isV6 && (address.count('.') != 3 || address.contains("0x") || address.contains("0X")))
        return false;
    return request.origin && *request.origin == "http://" + host;
}

WebAnswer answerRequest(const HttpRequest &request, quint16 webPort)
{
    const bool isHead = request.method == "HEAD";
    if (request.method != "GET" && !isHead)
        return {false, 405, refusal(405, "Allow: GET, HEAD\r\n")};
    if (request.path == SocketPath) {
        if (!request.isWebSocketUpgrade || isHead)
            return {false, 426, refusal(426, "Upgrade: websocket\r\n", !isHead)};
        if (!isPageOrigin(request, webPort))
            return {false, 403, refusal(403)};
        // No bytes here: the WebSocket server writes the handshake reply itself.
        return {true, 101, {}};
    }
    const QByteArray name = pageName(request.path);
    QFile file(QStringLiteral(":/web/") + QString::fromLatin1(name));
    const QByteArray type = contentType(name);
    // The name is tested before the open, so a rejected path never reaches the resources.
    if (name.isEmpty() || type.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {false, 404, refusal(404, {}, !isHead)};
    return {false, 200, response(200, {}, type, file.readAll(), !isHead)};
}

QByteArray refusalResponse(int status)
{
    return refusal(status);
}

/*
 * Decides whether a URL leads to the gateway, then carries one HTTP exchange with it over a
 * socket. get() and post() build the whole request, send() starts the deadline and the connection,
 * and the request is written once connected. Incoming bytes gather in m_received, and parse()
 * resumes on them from stored positions at each read. Success, failure, deadline and disconnection
 * end in finish(), which lets only the first of them through. Since m_done and the parse positions
 * are never reset, an object serves a single request.
 */
#include "net/router/RouterHttp.h"

#include <QUrl>

// Compares as IPv4 when either side has an IPv4 form, which in Qt includes an IPv4-mapped IPv6
// address; a plain IPv6 address therefore never equals an IPv4 one. A null address matches
// nothing, not even another null one.
bool isGatewayAddress(const QHostAddress &address, const QHostAddress &gateway)
{
    bool isV4 = false, gatewayIsV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    const quint32 gatewayV4 = gateway.toIPv4Address(&gatewayIsV4);
    if (isV4 || gatewayIsV4)
        return isV4 && gatewayIsV4 && v4 == gatewayV4;
    if (address.protocol() != QAbstractSocket::IPv6Protocol
        || gateway.protocol() != QAbstractSocket::IPv6Protocol)
        return false;
    const Q_IPV6ADDR a = address.toIPv6Address(), b = gateway.toIPv6Address();
    return std::equal(std::begin(a.c), std::end(a.c), std::begin(b.c));
}

std::optional<HttpTarget> targetOnGateway(const QByteArray &url, const QByteArray &base,
                                          const QHostAddress &gateway)
{
    // An absolute url ignores base, so base may be empty; a relative url without a base ends up
    // with no scheme and is refused by the next test.
    const QUrl resolved = QUrl::fromEncoded(base, QUrl::StrictMode)
                                  .resolved(QUrl::fromEncoded(url, QUrl::StrictMode));
    if (!resolved.isValid() || resolved.scheme() != u"http")
        return std::nullopt;
    // The zone of a link-local address, if the URL gives one, is left out: the gateway's own
    // interface is the one that counts.
    if (!isGatewayAddress(QHostAddress(resolved.host().section(u'%', 0, 0)), gateway))
        return std::nullopt;
    HttpTarget target;
    target.address = gateway;
    target.port = quint16(resolved.port(80));
    target.path = resolved.path(QUrl::FullyEncoded).toLatin1();
    // The request line needs a path: a URL with only the query x=1 after its host becomes "/?x=1".
    if (target.path.isEmpty())
        target.path = "/";
    if (resolved.hasQuery())
        target.path += '?' + resolved.query(QUrl::FullyEncoded).toLatin1();
    return target;
}

namespace {

// The scope id names an interface of this machine and means nothing to the router, so it is
// cleared on a copy while the target keeps it for connecting. Brackets part the colons of an IPv6
// address from the port's, as in [fe80::1]:5000.
QByteArray hostHeader(const HttpTarget &target)
{
    QHostAddress address = target.address;
    address.setScopeId({});
    const QByteArray host = address.toString().toLatin1();
    return (address.protocol() == QAbstractSocket::IPv6Protocol ? '[' + host + ']' : host) + ':'
            + QByteArray::number(target.port);
}

} // namespace

RouterHttp::RouterHttp(const HttpTarget &target, qsizetype maxBytes, QObject *parent)
    : QObject(parent)
    , m_target(target)
    , m_maxBytes(maxBytes)
{
    m_deadline.setSingleShot(true);
    m_deadline.setInterval(RequestMs);
    connect(&m_deadline, &QTimer::timeout, this, &RouterHttp::onDeadline);
    // What Qt holds for us between two reads stays small whatever the router sends.
    m_socket.setReadBufferSize(64 * 1024);
    connect(&m_socket, &QTcpSocket::connected, this, [this] { m_socket.write(m_request); });
    connect(&m_socket, &QTcpSocket::readyRead, this, &RouterHttp::onReadyRead);
    connect(&m_socket, &QTcpSocket::disconnected, this, &RouterHttp::onDisconnected);
    connect(&m_socket, &QTcpSocket::errorOccurred, this, &RouterHttp::onErrorOccurred);
}

// The socket goes after the members its signals would touch: it is silenced first.
RouterHttp::~RouterHttp()
{
    m_socket.disconnect(this);
    m_socket.abort();
}

void RouterHttp::get()
{
    send("GET " + m_target.path + " HTTP/1.1\r\nHost: " + hostHeader(m_target)
         + "\r\nConnection: close\r\n\r\n");
}

void RouterHttp::post(const QByteArray &soapAction, const QByteArray &body)
{
    send("POST " + m_target.path + " HTTP/1.1\r\nHost: " + hostHeader(m_target)
         + "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nSOAPAction: \"" + soapAction
         + "\"\r\nContent-Length: " + QByteArray::number(body.size())
         + "\r\nConnection: close\r\n\r\n" + body);
}

// The request is kept because it can be written only when connected() fires. The deadline starts
// first, so the time spent connecting counts too.
void RouterHttp::send(const QByteArray &request)
{
    m_request = request;
    m_deadline.start();
    m_socket.connectToHost(m_target.address, m_target.port);
}

void RouterHttp::onDeadline()
{
    fail(QStringLiteral("no whole answer within %1 s").arg(RequestMs / 1000));
}

void RouterHttp::onReadyRead()
{
    if (m_done)
        return;
    // Asks for one byte past the limit, so that an overlong answer shows itself: with a limit of
    // 100 and 90 held it reads up to 11, of which 10 pass and 11 fail. What is kept never exceeds
    // the limit, so the count stays at least 1.
    const QByteArray more = m_socket.read(m_maxBytes - m_received.size() + 1);
    if (m_received.size() + more.size() > m_maxBytes) {
        fail(tooLong());
        return;
    }
    m_received += more;
    if (parse())
        succeed();
}

void RouterHttp::onDisconnected()
{
    // Bytes may still wait unread when the connection ends, and they can complete or spoil the
    // answer.
    onReadyRead();
    if (m_done)
        return;
    // With neither a length nor chunks, the close itself marks the end of the body. A counted or
    // chunked body still incomplete here was cut off.
    if (m_bodyStart >= 0 && m_length < 0 && !m_chunked) {
        m_body = m_received.mid(m_bodyStart);
        succeed();
        return;
    }
    fail(QStringLiteral("the connection ended before the answer was whole"));
}

void RouterHttp::onErrorOccurred(QAbstractSocket::SocketError error)
{
    // The end of the connection can be the end of the answer.
    if (error != QAbstractSocket::RemoteHostClosedError)
        fail(m_socket.errorString());
}

// Once the blank line after the headers is found, it calls itself to look at body bytes that came
// in the same read. Chunks take precedence over Content-Length; with neither it keeps returning
// false, and onDisconnected() settles the answer.
bool RouterHttp::parse()
{
    if (m_bodyStart < 0) {
        // Looks only at what came since the last look, so a trickle costs no more than a flood.
        for (qsizetype i = std::max<qsizetype>(m_scanned, 1); i < m_received.size(); ++i) {
            if (m_received.at(i) == '\n'
                && (m_received.at(i - 1) == '\n'
                    || (i >= 2 && m_received.at(i - 1) == '\r' && m_received.at(i - 2) == '\n')))
                return parseHeaders(i + 1) && parse();
        }
        // The next look starts at the first new byte but peers back up to two, so a blank line
        // split between reads is still found.
        m_scanned = m_received.size();
        return false;
    }
    if (m_chunked)
        return parseChunks();
    if (m_length >= 0 && m_received.size() - m_bodyStart >= m_length) {
        m_body = m_received.mid(m_bodyStart, m_length);
        return true;
    }
    return false;
}

// Here end is the index just past the blank line. False is returned only after fail(), so parse()
// goes no further. A repeated header replaces the earlier value.
bool RouterHttp::parseHeaders(qsizetype end)
{
    const QList<QByteArray> lines = m_received.left(end).split('\n');
    const QList<QByteArray> status = lines.first().trimmed().split(' ');
    bool isNumber = false;
    m_status = status.size() >= 2 && status.first().startsWith("HTTP/1.")
            ? status.at(1).toInt(&isNumber)
            : 0;
    if (!isNumber || m_status < 100 || m_status > 999) {
        fail(QStringLiteral("not an HTTP answer"));
        return false;
    }
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines.at(i).indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray name = lines.at(i).left(colon).trimmed().toLower();
        const QByteArray value = lines.at(i).mid(colon + 1).trimmed();
        if (name == "content-length") {
            bool ok = false;
            m_length = value.toLongLong(&ok);
            // A length over the limit is refused at once, without waiting for the bytes.
            if (!ok || m_length < 0 || m_length > m_maxBytes) {
                fail(ok ? tooLong() : unreadableLength());
                return false;
            }
        } else if (name == "transfer-encoding") {
            m_chunked = value.toLower().contains("chunked");
        }
    }
    m_bodyStart = end;
    m_nextChunk = end;
    m_scanned = end;
    return true;
}

// False means either that more bytes are needed or that fail() was called; the stored positions
// let the next call resume in mid-chunk. For "5\r\nhello\r\n0\r\n" at offset 0, the size line ends
// at 2, the data runs from 3 to 8 and the next size line starts at 10, where the 0 ends the body.
bool RouterHttp::parseChunks()
{
    // Each chunk: its size in hex (perhaps with ";extensions"), a line end, its bytes and a
    // line end; a size of 0 ends the body, and what trails it is not needed.
    forever {
        if (m_chunkSize < 0) {
            const qsizetype lineEnd = m_received.indexOf('\n', m_scanned);
            if (lineEnd < 0) {
                m_scanned = m_received.size();
                return false;
            }
            bool ok = false;
            m_chunkSize = m_received.mid(m_nextChunk, lineEnd - m_nextChunk)
                                  .split(';')
                                  .first()
                                  .trimmed()
                                  .toLongLong(&ok, 16);
            if (!ok || m_chunkSize < 0 || m_chunkSize > m_maxBytes) {
                fail(ok ? tooLong() : unreadableLength());
                return false;
            }
            if (m_chunkSize == 0)
                return true;
            m_nextChunk = lineEnd + 1;
        }
        // The chunk's bytes, then "\r\n" or "\n".
        const qsizetype dataEnd = m_nextChunk + m_chunkSize;
        const qsizetype next =
                dataEnd + (m_received.size() > dataEnd && m_received.at(dataEnd) == '\r' ? 2 : 1);
        if (m_received.size() < next)
            return false;
        if (m_received.at(next - 1) != '\n') {
            fail(unreadableLength());
            return false;
        }
        m_body += m_received.mid(m_nextChunk, m_chunkSize);
        m_nextChunk = next;
        m_scanned = next;
        m_chunkSize = -1;
    }
}

QString RouterHttp::tooLong() const
{
    return QStringLiteral("an answer longer than %1 bytes").arg(m_maxBytes);
}

QString RouterHttp::unreadableLength()
{
    return QStringLiteral("an answer of unreadable length");
}

void RouterHttp::succeed()
{
    Answer answer;
    answer.status = m_status;
    answer.body = m_body;
    finish(answer);
}

void RouterHttp::fail(const QString &why)
{
    Answer answer;
    answer.error = why;
    finish(answer);
}

// The flag is set before abort(), which can itself emit disconnected() and come back here through
// onDisconnected().
void RouterHttp::finish(Answer answer)
{
    if (m_done)
        return;
    m_done = true;
    // Must be read before abort(), which resets the socket's addresses.
    answer.localAddress = m_socket.localAddress();
    m_deadline.stop();
    m_socket.abort();
    // Queued, so a receiver may delete this object without pulling it from under the socket
    // handler still running; with this as context, the call is dropped if the object goes first.
    QMetaObject::invokeMethod(
            this, [this, answer] { emit finished(answer); }, Qt::QueuedConnection);
}

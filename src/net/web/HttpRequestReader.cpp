#include "net/web/HttpRequestReader.h"

#include <QByteArrayList>

namespace {

constexpr QByteArrayView HeadEnd = "\r\n\r\n";

bool isTokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (!isTokenChar(c))
            return false;
    }
    return true;
}

// Visible ASCII, blanks and tabs: what a header value may hold here. Bytes past ASCII are
// refused too; no header the routes read needs them.
bool isFieldValue(QByteArrayView text)
{
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte >= 0x7f)
            return false;
    }
    return true;
}

// Whether a comma-separated list names the token, in any case.
bool listHolds(QByteArrayView list, QByteArrayView token)
{
    for (const QByteArray &item : list.toByteArray().split(',')) {
        if (item.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

HttpRequestReader::Status HttpRequestReader::append(QByteArrayView bytes)
{
    if (m_status != Status::NeedMore)
        return m_status;
    // The end may straddle the bytes kept and the new ones; only that far back is searched again,
    // so a head that comes a byte at a time costs no more than one that comes at once.
    const qsizetype from = qMax<qsizetype>(0, m_head.size() - (HeadEnd.size() - 1));
    m_head.append(bytes.first(qMin(bytes.size(), MaxHeadSize + 1 - m_head.size())));
    const qsizetype end = m_head.indexOf(HeadEnd, from);
    if (end < 0 || end + HeadEnd.size() > MaxHeadSize)
        return m_head.size() > MaxHeadSize ? refuse(431) : m_status;
    m_status = parse(QByteArrayView(m_head).first(end + 2));
    m_head.clear();
    return m_status;
}

HttpRequestReader::Status HttpRequestReader::refuse(int code)
{
    m_refusal = code;
    m_head.clear();
    m_status = Status::Refused;
    return m_status;
}

HttpRequestReader::Status HttpRequestReader::parse(QByteArrayView head)
{
    // Every line ends in CRLF; a bare CR or LF inside one is refused, not taken as a line end, so
    // no two readers of the same bytes can see different headers.
    qsizetype start = 0;
    bool first = true;
    while (start < head.size()) {
        const qsizetype end = head.indexOf("\r\n", start);
        const QByteArrayView line = head.sliced(start, end - start);
        start = end + 2;
        if (line.contains('\r') || line.contains('\n'))
            return refuse(400);
        if (!(first ? parseRequestLine(line) : parseHeader(line)))
            return refuse(400);
        first = false;
    }
    if (!m_hasHost)
        return refuse(400);
    if (m_hasBody)
        return refuse(413);
    m_request.isWebSocketUpgrade = m_upgradeWebSocket && m_connectionUpgrade;
    return Status::Complete;
}

bool HttpRequestReader::parseRequestLine(QByteArrayView line)
{
    const QList<QByteArrayView> parts = [&] {
        QList<QByteArrayView> split;
        for (qsizetype from = 0;;) {
            const qsizetype blank = line.indexOf(' ', from);
            split.append(line.sliced(from, (blank < 0 ? line.size() : blank) - from));
            if (blank < 0)
                return split;
            from = blank + 1;
        }
    }();
    if (parts.size() != 3 || !isToken(parts[0]))
        return false;
    if (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0")
        return false;
    const QByteArrayView target = parts[1];
    if (!target.startsWith('/') || !isFieldValue(target) || target.contains('\t'))
        return false;
    m_request.method = parts[0].toByteArray();
    const qsizetype query = target.indexOf('?');
    m_request.path = (query < 0 ? target : target.first(query)).toByteArray();
    return true;
}

bool HttpRequestReader::parseHeader(QByteArrayView line)
{
    const qsizetype colon = line.indexOf(':');
    // A name with a blank before its colon, or a folded line, is refused as the standard asks.
    if (colon <= 0 || !isToken(line.first(colon)))
        return false;
    const QByteArrayView name = line.first(colon);
    const QByteArrayView value = line.sliced(colon + 1).trimmed();
    if (!isFieldValue(value))
        return false;
    const auto is = [&](QByteArrayView known) {
        return name.compare(known, Qt::CaseInsensitive) == 0;
    };
    if (is("Host")) {
        // Two hosts leave it open which one a check saw.
        if (m_hasHost)
            return false;
        m_hasHost = true;
        m_request.host = value.toByteArray();
    } else if (is("Origin")) {
        if (m_request.origin)
            return false;
        m_request.origin = value.toByteArray();
    } else if (is("Content-Length")) {
        if (m_hasContentLength || value.isEmpty())
            return false;
        m_hasContentLength = true;
        for (char c : value) {
            if (c < '0' || c > '9')
                return false;
            m_hasBody = m_hasBody || c != '0';
        }
    } else if (is("Transfer-Encoding")) {
        m_hasBody = true;
    } else if (is("Upgrade")) {
        m_upgradeWebSocket = m_upgradeWebSocket || listHolds(value, "websocket");
    } else if (is("Connection")) {
        m_connectionUpgrade = m_connectionUpgrade || listHolds(value, "upgrade");
    }
    return true;
}

#include "net/router/SsdpSearch.h"

#include "net/router/RouterHttp.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>

namespace {

constexpr quint16 SsdpPort = 1900;
// An answer is a few hundred bytes; what is longer is not one.
constexpr qint64 MaxDatagram = 2048;
// Read at most this many datagrams in one go, so a flood of them never holds up the window.
constexpr int DatagramsPerPass = 64;
constexpr qsizetype MostIgnoredShown = 4;

// The interface the gateway is reached on: a link-local one names it, a global one lies in a
// subnet of one of this machine's addresses.
QNetworkInterface interfaceTowards(const QHostAddress &gateway)
{
    if (!gateway.scopeId().isEmpty())
        return QNetworkInterface::interfaceFromName(gateway.scopeId());
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            if (entry.ip().protocol() == gateway.protocol()
                && gateway.isInSubnet(entry.ip(), entry.prefixLength()))
                return interface;
        }
    }
    return {};
}

} // namespace

QByteArray ssdpLocation(const QByteArray &datagram)
{
    const QList<QByteArray> lines = datagram.split('\n');
    if (!lines.first().startsWith("HTTP/1.1 200"))
        return {};
    for (const QByteArray &line : lines) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "location")
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

SsdpSearch::SsdpSearch(const QHostAddress &gateway, QObject *parent)
    : QObject(parent)
    , m_gateway(gateway)
{
    m_timer.setInterval(SearchMs);
    connect(&m_timer, &QTimer::timeout, this, &SsdpSearch::onTimeout);
    connect(&m_socket, &QUdpSocket::readyRead, this, &SsdpSearch::onReadyRead);
}

void SsdpSearch::start()
{
    const bool v6 = m_gateway.protocol() == QAbstractSocket::IPv6Protocol;
    if (m_socket.bind(v6 ? QHostAddress::AnyIPv6 : QHostAddress::AnyIPv4, 0)) {
        const QNetworkInterface interface = interfaceTowards(m_gateway);
        if (interface.isValid())
            m_socket.setMulticastInterface(interface);
        // Routers sit one hop away at most; a second lets a search through a LAN bridge.
        m_socket.setSocketOption(QAbstractSocket::MulticastTtlOption, 2);
    }
    m_timer.start();
    // A version 2 gateway first; a version 1 one answers the second search.
    search("urn:schemas-upnp-org:device:InternetGatewayDevice:2");
}

void SsdpSearch::search(const QByteArray &deviceType)
{
    ++m_searches;
    const bool v6 = m_gateway.protocol() == QAbstractSocket::IPv6Protocol;
    QHostAddress group(v6 ? QStringLiteral("ff02::c") : QStringLiteral("239.255.255.250"));
    if (v6)
        group.setScopeId(interfaceTowards(m_gateway).name());
    const QByteArray request = "M-SEARCH * HTTP/1.1\r\nHOST: "
            + QByteArray(v6 ? "[FF02::C]" : "239.255.255.250") + ":1900\r\nST: " + deviceType
            + "\r\nMAN: \"ssdp:discover\"\r\nMX: " + QByteArray::number(SearchMs / 1000)
            + "\r\n\r\n";
    m_socket.writeDatagram(request, group, SsdpPort);
}

void SsdpSearch::onReadyRead()
{
    for (int read = 0; read < DatagramsPerPass && !m_done && m_socket.hasPendingDatagrams();
         ++read) {
        const QNetworkDatagram datagram = m_socket.receiveDatagram(MaxDatagram);
        const QByteArray location = ssdpLocation(datagram.data());
        if (location.isEmpty())
            continue;
        // Only the gateway speaks for itself: another device that points at it could send the
        // search to another port or page of the router, or end it before the router answers.
        // An IPv6 router answers from its link-local address, which the route may not name, so
        // there the description's address is all there is to check.
        const bool fromGateway = m_gateway.protocol() == QAbstractSocket::IPv6Protocol
                || isGatewayAddress(datagram.senderAddress(), m_gateway);
        if (fromGateway && targetOnGateway(location, {}, m_gateway)) {
            m_done = true;
            m_timer.stop();
            m_socket.close();
            emit finished(location, m_ignored);
            return;
        }
        const QString sender = datagram.senderAddress().toString();
        if (!m_ignored.contains(sender) && m_ignored.size() < MostIgnoredShown)
            m_ignored.append(sender);
    }
}

void SsdpSearch::onTimeout()
{
    if (m_done)
        return;
    if (m_searches < 2) {
        search("urn:schemas-upnp-org:device:InternetGatewayDevice:1");
        return;
    }
    m_done = true;
    m_timer.stop();
    m_socket.close();
    emit finished({}, m_ignored);
}

#include "net/RouterAddresses.h"

#include <QFile>
#include <QList>
#include <QNetworkInterface>
#include <QUdpSocket>

#include <limits>

bool isPrivateOrShared(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (!isV4)
        return address.isNull() || address.isLoopback() || address.isLinkLocal()
                || address.isUniqueLocalUnicast() || address.isSiteLocal();
    const auto inNet = [v4](quint32 net, int bits) {
        return (v4 >> (32 - bits)) == (net >> (32 - bits));
    };
    return v4 == 0 || inNet(0x0A000000, 8) || inNet(0xAC100000, 12) || inNet(0xC0A80000, 16)
            || inNet(0x64400000, 10) || inNet(0x7F000000, 8) || inNet(0xA9FE0000, 16);
}

QHostAddress globalIPv6Address()
{
    QHostAddress temporary;
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        if (!interface.flags().testFlag(QNetworkInterface::IsUp)
            || interface.flags().testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            const QHostAddress address = entry.ip();
            // Global unicast is 2000::/3.
            if (address.protocol() != QAbstractSocket::IPv6Protocol
                || (address.toIPv6Address()[0] & 0xE0) != 0x20)
                continue;
            // A temporary address changes within the day; players need one that stays.
            if (!entry.isTemporary())
                return address;
            if (temporary.isNull())
                temporary = address;
        }
    }
    return temporary;
}

QHostAddress gatewayFromRoutes(const QByteArray &table,
                               QAbstractSocket::NetworkLayerProtocol family)
{
    const bool v6 = family == QAbstractSocket::IPv6Protocol;
    constexpr uint RouteViaGateway = 0x2;
    QHostAddress best;
    uint bestMetric = std::numeric_limits<uint>::max();
    for (const QByteArray &line : table.split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        bool ok = true;
        // IPv4: Iface Destination Gateway Flags RefCnt Use Metric Mask ...
        // IPv6: Destination PrefixLength Source SourceLength NextHop Metric RefCnt Use Flags Iface
        if (f.size() < (v6 ? 10 : 8))
            continue;
        const uint flags = f.at(v6 ? 8 : 3).toUInt(&ok, 16);
        const uint metric = f.at(v6 ? 5 : 6).toUInt(&ok, v6 ? 16 : 10);
        const bool isDefault = v6 ? f.at(0) == QByteArray(32, '0') && f.at(1) == "00"
                                  : f.at(1) == "00000000" && f.at(7) == "00000000";
        if (!ok || !isDefault || !(flags & RouteViaGateway) || metric >= bestMetric)
            continue;
        QHostAddress hop;
        if (v6) {
            const QByteArray bytes = QByteArray::fromHex(f.at(4));
            if (bytes.size() != 16)
                continue;
            hop.setAddress(reinterpret_cast<const quint8 *>(bytes.constData()));
            if (hop.isLinkLocal())
                hop.setScopeId(QString::fromLatin1(f.at(9)));
        } else {
            // The kernel prints the address as the machine's own word holds it: bytes reversed
            // on a little-endian machine, so read the digits back to front.
            const QByteArray bytes = QByteArray::fromHex(f.at(2));
            if (bytes.size() != 4)
                continue;
            const auto b = [&bytes](int i) { return quint32(quint8(bytes.at(i))); };
            hop.setAddress(QSysInfo::ByteOrder == QSysInfo::LittleEndian
                                   ? b(3) << 24 | b(2) << 16 | b(1) << 8 | b(0)
                                   : b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3));
        }
        if (hop.isNull())
            continue;
        best = hop;
        bestMetric = metric;
    }
    return best;
}

QHostAddress defaultGateway(QAbstractSocket::NetworkLayerProtocol family)
{
    QFile file(family == QAbstractSocket::IPv6Protocol ? QStringLiteral("/proc/net/ipv6_route")
                                                       : QStringLiteral("/proc/net/route"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A routing table is a few lines; a bound keeps a strange one from costing much.
    return gatewayFromRoutes(file.read(1024 * 1024), family);
}

QHostAddress lanAddress()
{
    const QHostAddress gateway = defaultGateway(QAbstractSocket::IPv4Protocol);
    if (!gateway.isNull()) {
        // Connecting a datagram socket sends nothing; it only makes the system pick a route.
        QUdpSocket probe;
        probe.connectToHost(gateway, 9);
        if (probe.state() == QAbstractSocket::ConnectedState
            && probe.localAddress().protocol() == QAbstractSocket::IPv4Protocol)
            return probe.localAddress();
    }
    for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
        if (!address.isLoopback() && address.protocol() == QAbstractSocket::IPv4Protocol)
            return address;
    }
    return {};
}

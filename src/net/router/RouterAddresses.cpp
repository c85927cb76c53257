#include "net/router/RouterAddresses.h"

#include <QFile>
#include <QList>
#include <QNetworkInterface>
#include <QUdpSocket>

#include <algorithm>
#include <iterator>
#include <limits>

namespace {

struct Ipv4Range
{
    quint32 network;
    int bits;
};

// The IPv4 ranges no player on the internet reaches: the special-purpose ones of the IANA
// registry that are not globally reachable, with multicast and the reserved 240/4 (which
// holds the broadcast address). An address a router reports in one of them is never shown.
// clang-format off
const Ipv4Range UnreachableIPv4[] = {
        {0x00000000, 8},  // 0.0.0.0/8, "this network"
        {0x0A000000, 8},  // 10.0.0.0/8, private
        {0x64400000, 10}, // 100.64.0.0/10, shared by a provider's carrier-grade NAT
        {0x7F000000, 8},  // 127.0.0.0/8, loopback
        {0xA9FE0000, 16}, // 169.254.0.0/16, link-local
        {0xAC100000, 12}, // 172.16.0.0/12, private
        {0xC0000000, 24}, // 192.0.0.0/24, protocol assignments, DS-Lite's 192.0.0.2 among them
        {0xC0000200, 24}, // 192.0.2.0/24, documentation
        {0xC0A80000, 16}, // 192.168.0.0/16, private
        {0xC6120000, 15}, // 198.18.0.0/15, benchmarking
        {0xC6336400, 24}, // 198.51.100.0/24, documentation
        {0xCB007100, 24}, // 203.0.113.0/24, documentation
        {0xE0000000, 4},  // 224.0.0.0/4, multicast
        {0xF0000000, 4},  // 240.0.0.0/4, reserved, and the broadcast address
};
// clang-format on

} // namespace

bool isPrivateOrShared(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (!isV4)
        return address.isNull() || address.isLoopback() || address.isLinkLocal()
                || address.isUniqueLocalUnicast() || address.isSiteLocal();
    return std::any_of(std::begin(UnreachableIPv4), std::end(UnreachableIPv4),
                       [v4](const Ipv4Range &range) {
                           return (v4 >> (32 - range.bits)) == (range.network >> (32 - range.bits));
                       });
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

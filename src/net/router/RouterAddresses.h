#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QHostAddress>

// Where the router is and what this machine's addresses mean to the players outside.

// True for an address that players on the internet cannot reach: none at all, private, shared
// by a provider's carrier-grade NAT (100.64.0.0/10), or of another special purpose (loopback,
// link-local, documentation, benchmarking, DS-Lite, multicast, reserved).
[[nodiscard]] bool isPrivateOrShared(const QHostAddress &address);

// This machine's global IPv6 address, a stable one before a temporary one, or a null address.
[[nodiscard]] QHostAddress globalIPv6Address();

// The next hop of the default route of that family, read from the system's routing table
// (an IPv6 link-local one carries its interface as scope), or a null address.
[[nodiscard]] QHostAddress defaultGateway(QAbstractSocket::NetworkLayerProtocol family);

// The same, from the text of /proc/net/route or /proc/net/ipv6_route; the lowest metric wins.
[[nodiscard]] QHostAddress gatewayFromRoutes(const QByteArray &table,
                                             QAbstractSocket::NetworkLayerProtocol family);

// This machine's IPv4 address on the router's network: the one it sends from towards the
// default gateway, or its first address that is not loopback.
[[nodiscard]] QHostAddress lanAddress();

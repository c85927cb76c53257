#pragma once

#include <QHostAddress>
#include <QString>

// The links the host gives browser players: one for players on its own network, and one for
// players on the internet while the router forwards the port. Either may be empty.
struct WebLinks
{
    QString local;
    QString internet;

    // The one its code shows: the players who scan it sit at the host's table, on its network.
    [[nodiscard]] QString forCode() const { return local.isEmpty() ? internet : local; }
};

// "http://ADDRESS:PORT/", an IPv6 address in brackets; empty for a null address.
[[nodiscard]] QString webLink(const QHostAddress &address, quint16 port);

// lan is this machine's address on its network, publicAddress the router's public address as
// the port mapping gives it (empty while the port is not open there). A public address that is
// not an address, or is this machine's own, gives no second link.
[[nodiscard]] WebLinks webLinks(const QHostAddress &lan, const QString &publicAddress,
                                quint16 port);

#pragma once

#include "net/router/UpnpRequests.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QObject>

#include <functional>

class SsdpSearch;

/**
 * Which device is the gateway, and which services it offers: an SSDP search on the link
 * towards the default gateway of one family, the description of the device that answered from
 * the gateway's own address, its WAN connection and IPv6 firewall services, and which of its
 * WAN connections is up. A device elsewhere on the LAN that answers as an IGD is never sent a
 * request (SsdpSearch, targetOnGateway). Its requests go through the gateway's own, so one is
 * on its way at a time.
 */
class UpnpDiscovery : public QObject
{
    Q_OBJECT

public:
    enum class Found { NotLooked, Nothing, Connected, NotConnected, NotGateway };

    UpnpDiscovery(QAbstractSocket::NetworkLayerProtocol family, UpnpRequests &requests,
                  QObject *parent = nullptr);

    // Forgets what was found and looks anew; then runs once the look has ended, unless it was
    // stopped first.
    void discover(std::function<void()> then);
    // Ends a search under way; a look given up halfway leaves nothing found.
    void stop();

    [[nodiscard]] Found found() const { return m_found; }
    // Why nothing usable was found.
    [[nodiscard]] QString why() const { return m_why; }
    [[nodiscard]] const UpnpService &wan() const { return m_wan; }
    [[nodiscard]] const UpnpService &firewall() const { return m_firewall; }
    // This machine's address towards the gateway.
    [[nodiscard]] QHostAddress lanAddress() const { return m_lanAddress; }
    [[nodiscard]] bool isVersion2() const;

    // The gateway as details name it, and a call of its that failed.
    [[nodiscard]] QString where() const;
    [[nodiscard]] QString failed(const QByteArray &action, const SoapReply &reply) const;

private:
    void onSearched(const QByteArray &location, const QStringList &ignored,
                    std::function<void()> then);
    void onDescription(const QByteArray &location, const RouterHttp::Answer &answer,
                       std::function<void()> then);
    void checkConnected(bool second, std::function<void()> then);

    const QAbstractSocket::NetworkLayerProtocol m_family;
    UpnpRequests &m_requests;
    SsdpSearch *m_search = nullptr;

    // What the last look found.
    Found m_found = Found::NotLooked;
    QHostAddress m_router;
    UpnpService m_wan;
    UpnpService m_secondWan;
    UpnpService m_firewall;
    QHostAddress m_lanAddress;
    QString m_why;
};

#pragma once

#include "net/router/MappingProtocol.h"
#include "net/router/UpnpGateway.h"

// A port mapping (IPv4) or a pinhole (IPv6) through the router's UPnP IGD, on a gateway
// found over the same family.
class UpnpClient : public MappingProtocol
{
    Q_OBJECT

public:
    UpnpClient(UpnpGateway &gateway, QObject *parent = nullptr);

    [[nodiscard]] QString name() const override;
    void prepare() override;
    void map(const MappingRequest &request) override;
    void renew() override;
    void unmap() override;
    void abandon() override;

private:
    [[nodiscard]] UpnpJob job(UpnpJob::Kind kind) const;
    void ask(UpnpJob::Kind kind);

    UpnpGateway &m_gateway;
    const bool m_pinhole;
    MappingRequest m_request;
    quint16 m_externalPort = 0;
    QString m_pinholeId;
    // The router's IPv6 firewall was off: no pinhole was opened.
    bool m_unguarded = false;
};

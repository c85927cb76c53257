#pragma once

#include "net/MappingProtocol.h"

#include <QHash>
#include <QPointer>

#include <functional>
#include <memory>

class QThread;
class UpnpWorker;

// One call to the router's UPnP IGD, and what came of it.
struct UpnpJob
{
    enum class Kind {
        Discover,
        AddPort,
        RenewPort,
        DeletePort,
        AddPinhole,
        RenewPinhole,
        DeletePinhole
    };

    Kind kind = Kind::Discover;
    quint16 port = 0;
    quint32 lifetime = 0;
    QString internalAddress;
    // The router's name for a pinhole, from AddPinhole.
    QString pinholeId;
};

struct UpnpResult
{
    MappingAnswer answer;
    QString pinholeId;
};

/**
 * The router's UPnP Internet Gateway Device, versions 1 and 2, through libminiupnpc, found and
 * spoken to over IPv4 or IPv6: a router lets a machine open a pinhole for an IPv6 address only
 * when it asks from that address. The calls block (discovery waits DiscoveryMs for answers,
 * every SOAP call waits on the router), so they run one after another on a thread of their own,
 * and each result comes back to the caller's thread through a queued signal.
 */
class UpnpGateway : public QObject
{
    Q_OBJECT

public:
    static constexpr int DiscoveryMs = 1000;

    explicit UpnpGateway(QAbstractSocket::NetworkLayerProtocol family, QObject *parent = nullptr);
    ~UpnpGateway() override;

    // Runs the job after those before it; done runs on this thread, unless context is gone.
    void submit(const UpnpJob &job, QObject *context,
                std::function<void(const UpnpResult &)> done = {});

    [[nodiscard]] bool isIPv6() const { return m_ipv6; }

private:
    void onFinished(quint64 id, const UpnpResult &result);

    const bool m_ipv6;
    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<UpnpWorker> m_worker;
    struct Waiting
    {
        QPointer<QObject> context;
        std::function<void(const UpnpResult &)> done;
    };
    QHash<quint64, Waiting> m_waiting;
    quint64 m_nextId = 0;
};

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
    // Answers to requests made before the last abandon() are not passed on.
    quint64 m_generation = 0;
};

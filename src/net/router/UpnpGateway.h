#pragma once

#include "net/router/MappingProtocol.h"
#include "net/router/UpnpDiscovery.h"
#include "net/router/UpnpRequests.h"

#include <QPointer>

#include <deque>
#include <functional>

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

    [[nodiscard]] static bool isRemoval(Kind kind)
    {
        return kind == Kind::DeletePort || kind == Kind::DeletePinhole;
    }

    Kind kind = Kind::Discover;
    quint16 port = 0;
    quint32 lifetime = 0;
    QString internalAddress;
    // The router's name for a pinhole, from AddPinhole.
    QString pinholeId;
    // No pinhole was opened: the router's IPv6 firewall was off.
    bool unguarded = false;
};

struct UpnpResult
{
    MappingAnswer answer;
    QString pinholeId;
    // A removal the router confirmed: it holds the mapping no more.
    bool removed = false;
    // Mapped with no pinhole, the router's IPv6 firewall being off.
    bool unguarded = false;
};

/**
 * The router's UPnP Internet Gateway Device, versions 1 and 2, found and spoken to over IPv4
 * or IPv6: a router lets a machine open a pinhole for an IPv6 address only when it asks from
 * that address. Only the default gateway of that family is believed (UpnpDiscovery finds it,
 * and which services it offers): a device elsewhere on the LAN that answers as an IGD is never
 * sent a request. Everything runs on the caller's thread, driven by its sockets and timers,
 * and each read from the router is bounded in size and time (RouterHttp), so nothing ever
 * waits for the router and ending the program leaves nothing running.
 *
 * Jobs run one after another, in the order they were submitted, so a request never overtakes
 * one made before it.
 */
class UpnpGateway : public QObject
{
    Q_OBJECT

public:
    explicit UpnpGateway(QAbstractSocket::NetworkLayerProtocol family, QObject *parent = nullptr);
    ~UpnpGateway() override;

    // Runs the job after those before it; done runs unless context is gone or gave it up.
    void submit(const UpnpJob &job, QObject *context,
                std::function<void(const UpnpResult &)> done = {});
    // Gives up context's jobs. What has not reached the router yet is dropped; a request on
    // its way is seen through, its answer unreported, and a mapping it grants is removed at
    // once, before any later job. True when such a grant may still come: settled then runs,
    // with the detail of what was done, once the router has answered for it.
    [[nodiscard]] bool abandon(const QObject *context,
                               std::function<void(const QString &)> settled);

    [[nodiscard]] bool isIPv6() const { return m_ipv6; }

private:
    struct Queued
    {
        UpnpJob job;
        const QObject *owner = nullptr;
        QPointer<QObject> context;
        std::function<void(const UpnpResult &)> done;
        bool abandoned = false;
        std::function<void(const QString &)> settled;
    };

    void runNext();
    void perform(const UpnpJob &job);
    void finish(const UpnpResult &result);
    void finish(MappingAnswer::Outcome outcome, const QString &detail);
    [[nodiscard]] bool isAbandoned() const { return m_queue.front().abandoned; }
    void stopRequests();

    // As UpnpRequests::call(), but a call the router did not answer ends the job as
    // unanswered.
    void callAnswered(const UpnpService &service, const QByteArray &action,
                      const SoapArguments &arguments, UpnpRequests::Then then);
    void addPort(const UpnpJob &job);
    void addMapping(const UpnpJob &job, const QHostAddress &publicAddress, quint32 lifetime);
    void askLease(MappingAnswer answer, const QByteArray &action);
    void deletePort(quint16 port);
    void takeBackIfOurs(quint16 port);
    void addPinhole(const UpnpJob &job);
    void renewPinhole(const UpnpJob &job);
    void deletePinhole(const QString &id);

    // Ends a removal with the router's answer to it.
    void finishRemoval(const QByteArray &action, const SoapReply &reply);

    const bool m_ipv6;
    std::deque<Queued> m_queue;
    // The front job is under way.
    bool m_running = false;
    // The request on its way may grant a mapping.
    bool m_granting = false;
    // The discovery's requests go through these too, so one is on its way at a time.
    UpnpRequests m_requests;
    // What the last look found.
    UpnpDiscovery m_discovery;
};

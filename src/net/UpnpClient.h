#pragma once

#include "net/MappingProtocol.h"
#include "net/RouterHttp.h"
#include "net/UpnpSoap.h"

#include <QPointer>

#include <deque>
#include <functional>
#include <optional>

class SsdpSearch;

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
 * The router's UPnP Internet Gateway Device, versions 1 and 2, found and spoken to over IPv4
 * or IPv6: a router lets a machine open a pinhole for an IPv6 address only when it asks from
 * that address. Only the default gateway of that family is believed (SsdpSearch,
 * targetOnGateway): a device elsewhere on the LAN that answers as an IGD is never sent a
 * request. Everything runs on the caller's thread, driven by its sockets and timers, and each
 * read from the router is bounded in size and time (RouterHttp), so nothing ever waits for
 * the router and ending the program leaves nothing running.
 *
 * Jobs run one after another, in the order they were submitted, so a request never overtakes
 * one made before it.
 */
class UpnpGateway : public QObject
{
    Q_OBJECT

public:
    // The most read from the router: its description, and one SOAP answer (a few hundred
    // bytes from a real router, a few kilobytes for a description).
    static constexpr qsizetype MaxDescriptionBytes = 256 * 1024;
    static constexpr qsizetype MaxAnswerBytes = 64 * 1024;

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
    enum class Found { NotLooked, Nothing, Connected, NotConnected, NotGateway };
    struct Service
    {
        QByteArray type;
        std::optional<HttpTarget> control;
    };
    struct Queued
    {
        UpnpJob job;
        const QObject *owner = nullptr;
        QPointer<QObject> context;
        std::function<void(const UpnpResult &)> done;
        bool abandoned = false;
        std::function<void(const QString &)> settled;
    };
    using Then = std::function<void(const SoapReply &)>;

    void runNext();
    void perform(const UpnpJob &job);
    void finish(const UpnpResult &result);
    void finish(MappingAnswer::Outcome outcome, const QString &detail);
    [[nodiscard]] bool isAbandoned() const { return m_queue.front().abandoned; }
    void stopRequests();

    void discover(std::function<void()> then);
    void onSearched(const QByteArray &location, const QStringList &ignored,
                    std::function<void()> then);
    void onDescription(const QByteArray &location, const RouterHttp::Answer &answer,
                       std::function<void()> then);
    void checkConnected(bool second, std::function<void()> then);

    void fetch(const HttpTarget &target, qsizetype maxBytes, const QByteArray &soapAction,
               const QByteArray &body, std::function<void(const RouterHttp::Answer &)> then);
    void call(const Service &service, const QByteArray &action, const SoapArguments &arguments,
              Then then);
    // As call(), but a call the router did not answer ends the job as unanswered.
    void callAnswered(const Service &service, const QByteArray &action,
                      const SoapArguments &arguments, Then then);
    void addPort(const UpnpJob &job);
    void addMapping(const UpnpJob &job, const QHostAddress &publicAddress, quint32 lifetime);
    void askLease(MappingAnswer answer, const QByteArray &action);
    void deletePort(quint16 port);
    void takeBackIfOurs(quint16 port);
    void addPinhole(const UpnpJob &job);
    void renewPinhole(const UpnpJob &job);
    void deletePinhole(const QString &id);

    [[nodiscard]] bool isVersion2() const;
    [[nodiscard]] QString where() const;
    [[nodiscard]] QString failed(const QByteArray &action, const SoapReply &reply) const;
    [[nodiscard]] QString removed(const QByteArray &action, const SoapReply &reply) const;

    const bool m_ipv6;
    std::deque<Queued> m_queue;
    // The front job is under way.
    bool m_running = false;
    // The request on its way may grant a mapping.
    bool m_granting = false;
    SsdpSearch *m_search = nullptr;
    RouterHttp *m_http = nullptr;

    // What the last look found: the gateway, its WAN connection and IPv6 firewall services,
    // this machine's address towards it, and why nothing usable was found.
    Found m_found = Found::NotLooked;
    QHostAddress m_router;
    Service m_wan;
    Service m_secondWan;
    Service m_firewall;
    QHostAddress m_lanAddress;
    QString m_why;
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
};

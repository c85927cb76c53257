#pragma once

#include "net/router/MappingProtocol.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

// The protocols to ask, in order, and where this machine's own addresses come from.
struct RouterProtocols
{
    QList<MappingProtocol *> ipv4;
    QList<MappingProtocol *> ipv6;
    // Looked up at each attempt: this machine's global IPv6 address, or a null one.
    std::function<QHostAddress()> globalIPv6;
    // This machine's address on the router's network, for forwarding by hand.
    std::function<QString()> lanAddress;
};

/**
 * Opens the host's port on the home router when the user asks, and closes it again.
 *
 * An attempt asks each IPv4 protocol in turn (PCP, NAT-PMP, UPnP IGD) until one maps the port,
 * then, where this machine has a global IPv6 address, each IPv6 one (PCP, UPnP IGD) for a
 * pinhole. A router that says the port is another machine's, or that has no public address,
 * ends the search: no other protocol would change that. The whole attempt ends within AttemptMs.
 * A mapping that comes on another port, or on a private or shared address, is of no use to the
 * players and is removed at once.
 *
 * The mapping carries a lease of LeaseSeconds, renewed at half of what the router granted; a
 * renewal that fails is tried again at half the time left, until the lease has lapsed, when
 * what is left of it is removed. A lease shorter than MinimumLeaseSeconds could not be renewed
 * in time: such a grant is removed at once and counts as a refusal. close() removes every
 * mapping, waits for the router to answer for any grant given up on while it was on its way (a
 * protocol settling), and reports closed() within CloseMs, answered or not; with nothing to
 * remove or wait for, at once. Nothing is sent to the router before open().
 */
class PortMapping : public QObject
{
    Q_OBJECT

public:
    enum class State { Closed, Opening, Open, Closing };
    using Factory = std::function<RouterProtocols(QObject *parent)>;

    static constexpr int AttemptMs = 10000;
    static constexpr int CloseMs = 3000;
    static constexpr quint32 LeaseSeconds = 3600;
    // A renewal retry closer than this to the lease's end would come too late.
    static constexpr quint32 ShortestRetrySeconds = 15;
    static constexpr quint32 MinimumLeaseSeconds = 2 * ShortestRetrySeconds;

    // The real protocols: PCP, NAT-PMP and UPnP IGD.
    explicit PortMapping(quint16 port, QObject *parent = nullptr);
    PortMapping(quint16 port, Factory factory, QObject *parent = nullptr);
    ~PortMapping() override;

    // Tests ask fakes instead; only before the first open().
    void setFactory(Factory factory) { m_factory = std::move(factory); }
    // The port to map, for a host that listens on another than the one it was made with; only
    // while closed.
    void setPort(quint16 port) { m_port = port; }

    void open();
    void close();

    [[nodiscard]] State state() const { return m_state; }
    [[nodiscard]] quint16 port() const { return m_port; }
    // What the window shows: the result in plain words, the addresses to give players (empty
    // when there is none), and the technical detail, one line per answer.
    [[nodiscard]] QString statusText() const { return m_status; }
    [[nodiscard]] QString publicAddress() const;
    [[nodiscard]] QString publicIPv6Address() const;
    [[nodiscard]] QString detailText() const { return m_details.join(u'\n'); }
    [[nodiscard]] std::optional<std::chrono::seconds> nextRenewal() const;

    // The timers' handlers; tests call them instead of waiting.
    void onAttemptDeadline();
    void onRenewalDue();
    void onCloseDeadline();

signals:
    void changed();
    // close() has done all it can; also emitted when there was nothing to close.
    void closed();

private:
    enum class Family { IPv4, IPv6 };
    struct Mapping
    {
        MappingProtocol *protocol = nullptr;
        QHostAddress address;
        quint32 lifetime = 0;
    };
    struct Phase
    {
        QList<MappingProtocol *> protocols;
        qsizetype next = 0;
        std::optional<Mapping> mapping;
        // The most telling refusal so far, while nothing is mapped.
        MappingAnswer::Outcome failure = MappingAnswer::Outcome::NoAnswer;
        bool done = false;
    };

    void tryNext();
    void onAnswered(MappingProtocol *protocol, const MappingAnswer &answer);
    void onAttemptAnswer(MappingProtocol *protocol, const MappingAnswer &answer);
    void onRenewalAnswer(MappingProtocol *protocol, const MappingAnswer &answer);
    void onUnmapped(MappingProtocol *protocol, const QString &detail);
    void onSettled(MappingProtocol *protocol, const QString &detail);
    void finishAttempt();
    [[nodiscard]] quint32 shortestLease() const;
    // Renews at half the lease left, or, too close to its end, removes it and reports it lapsed.
    void scheduleRenewal();
    void finishClose(const QString &status);
    [[nodiscard]] Phase &current() { return m_family == Family::IPv4 ? m_ipv4 : m_ipv6; }
    [[nodiscard]] MappingRequest request() const;
    [[nodiscard]] QList<MappingProtocol *> mappedProtocols() const;
    [[nodiscard]] QString failureText(MappingAnswer::Outcome outcome) const;
    void setStatus(State state, const QString &status);

    quint16 m_port;
    Factory m_factory;
    RouterProtocols m_protocols;
    bool m_created = false;
    State m_state = State::Closed;
    Family m_family = Family::IPv4;
    Phase m_ipv4;
    Phase m_ipv6;
    QHostAddress m_ipv6Address;
    MappingProtocol *m_asked = nullptr;
    QList<MappingProtocol *> m_renewing;
    bool m_renewalFailed = false;
    // Seconds of the shortest lease left at the last renewal, and until the next one.
    quint32 m_leaseLeft = 0;
    quint32 m_renewalInterval = 0;
    QList<MappingProtocol *> m_unmapping;
    QList<MappingProtocol *> m_settling;
    QString m_status;
    QStringList m_details;
    // Children, so a test finds them by name.
    QTimer m_attemptDeadline{this};
    QTimer m_renewal{this};
    QTimer m_closeDeadline{this};
};

// The real protocols, for the mapping created with parent.
[[nodiscard]] RouterProtocols realRouterProtocols(QObject *parent);

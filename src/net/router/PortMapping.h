#pragma once

#include "net/router/MappingProtocol.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <deque>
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
 * Opens the host's ports on the home router when the user asks, and closes them again: the
 * table's port, and beside it the ports setPorts() adds (the web port while the host serves
 * browsers), with one open() and one close().
 *
 * An attempt asks each IPv4 protocol in turn (PCP, NAT-PMP, UPnP IGD) until one maps the port,
 * then, where this machine has a global IPv6 address, each IPv6 one (PCP, UPnP IGD) for a
 * pinhole. A router that says the port is another machine's, or that has no public address,
 * ends the search: no other protocol would change that. The whole attempt ends within AttemptMs.
 * A mapping that comes on another port, or on a private or shared address, is of no use to the
 * players and is removed at once. A protocol holds one request: while the router has yet to
 * answer for a removal of its own, or for a request it gave up on, it is asked nothing new;
 * what waits for that is asked once the router has answered, or not at all once the attempt is
 * over.
 *
 * The mapping carries a lease of LeaseSeconds, renewed at half of what the router granted; a
 * renewal that fails is tried again at half the time left, until the lease has lapsed, when
 * what is left of it is removed. A lease shorter than MinimumLeaseSeconds could not be renewed
 * in time: such a grant is removed at once and counts as a refusal. close() removes every
 * mapping, waits for the router to answer for any grant given up on while it was on its way (a
 * protocol settling) and for every removal still out (a grant of no use or a lapsed lease
 * among them), and reports closed() within CloseMs, answered or not; with nothing to remove or
 * wait for, at once. A port is said to be closed only when the router confirmed each removal;
 * one it left unanswered or refused is named as still open. Nothing is sent to the router
 * before open().
 *
 * The search is the table's port's. Each port beside it has protocols of its own (one protocol
 * holds one mapping) and is asked, once the table's port is mapped, of the protocol that holds
 * that one, for IPv4 and, where the table's port has a pinhole, for IPv6; its answer is judged
 * as the table's port's is, and only its own protocol's answer counts for it. The attempt is
 * Open once every port has been answered, within the same AttemptMs; a port the router refuses
 * is named in the status, and the others stay open. Leases are renewed together, close()
 * removes every port's mappings within the same CloseMs, and with one port every text is as it
 * was.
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

    /**
     * The ports to map, the table's first. While Closed they are those of the next open().
     * While Opening or Open the table's port stays: a port added is asked as soon as the
     * table's port is mapped, of the protocol that holds it; a port removed is withdrawn at
     * once (its request given up on, its mapping removed), and close() waits for that as for
     * the rest; a port added again while its removal is under way is asked once the router has
     * answered for the removal. While Closing the set is kept for the next open(). False, with
     * nothing changed, for an empty set, a port 0, a port given twice, or another table's port
     * while not Closed.
     */
    bool setPorts(const QList<quint16> &ports);

    void open();
    void close();

    [[nodiscard]] State state() const { return m_state; }
    // The table's port.
    [[nodiscard]] quint16 port() const { return m_port; }
    [[nodiscard]] QList<quint16> ports() const;
    // What the window shows: the result in plain words, the addresses to give players (empty
    // when there is none), and the technical detail, one line per answer.
    [[nodiscard]] QString statusText() const { return m_status; }
    // Where players on the internet reach a port (the table's when none is given): empty while
    // the router does not forward it.
    [[nodiscard]] QString publicAddress() const { return publicAddress(m_port); }
    [[nodiscard]] QString publicAddress(quint16 port) const;
    [[nodiscard]] QString publicIPv6Address() const { return publicIPv6Address(m_port); }
    [[nodiscard]] QString publicIPv6Address(quint16 port) const;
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
        quint16 port = 0;
        QHostAddress address;
        quint32 lifetime = 0;
    };
    // A port beside the table's, in one family: the request out for it, what the router
    // holds, and why it holds nothing.
    struct Side
    {
        MappingProtocol *asked = nullptr;
        std::optional<Mapping> mapping;
        MappingAnswer::Outcome refusal = MappingAnswer::Outcome::NoAnswer;
    };
    struct Follower
    {
        quint16 port = 0;
        bool created = false;
        RouterProtocols protocols;
        Side ipv4;
        Side ipv6;
    };
    // A removal close() waited for that ended without the router saying the mapping is gone.
    struct Unremoved
    {
        Mapping mapping;
        MappingRemoval::Outcome outcome = MappingRemoval::Outcome::NoAnswer;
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

    void connectProtocols(const RouterProtocols &protocols);
    void tryNext();
    // The table's port's search is over; false when it mapped nothing, which ends the attempt.
    bool endSearch();
    // Asks each of these ports of the protocols that hold the table's port.
    void askFollowers(QList<quint16> ports);
    void askFollower(Follower &follower);
    // The router has yet to answer this protocol for a removal, or for a request given up on.
    [[nodiscard]] bool isRemoving(const MappingProtocol *protocol) const;
    // Sends the request now, or once the protocol is no longer removing.
    void ask(MappingProtocol *protocol, quint16 port, Family family);
    // The protocol is no longer removing: the request that waited for that goes now.
    void resume(MappingProtocol *protocol);
    // Gives a request up; one that waits for a removal was never sent.
    void giveUp(MappingProtocol *protocol);
    // The port beside the table's that the protocol is asked for, and in which family.
    [[nodiscard]] Follower *askingFollower(const MappingProtocol *protocol, Family &family);
    void finishAttemptOnceAnswered();
    // Gives a port up: its requests abandoned, its mappings being removed.
    void withdraw(Follower &follower);
    // Abandons every request out for a port beside the table's, noting why unless empty.
    void abandonFollowers(const QString &why);
    // A line of the details, for that port and family.
    [[nodiscard]] QString detailFor(quint16 port, Family family, const QString &detail) const;
    void onAnswered(MappingProtocol *protocol, const MappingAnswer &answer);
    // What an answer that maps comes to for that port: a mapping that is of no use to the
    // players is given back at once, a removal like any other, and counts as a refusal.
    [[nodiscard]] MappingAnswer::Outcome judge(MappingProtocol *protocol, quint16 port,
                                               Family family, const MappingAnswer &answer,
                                               QString &detail);
    void onAttemptAnswer(MappingProtocol *protocol, const MappingAnswer &answer);
    void onFollowerAnswer(Follower &follower, Family family, const MappingAnswer &answer);
    void onRenewalAnswer(MappingProtocol *protocol, const MappingAnswer &answer);
    // Every renewal of the round is answered.
    void endRenewal();
    void onUnmapped(MappingProtocol *protocol, const MappingRemoval &removal);
    void onSettled(MappingProtocol *protocol, const QString &detail);
    [[nodiscard]] quint32 shortestLease() const;
    // Renews at half the lease left, or, too close to its end, removes it and reports it lapsed.
    void scheduleRenewal();
    void finishClose(const QString &status);
    // Closed, or which ports the router may still forward, and why.
    [[nodiscard]] QString closeStatus() const;
    [[nodiscard]] Phase &current() { return m_family == Family::IPv4 ? m_ipv4 : m_ipv6; }
    [[nodiscard]] MappingRequest request(quint16 port, Family family) const;
    // Every mapping held, the table's port's first.
    [[nodiscard]] QList<Mapping *> heldMappings();
    [[nodiscard]] QList<const Mapping *> heldMappings() const;
    [[nodiscard]] const Mapping *held(quint16 port, Family family) const;
    void dropMappings();
    [[nodiscard]] QList<MappingProtocol *> mappedProtocols() const;
    // The port a protocol asks for.
    [[nodiscard]] quint16 portOf(const MappingProtocol *protocol) const;
    // Those ports, each once, in the set's order, any no longer in it last.
    [[nodiscard]] QList<quint16> inSetOrder(const QList<quint16> &some) const;
    [[nodiscard]] Follower *follower(quint16 port);
    [[nodiscard]] QString failureText(MappingAnswer::Outcome outcome) const;
    [[nodiscard]] QString openStatus() const;
    // Keeps the renewal in time for a lease granted while the others run.
    void fitRenewal(quint32 lifetime);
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
    bool m_searched = false;
    // Every port beside the table's that was ever in the set, kept with its protocols, which
    // may still be settling; a deque, so that a handler's reference to one outlives an addition.
    std::deque<Follower> m_followers;
    // The ports beside the table's, in the set's order.
    QList<quint16> m_beside;
    // Followers are being asked: their answers end the attempt only once all are out.
    bool m_askingFollowers = false;
    QList<MappingProtocol *> m_renewing;
    bool m_renewalFailed = false;
    // Seconds of the shortest lease left at the last renewal, and until the next one.
    quint32 m_leaseLeft = 0;
    quint32 m_renewalInterval = 0;
    // Removals asked for and not yet answered: by close(), of ports taken out of the set, of
    // grants of no use, and of leases that lapsed.
    QList<Mapping> m_unmapping;
    QList<Unremoved> m_unremoved;
    QList<MappingProtocol *> m_settling;
    // The ports close() is removing, for its status.
    QList<quint16> m_closing;
    QString m_status;
    QStringList m_details;
    // Children, so a test finds them by name.
    QTimer m_attemptDeadline{this};
    QTimer m_renewal{this};
    QTimer m_closeDeadline{this};
};

// The real protocols, a set for each port of a mapping. The sets share the router's UPnP
// gateways, so that the router is looked for once an attempt and its UPnP requests go one at a
// time.
[[nodiscard]] PortMapping::Factory realRouterProtocols();

// "1812", "1812 and 1813", "1812, 1813 and 1814".
[[nodiscard]] QString portListText(const QList<quint16> &ports);

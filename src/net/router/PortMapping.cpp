/*
 * Opens, renews and removes a set of port forwardings on the router through several mapping
 * protocols, driven by their signals and three timers. open() asks for the set's first port, one
 * protocol at a time, IPv4 before IPv6; the other ports, the followers, are then asked through the
 * protocol that worked for it. Answers are routed by the protocol object that sent them and by
 * m_state. Held mappings live in the phases and the followers' sides. One being removed goes into
 * m_unmapping before unmap() is called, because a protocol may answer inside that call. One
 * renewal timer serves the whole set.
 */
#include "net/router/PortMapping.h"

#include "net/router/NatPmpClient.h"
#include "net/router/PcpClient.h"
#include "net/router/RouterAddresses.h"
#include "net/router/UpnpClient.h"
#include "net/router/UpnpGateway.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSet>

#include <algorithm>

// A PCP delete is sent again for as long as close() waits for it.
static_assert(PcpClient::RemovalGiveUpMs == PortMapping::CloseMs);

namespace {

// How much a failure says about the router, least first: the most telling one is explained.
int weight(MappingAnswer::Outcome outcome)
{
    switch (outcome) {
    case MappingAnswer::Outcome::NoAnswer:
        return 0;
    case MappingAnswer::Outcome::Refused:
        return 1;
    case MappingAnswer::Outcome::Conflict:
        return 2;
    case MappingAnswer::Outcome::NoPublicAddress:
        return 3;
    case MappingAnswer::Outcome::Mapped:
        break;
    }
    // Mapped is no failure. Its -1 lies below every real failure, so it can never replace one in
    // onAttemptAnswer().
    return -1;
}

// One text for one port, another for several; each names them at %1.
QString forPorts(const QList<quint16> &ports, const QString &one, const QString &several)
{
    // An empty list takes the text for several ports. Only %1 is filled here, so a text may carry
    // a %2 for its caller to fill afterwards, as closeStatus() does with the minutes.
    return (ports.size() == 1 ? one : several).arg(portListText(ports));
}

} // namespace

QString portListText(const QList<quint16> &ports)
{
    QStringList numbers;
    for (quint16 port : ports)
        numbers.append(QString::number(port));
    // One number comes back bare and no numbers give an empty string. From two on, the last is
    // split off: 1, 2 and 3 become "1, 2 and 3".
    if (numbers.size() < 2)
        return numbers.join(QString());
    const QString last = numbers.takeLast();
    return QCoreApplication::translate("PortMapping", "%1 and %2")
            .arg(numbers.join(QStringLiteral(", ")), last);
}

PortMapping::Factory realRouterProtocols()
{
    // The factory runs once for the first port and once for each follower, and the sets it makes
    // share one UPnP gateway per address family. The QPointers turn null when the parent deletes
    // the gateways, so a later call makes new ones instead of using dangling pointers.
    return [upnp = QPointer<UpnpGateway>(),
            upnp6 = QPointer<UpnpGateway>()](QObject *parent) mutable {
        if (!upnp)
            upnp = new UpnpGateway(QAbstractSocket::IPv4Protocol, parent);
        if (!upnp6)
            upnp6 = new UpnpGateway(QAbstractSocket::IPv6Protocol, parent);
        RouterProtocols protocols;
        // The order here is the order in which tryNext() asks. It must also be the same on every
        // call, because askFollower() finds a follower's counterpart of the first port's protocol
        // by its index in these lists.
        protocols.ipv4 = {new PcpClient(QAbstractSocket::IPv4Protocol, parent),
                          new NatPmpClient(parent), new UpnpClient(*upnp, parent)};
        protocols.ipv6 = {new PcpClient(QAbstractSocket::IPv6Protocol, parent),
                          new UpnpClient(*upnp6, parent)};
        protocols.globalIPv6 = globalIPv6Address;
        protocols.lanAddress = [] { return lanAddress().toString(); };
        return protocols;
    };
}

PortMapping::PortMapping(quint16 port, QObject *parent)
    : PortMapping(port, realRouterProtocols(), parent)
{
}

PortMapping::PortMapping(quint16 port, Factory factory, QObject *parent)
    : QObject(parent)
    , m_port(port)
    , m_factory(std::move(factory))
{
    // The timers fire once per start, so the code that handles a timeout decides whether there is
    // another. The attempt and close deadlines keep a fixed interval, while scheduleRenewal()
    // gives the renewal timer a new one each time.
    const auto setUp = [this](QTimer &timer, const char *name, void (PortMapping::*handler)()) {
        timer.setObjectName(QLatin1String(name));
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, this, handler);
    };
    setUp(m_attemptDeadline, "attemptDeadline", &PortMapping::onAttemptDeadline);
    setUp(m_renewal, "leaseRenewal", &PortMapping::onRenewalDue);
    setUp(m_closeDeadline, "closeDeadline", &PortMapping::onCloseDeadline);
    m_attemptDeadline.setInterval(AttemptMs);
    m_closeDeadline.setInterval(CloseMs);
}

PortMapping::~PortMapping() = default;

QList<quint16> PortMapping::ports() const
{
    // The first port leads the list, and inSetOrder() and the status texts take their order from
    // here.
    return QList<quint16>{m_port} + m_beside;
}

PortMapping::Follower *PortMapping::follower(quint16 port)
{
    for (Follower &follower : m_followers) {
        if (follower.port == port)
            return &follower;
    }
    return nullptr;
}

// Looks in the phases for the first port and in the followers for the others. Returns null when
// the port is unknown or has no mapping in that family. The pointer leads into the stored
// optional, so it is good only until that mapping is dropped.
const PortMapping::Mapping *PortMapping::held(quint16 port, Family family) const
{
    const std::optional<Mapping> *mapping = nullptr;
    if (port == m_port) {
        mapping = family == Family::IPv4 ? &m_ipv4.mapping : &m_ipv6.mapping;
    } else {
        for (const Follower &follower : m_followers) {
            if (follower.port == port)
                mapping = family == Family::IPv4 ? &follower.ipv4.mapping : &follower.ipv6.mapping;
        }
    }
    return mapping && *mapping ? &**mapping : nullptr;
}

QString PortMapping::publicAddress(quint16 port) const
{
    const Mapping *mapping = held(port, Family::IPv4);
    return mapping ? mapping->address.toString() : QString();
}

QString PortMapping::publicIPv6Address(quint16 port) const
{
    const Mapping *mapping = held(port, Family::IPv6);
    return mapping ? mapping->address.toString() : QString();
}

std::optional<std::chrono::seconds> PortMapping::nextRenewal() const
{
    if (!m_renewal.isActive())
        return std::nullopt;
    // This is the whole interval the timer was started with, not the time still left on it.
    return std::chrono::duration_cast<std::chrono::seconds>(m_renewal.intervalAsDuration());
}

// State and text are both stored before the signal goes out, so a slot that reads them back sees
// the new pair. Slots run inside this call, in the middle of whatever step called it.
void PortMapping::setStatus(State state, const QString &status)
{
    m_state = state;
    m_status = status;
    emit changed();
}

// Replaces the set of ports, also while it is opening or open: ports taken out are withdrawn and
// new ones asked for, while the rest keep their mappings. Returns false and changes nothing for an
// empty list, a port 0, a duplicate, or another first port unless the state is Closed.
bool PortMapping::setPorts(const QList<quint16> &ports)
{
    // The set drops repeats, so a difference in size reveals a duplicate: 2344, 2345, 2344 has
    // three entries but only two distinct ports, and is refused.
    const QSet<quint16> distinct(ports.begin(), ports.end());
    if (ports.isEmpty() || distinct.contains(0) || distinct.size() != ports.size()
        || (m_state != State::Closed && ports.first() != m_port))
        return false;
    const QList<quint16> before = m_beside;
    m_port = ports.first();
    m_beside = ports.mid(1);
    QList<quint16> added;
    // Every port beside the first gets a Follower entry here, and openStatus() relies on finding
    // one. Entries of ports that leave the set are kept, so a port that returns uses its old
    // protocol objects again.
    for (quint16 port : std::as_const(m_beside)) {
        if (!follower(port)) {
            m_followers.emplace_back();
            m_followers.back().port = port;
        }
        if (!before.contains(port))
            added.append(port);
    }
    // With nothing opening or open, the new set is only remembered. The next open() asks for it.
    if (m_state != State::Opening && m_state != State::Open) {
        emit changed();
        return true;
    }
    for (quint16 port : before) {
        if (!m_beside.contains(port))
            withdraw(*follower(port));
    }
    // Before the table's port is mapped, its search asks them all when it ends.
    if (m_searched)
        askFollowers(added);
    if (m_state == State::Open)
        setStatus(State::Open, openStatus());
    else
        emit changed();
    // Withdrawing the last follower still waited for can complete the attempt, and no further
    // answer would come to notice that.
    finishAttemptOnceAnswered();
    return true;
}

void PortMapping::connectProtocols(const RouterProtocols &protocols)
{
    // Each connection remembers its protocol object, since that object is what tells which port
    // and family an answer belongs to. This must run once per set of protocols, which the created
    // flags ensure; connected twice, each answer would be handled twice.
    for (MappingProtocol *protocol : protocols.ipv4 + protocols.ipv6) {
        connect(protocol, &MappingProtocol::answered, this,
                [this, protocol](const MappingAnswer &answer) { onAnswered(protocol, answer); });
        connect(protocol, &MappingProtocol::unmapped, this,
                [this, protocol](const MappingRemoval &removal) { onUnmapped(protocol, removal); });
        connect(protocol, &MappingProtocol::settled, this,
                [this, protocol](const QString &detail) { onSettled(protocol, detail); });
    }
}

void PortMapping::open()
{
    if (m_state != State::Closed)
        return;
    if (!m_created) {
        m_created = true;
        m_protocols = m_factory(this);
        connectProtocols(m_protocols);
    }
    // Looked up again at each attempt, since the machine's address can change between them.
    // Without a global address the IPv6 phase gets no protocols, so tryNext() passes straight
    // through it.
    m_ipv6Address = m_protocols.globalIPv6 ? m_protocols.globalIPv6() : QHostAddress();
    m_ipv4 = Phase();
    m_ipv4.protocols = m_protocols.ipv4;
    m_ipv6 = Phase();
    if (!m_ipv6Address.isNull())
        m_ipv6.protocols = m_protocols.ipv6;
    m_family = Family::IPv4;
    m_asked = nullptr;
    m_searched = false;
    m_details.clear();
    // The state must be Opening before the first request goes out, because onAnswered() passes an
    // answer for the first port on to the attempt only in that state.
    setStatus(State::Opening,
              forPorts(ports(), tr("Asking the router to open port %1..."),
                       tr("Asking the router to open ports %1...")));
    // One deadline covers the whole attempt: both families of the first port and the followers
    // after it.
    m_attemptDeadline.start();
    // Each protocol that may be asked is prepared up front, before tryNext() waits on the first of
    // them.
    for (MappingProtocol *protocol : m_ipv4.protocols + m_ipv6.protocols)
        protocol->prepare();
    tryNext();
}

MappingRequest PortMapping::request(quint16 port, Family family) const
{
    MappingRequest request;
    request.port = port;
    request.lifetime = LeaseSeconds;
    // Only an IPv6 request names the machine's own address. For IPv4 the field keeps its default.
    if (family == Family::IPv6)
        request.internalAddress = m_ipv6Address;
    return request;
}

// Takes one step of the search for the first port: asks the next protocol of the current family,
// or moves on to IPv6, or ends the search. onAttemptAnswer() calls it again after each answer, and
// IPv6 is tried whether or not IPv4 succeeded.
void PortMapping::tryNext()
{
    Phase &phase = current();
    if (!phase.done && phase.next < phase.protocols.size()) {
        // m_asked is set and the index advanced before the request, since the protocol may answer
        // inside map() and so re-enter this method. Nothing may follow ask() here for the same
        // reason.
        m_asked = phase.protocols.at(phase.next++);
        ask(m_asked, m_port, m_family);
        return;
    }
    phase.done = true;
    if (m_family == Family::IPv4) {
        m_family = Family::IPv6;
        tryNext();
        return;
    }
    if (!endSearch())
        return;
    askFollowers(m_beside);
    finishAttemptOnceAnswered();
}

// Ends the search for the first port. One mapped family is enough to go on; with neither, the
// attempt ends as Closed, explained by the IPv4 failure, and the followers are never asked.
bool PortMapping::endSearch()
{
    m_searched = true;
    if (m_ipv6Address.isNull())
        m_details.append(tr("IPv6: this machine has no global IPv6 address"));
    if (m_ipv4.mapping || m_ipv6.mapping)
        return true;
    m_attemptDeadline.stop();
    setStatus(State::Closed, failureText(m_ipv4.failure));
    return false;
}

void PortMapping::askFollowers(QList<quint16> ports)
{
    // One may answer at once, inside its map(): the attempt is not over before all are out.
    m_askingFollowers = true;
    for (quint16 port : ports) {
        if (Follower *asked = follower(port))
            askFollower(*asked);
    }
    m_askingFollowers = false;
}

// Asks for a follower only in the families where the first port is mapped, and through the same
// kind of protocol. If NAT-PMP, at index 1 of the IPv4 list, mapped the first port, the follower's
// own object at index 1 is asked. Each follower has its own protocol objects, since an object
// serves one port at a time.
void PortMapping::askFollower(Follower &follower)
{
    if (!follower.created) {
        follower.created = true;
        follower.protocols = m_factory(this);
        connectProtocols(follower.protocols);
    }
    for (const Family family : {Family::IPv4, Family::IPv6}) {
        const std::optional<Mapping> &table =
                family == Family::IPv4 ? m_ipv4.mapping : m_ipv6.mapping;
        Side &side = family == Family::IPv4 ? follower.ipv4 : follower.ipv6;
        side = Side();
        if (!table)
            continue;
        const QList<MappingProtocol *> &tables =
                family == Family::IPv4 ? m_protocols.ipv4 : m_protocols.ipv6;
        const QList<MappingProtocol *> &own =
                family == Family::IPv4 ? follower.protocols.ipv4 : follower.protocols.ipv6;
        const qsizetype at = tables.indexOf(table->protocol);
        // A protocol that is not in the first port's list, or a shorter list for the follower,
        // leaves this family unasked.
        if (at < 0 || at >= own.size())
            continue;
        side.asked = own.at(at);
        ask(side.asked, follower.port, family);
    }
}

// A protocol is busy with a removal either when it is settling a grant that was given up on, or
// when one of its mappings waits in m_unmapping for the router's answer.
bool PortMapping::isRemoving(const MappingProtocol *protocol) const
{
    return protocol->isSettling()
            || std::any_of(
                    m_unmapping.cbegin(), m_unmapping.cend(),
                    [protocol](const Mapping &mapping) { return mapping.protocol == protocol; });
}

// A request that has to wait is not queued anywhere. The caller has already noted the protocol as
// asked, and resume() sends the request from that note once the removal is over.
void PortMapping::ask(MappingProtocol *protocol, quint16 port, Family family)
{
    // A new request would end the removal's exchange, or be answered with its answer.
    if (!isRemoving(protocol))
        protocol->map(request(port, family));
}

// Sends the request that ask() held back, if it is still wanted. Both the end of a removal and the
// end of settling lead here, and while the other is still pending the first check leaves the
// request waiting.
void PortMapping::resume(MappingProtocol *protocol)
{
    if (isRemoving(protocol))
        return;
    Family family = Family::IPv4;
    if (Follower *asked = askingFollower(protocol, family))
        protocol->map(request(asked->port, family));
    else if (m_state == State::Opening && protocol == m_asked)
        protocol->map(request(m_port, m_family));
}

// Callers clear their note of the asked protocol first. A request still held back by ask() is
// thereby cancelled, because resume() no longer finds it.
void PortMapping::giveUp(MappingProtocol *protocol)
{
    // Abandoning it would abandon the removal.
    if (!isRemoving(protocol))
        protocol->abandon();
}

PortMapping::Follower *PortMapping::askingFollower(const MappingProtocol *protocol, Family &family)
{
    for (Follower &follower : m_followers) {
        for (const Family side : {Family::IPv4, Family::IPv6}) {
            if ((side == Family::IPv4 ? follower.ipv4 : follower.ipv6).asked == protocol) {
                family = side;
                return &follower;
            }
        }
    }
    return nullptr;
}

// Turns Opening into Open once the search is over and no follower is still waited for. It may be
// called after any step that could have been the last, as it does nothing while a condition is
// missing. A follower that was refused does not stop the set from opening; openStatus() tells of
// it.
void PortMapping::finishAttemptOnceAnswered()
{
    if (m_state != State::Opening || !m_searched || m_askingFollowers)
        return;
    for (const Follower &follower : m_followers) {
        if (follower.ipv4.asked || follower.ipv6.asked)
            return;
    }
    m_attemptDeadline.stop();
    setStatus(State::Open, openStatus());
    // After the status: a lease that lapsed at once would leave the window saying so.
    m_leaseLeft = shortestLease();
    scheduleRenewal();
}

void PortMapping::withdraw(Follower &follower)
{
    for (Side *side : {&follower.ipv4, &follower.ipv6}) {
        // The side is copied and cleared before the calls below, so an answer given inside them
        // finds no port waiting for it and no mapping held.
        MappingProtocol *asked = side->asked;
        const std::optional<Mapping> mapping = side->mapping;
        *side = Side();
        if (asked)
            giveUp(asked);
        if (!mapping)
            continue;
        m_unmapping.append(*mapping);
        // A renewal it was part of goes on without it.
        if (m_renewing.removeOne(mapping->protocol) && m_renewing.isEmpty())
            endRenewal();
        mapping->protocol->unmap();
    }
}

// Stops waiting for each follower that has not answered. A reason is written into the details for
// each of them; an empty one, as when closing, leaves the details alone.
void PortMapping::abandonFollowers(const QString &why)
{
    for (Follower &follower : m_followers) {
        for (const Family family : {Family::IPv4, Family::IPv6}) {
            Side &side = family == Family::IPv4 ? follower.ipv4 : follower.ipv6;
            if (!side.asked)
                continue;
            if (!why.isEmpty())
                m_details.append(detailFor(follower.port, family,
                                           tr("%1: %2").arg(side.asked->name(), why)));
            giveUp(std::exchange(side.asked, nullptr));
        }
    }
}

QString PortMapping::detailFor(quint16 port, Family family, const QString &detail) const
{
    if (port == m_port)
        return family == Family::IPv6 ? tr("IPv6: %1").arg(detail) : detail;
    return family == Family::IPv6 ? tr("Port %1, IPv6: %2").arg(port).arg(detail)
                                  : tr("Port %1: %2").arg(port).arg(detail);
}

void PortMapping::onAnswered(MappingProtocol *protocol, const MappingAnswer &answer)
{
    // Only a port's own protocols answer for it.
    Family family = Family::IPv4;
    // Followers come first because they can be asked while the set is opening or open. What is
    // left belongs to the first port's attempt or to a renewal, and in the states Closing and
    // Closed it is dropped.
    if (Follower *asked = askingFollower(protocol, family)) {
        onFollowerAnswer(*asked, family, answer);
        return;
    }
    if (m_state == State::Opening)
        onAttemptAnswer(protocol, answer);
    else if (m_state == State::Open)
        onRenewalAnswer(protocol, answer);
}

// Decides whether a granted mapping is of use, and adds the reason to the detail if not. The
// checks run in order and the first that applies counts: port 2345 granted where 2344 was asked is
// a Conflict, even if the address is private as well. A rejected grant exists on the router all
// the same, so it is removed again.
MappingAnswer::Outcome PortMapping::judge(MappingProtocol *protocol, quint16 port, Family family,
                                          const MappingAnswer &answer, QString &detail)
{
    const bool mapped = answer.outcome == MappingAnswer::Outcome::Mapped;
    MappingAnswer::Outcome outcome = answer.outcome;
    if (mapped && answer.externalPort != port) {
        // The players' copies connect to this port alone.
        detail += tr(", but as port %1: %2 is taken").arg(answer.externalPort).arg(port);
        outcome = MappingAnswer::Outcome::Conflict;
    } else if (mapped && family == Family::IPv4 && isPrivateOrShared(answer.externalAddress)) {
        detail += tr(", but on the address %1").arg(answer.externalAddress.toString());
        outcome = MappingAnswer::Outcome::NoPublicAddress;
    } else if (mapped && answer.lifetime > 0 && answer.lifetime < MinimumLeaseSeconds) {
        // Gone before it could be renewed. UPnP's lease of 0 is one that never ends.
        detail += tr(", too short a lease to keep");
        outcome = MappingAnswer::Outcome::Refused;
    } else if (answer.outcome == MappingAnswer::Outcome::NoPublicAddress
               && !answer.externalAddress.isNull()
               && !detail.contains(answer.externalAddress.toString())) {
        detail += tr(", router's address %1").arg(answer.externalAddress.toString());
    }
    if (mapped && outcome != MappingAnswer::Outcome::Mapped) {
        // A removal like any other: close() and the protocol's next request wait for it.
        m_unmapping.append(Mapping{protocol, port, answer.externalAddress, answer.lifetime});
        // Callers have cleared their note of the asked protocol by now. If the removal is
        // confirmed inside this call, resume() therefore does not ask for the rejected port again.
        protocol->unmap();
    }
    return outcome;
}

void PortMapping::onFollowerAnswer(Follower &follower, Family family, const MappingAnswer &answer)
{
    Side &side = family == Family::IPv4 ? follower.ipv4 : follower.ipv6;
    MappingProtocol *protocol = std::exchange(side.asked, nullptr);
    QString detail = answer.detail;
    const MappingAnswer::Outcome outcome = judge(protocol, follower.port, family, answer, detail);
    m_details.append(detailFor(follower.port, family, detail));
    if (outcome == MappingAnswer::Outcome::Mapped)
        side.mapping = Mapping{protocol, follower.port, answer.externalAddress, answer.lifetime};
    else
        side.refusal = outcome;
    // During the attempt the renewal is scheduled for the whole set when it opens. Only a follower
    // added to an open set has to fit its lease into the running timer.
    if (m_state == State::Opening) {
        finishAttemptOnceAnswered();
        return;
    }
    if (side.mapping)
        fitRenewal(side.mapping->lifetime);
    // The state is tested again because fitRenewal() may have found the lease too short to renew
    // and closed the set.
    if (m_state == State::Open)
        setStatus(State::Open, openStatus());
}

void PortMapping::onAttemptAnswer(MappingProtocol *protocol, const MappingAnswer &answer)
{
    // Only the protocol now being asked may move the search on. A late answer from one given up on
    // would otherwise skip a step.
    if (protocol != m_asked)
        return;
    m_asked = nullptr;
    Phase &phase = current();
    QString detail = answer.detail;
    const MappingAnswer::Outcome outcome = judge(protocol, m_port, m_family, answer, detail);
    m_details.append(detailFor(m_port, m_family, detail));
    if (outcome == MappingAnswer::Outcome::Mapped) {
        phase.mapping = Mapping{protocol, m_port, answer.externalAddress, answer.lifetime};
        phase.done = true;
    } else {
        // Only a more telling failure replaces the one noted: Refused (1) followed by NoAnswer (0)
        // stays Refused, so the user is told about the router's settings and not that no router
        // answered.
        if (weight(outcome) > weight(phase.failure))
            phase.failure = outcome;
        // Another protocol would meet the same taken port or the same private address.
        phase.done = outcome == MappingAnswer::Outcome::Conflict
                || outcome == MappingAnswer::Outcome::NoPublicAddress;
    }
    tryNext();
}

// Lists the first port's IPv4 and IPv6 mappings, then those of the followers. The pointers lead
// into the stored optionals, so callers that go on to drop mappings copy them first.
QList<const PortMapping::Mapping *> PortMapping::heldMappings() const
{
    QList<const Mapping *> held;
    for (const Phase *phase : {&m_ipv4, &m_ipv6}) {
        if (phase->mapping)
            held.append(&*phase->mapping);
    }
    for (const Follower &follower : m_followers) {
        for (const Side *side : {&follower.ipv4, &follower.ipv6}) {
            if (side->mapping)
                held.append(&*side->mapping);
        }
    }
    return held;
}

QList<PortMapping::Mapping *> PortMapping::heldMappings()
{
    QList<Mapping *> held;
    // Casting the const away is allowed because this overload runs only on an object that is not
    // const.
    for (const Mapping *mapping : std::as_const(*this).heldMappings())
        held.append(const_cast<Mapping *>(mapping));
    return held;
}

// Only forgets the mappings; the router is told nothing. It also clears which followers are being
// asked, so abandonFollowers() has to come first where requests may still be out.
void PortMapping::dropMappings()
{
    for (Phase *phase : {&m_ipv4, &m_ipv6})
        phase->mapping.reset();
    for (Follower &follower : m_followers) {
        follower.ipv4 = Side();
        follower.ipv6 = Side();
    }
}

QList<MappingProtocol *> PortMapping::mappedProtocols() const
{
    QList<MappingProtocol *> protocols;
    for (const Mapping *mapping : heldMappings())
        protocols.append(mapping->protocol);
    return protocols;
}

quint16 PortMapping::portOf(const MappingProtocol *protocol) const
{
    for (const Follower &follower : m_followers) {
        if (follower.protocols.ipv4.contains(protocol)
            || follower.protocols.ipv6.contains(protocol))
            return follower.port;
    }
    // A protocol that belongs to no follower is one of the first port's own.
    return m_port;
}

// Sorts ports into the order of the set and drops repeats, as a port mapped for both families is
// listed twice. Ports no longer in the set come last: for the set 2344, 2345, the list 2346, 2345,
// 2345 becomes 2345, 2346.
QList<quint16> PortMapping::inSetOrder(const QList<quint16> &some) const
{
    QList<quint16> ordered;
    for (quint16 port : ports() + some) {
        if (some.contains(port) && !ordered.contains(port))
            ordered.append(port);
    }
    return ordered;
}

QString PortMapping::failureText(MappingAnswer::Outcome outcome) const
{
    const QString lan = m_protocols.lanAddress ? m_protocols.lanAddress() : QString();
    switch (outcome) {
    case MappingAnswer::Outcome::Refused:
        return tr("The router would not open port %1: UPnP, NAT-PMP and PCP are off on it or "
                  "not allowed for this machine. Switch one on in the router's settings, or "
                  "forward TCP port %1 to this machine, %2, by hand.")
                .arg(m_port)
                .arg(lan);
    case MappingAnswer::Outcome::Conflict:
        return tr("The router already forwards port %1 to another machine on your network. "
                  "Remove that forwarding in the router's settings, or host from that machine.")
                .arg(m_port);
    case MappingAnswer::Outcome::NoPublicAddress:
        return tr("Players on the internet cannot reach this router: its own internet address "
                  "is private or shared with other customers (carrier-grade NAT). Ask your "
                  "provider for a public address, or let another player host.");
    case MappingAnswer::Outcome::NoAnswer:
    case MappingAnswer::Outcome::Mapped:
        break;
    }
    return tr("No router answered. Forward TCP port %1 on your router to this machine, %2, by "
              "hand, or let a player whose router can do it host.")
            .arg(m_port)
            .arg(lan);
}

// Describes an open set: which ports are open, then a note for each follower that is missing or
// only partly open. It expects the first port to be mapped in at least one family. With IPv6
// alone, the text begins with why IPv4 failed.
QString PortMapping::openStatus() const
{
    const QString lan = m_protocols.lanAddress ? m_protocols.lanAddress() : QString();
    QList<quint16> open{m_port};
    QStringList notes;
    for (quint16 port : m_beside) {
        const auto found = std::find_if(m_followers.cbegin(), m_followers.cend(),
                                        [port](const Follower &f) { return f.port == port; });
        // The family players reach the table's port by: IPv4 where it is mapped there.
        const Side &main = m_ipv4.mapping ? found->ipv4 : found->ipv6;
        if (main.mapping) {
            open.append(port);
            if (m_ipv4.mapping && m_ipv6.mapping && !found->ipv6.mapping)
                notes.append(tr("Port %1 is open for IPv4 only.").arg(port));
        } else if (found->ipv4.asked || found->ipv6.asked) {
            notes.append(tr("Asking the router to open port %1 as well...").arg(port));
        } else if (!m_ipv4.mapping) {
            notes.append(tr("Port %1 is not open for IPv6.").arg(port));
        } else if (main.refusal == MappingAnswer::Outcome::Conflict) {
            notes.append(tr("The router would not open port %1 as well: it forwards that port "
                            "to another machine on your network.")
                                 .arg(port));
        } else {
            notes.append(tr("The router would not open port %1 as well: forward it to this "
                            "machine, %2, by hand.")
                                 .arg(port)
                                 .arg(lan));
        }
    }
    QString status;
    if (m_ipv4.mapping) {
        status = forPorts(open,
                          tr("Port %1 is open on the router. Players on the internet type the "
                             "address below into their Settings."),
                          tr("Ports %1 are open on the router. Players on the internet type the "
                             "address below into their Settings."));
        if (m_ipv6.mapping)
            status += tr(" Players with IPv6 can use the IPv6 address instead.");
    } else {
        status = failureText(m_ipv4.failure)
                + tr(" Players with IPv6 can still join at the IPv6 address below.");
    }
    for (const QString &note : std::as_const(notes))
        status += u' ' + note;
    return status;
}

// The result decides when the whole set is renewed. It is 0 when nothing is held or no held lease
// ever ends, and scheduleRenewal() then starts no timer.
quint32 PortMapping::shortestLease() const
{
    quint32 shortest = 0;
    for (const Mapping *mapping : heldMappings()) {
        // A lease of 0 never ends; one longer than asked for is renewed as if it were not.
        if (mapping->lifetime > 0) {
            const quint32 lease = std::min(mapping->lifetime, LeaseSeconds);
            shortest = shortest == 0 ? lease : std::min(shortest, lease);
        }
    }
    return shortest;
}

void PortMapping::fitRenewal(quint32 lifetime)
{
    // A renewal under way schedules the next when it ends.
    if (lifetime == 0 || !m_renewing.isEmpty())
        return;
    const quint32 lease = std::min(lifetime, LeaseSeconds);
    // The timer is only ever moved forward. If half the new lease is 300 s, a timer with 200 s
    // left stays, since that renewal covers the new mapping too, while one with 1000 s left is
    // started again at 300 s.
    if (m_renewal.isActive()
        && std::chrono::seconds(lease / 2) >= m_renewal.remainingTimeAsDuration())
        return;
    m_leaseLeft = lease;
    scheduleRenewal();
}

// Sets the timer to half of what is left of the lease. With 3600 s left it fires after 1800 s; if
// that renewal fails, 1800 s remain and the next try comes after 900 s, and so on. Once the half
// falls below ShortestRetrySeconds, the mappings are given up and the set is Closed.
void PortMapping::scheduleRenewal()
{
    if (m_leaseLeft == 0)
        return;
    const quint32 interval = m_leaseLeft / 2;
    if (interval < ShortestRetrySeconds) {
        // The router may hold it a little longer; the window says it is gone, so it is. Its
        // removal is one like any other: close() and the protocol's next request wait for it.
        QList<Mapping> lapsed;
        QList<quint16> lapsedPorts;
        for (const Mapping *mapping : heldMappings()) {
            lapsed.append(*mapping);
            lapsedPorts.append(mapping->port);
        }
        // The order matters: the mappings were copied above, requests still out are abandoned
        // before dropMappings() forgets them, and the removals are listed before the first
        // unmap(). The status comes last, so that Closed stands whatever was answered in between.
        abandonFollowers({});
        dropMappings();
        m_unmapping += lapsed;
        for (const Mapping &mapping : std::as_const(lapsed))
            mapping.protocol->unmap();
        setStatus(State::Closed,
                  forPorts(inSetOrder(lapsedPorts),
                           tr("The router no longer renews port %1, so players on the internet "
                              "cannot join any more. Open the port again, or forward it by hand."),
                           tr("The router no longer renews ports %1, so players on the internet "
                              "cannot join any more. Open the ports again, or forward them by "
                              "hand.")));
        return;
    }
    m_renewalInterval = interval;
    m_renewal.start(std::chrono::seconds(interval));
}

void PortMapping::onRenewalDue()
{
    if (m_state != State::Open || !m_renewing.isEmpty())
        return;
    m_renewal.stop();
    // The interval that has just passed is taken off the lease before the result is known, so a
    // failed round goes on with the true remainder. The minimum keeps the unsigned value from
    // wrapping below 0.
    m_leaseLeft -= std::min(m_leaseLeft, m_renewalInterval);
    m_renewalFailed = false;
    m_renewing = mappedProtocols();
    // The loop runs over a copy because a protocol may answer inside renew(), and
    // onRenewalAnswer() then takes it out of m_renewing. The list is complete before the first
    // call, so such an answer cannot end the round early.
    for (MappingProtocol *protocol : QList<MappingProtocol *>(m_renewing))
        protocol->renew();
}

void PortMapping::onRenewalAnswer(MappingProtocol *protocol, const MappingAnswer &answer)
{
    // An answer from a protocol that is not part of the round, such as one whose port was
    // withdrawn meanwhile, is ignored.
    if (!m_renewing.removeOne(protocol))
        return;
    // A port taken out of the set leaves the renewal, so whatever is renewed is held.
    Mapping *mapping = nullptr;
    for (Mapping *held : heldMappings()) {
        if (held->protocol == protocol)
            mapping = held;
    }
    const quint16 port = mapping ? mapping->port : m_port;
    // A renewal granted on another external port counts as a failure, because players connect to
    // the port they were told.
    if (mapping && answer.outcome == MappingAnswer::Outcome::Mapped
        && answer.externalPort == port) {
        mapping->lifetime = answer.lifetime;
    } else {
        m_renewalFailed = true;
        m_details.append(port == m_port
                                 ? tr("Renewal: %1").arg(answer.detail)
                                 : tr("Renewal of port %1: %2").arg(port).arg(answer.detail));
    }
    if (m_renewing.isEmpty())
        endRenewal();
}

void PortMapping::endRenewal()
{
    // After a failure the lease runs on from where it was; the retry comes at half of that.
    if (!m_renewalFailed)
        m_leaseLeft = shortestLease();
    scheduleRenewal();
    emit changed();
}

void PortMapping::onAttemptDeadline()
{
    if (m_state != State::Opening)
        return;
    const QString unanswered = tr("no answer within %1 s").arg(AttemptMs / 1000);
    if (m_asked) {
        m_details.append(tr("%1: %2").arg(m_asked->name(), unanswered));
        giveUp(std::exchange(m_asked, nullptr));
    }
    abandonFollowers(unanswered);
    // If time runs out during the search, endSearch() settles it with what is mapped so far: an
    // IPv4 mapping still opens the set when IPv6 did not answer in time.
    if (!m_searched && !endSearch())
        return;
    finishAttemptOnceAnswered();
}

// Removes what is held and waits for the router's answers. In the state Closed it still has work
// when mappings that lapsed or requests given up on are not yet settled. With nothing to wait for,
// it ends at once. The mappings stay held until finishClose().
void PortMapping::close()
{
    switch (m_state) {
    case State::Closing:
        return;
    case State::Opening:
        m_attemptDeadline.stop();
        if (m_asked)
            giveUp(std::exchange(m_asked, nullptr));
        break;
    case State::Closed:
    case State::Open:
        break;
    }
    abandonFollowers({});
    m_renewal.stop();
    m_renewing.clear();
    // Only these are sent a removal below. Whatever was in m_unmapping before has already been
    // sent one and is merely waited for.
    const QList<MappingProtocol *> removing = mappedProtocols();
    for (const Mapping *mapping : heldMappings())
        m_unmapping.append(*mapping);
    // A grant given up on, in this attempt or an earlier one, may still be on its way: the
    // port is closed only once the router has answered for it.
    m_settling.clear();
    QList<MappingProtocol *> protocols = m_protocols.ipv4 + m_protocols.ipv6;
    for (const Follower &follower : m_followers)
        protocols += follower.protocols.ipv4 + follower.protocols.ipv6;
    // Looked up after the requests above were given up on, as that is what can set a protocol
    // settling. Followers whose port has left the set are included, since their last grant may
    // still be on its way.
    for (MappingProtocol *protocol : std::as_const(protocols)) {
        if (protocol->isSettling())
            m_settling.append(protocol);
    }
    QList<quint16> closing;
    for (const Mapping &mapping : std::as_const(m_unmapping))
        closing.append(mapping.port);
    for (const MappingProtocol *protocol : std::as_const(m_settling))
        closing.append(portOf(protocol));
    // With nothing to remove, as when an attempt is stopped before any grant, the closing text
    // still needs a port to name.
    m_closing = closing.isEmpty() ? QList<quint16>{m_port} : inSetOrder(closing);
    m_unremoved.clear();
    if (m_unmapping.isEmpty() && m_settling.isEmpty()) {
        if (m_state == State::Closed)
            emit closed();
        else
            finishClose(closeStatus());
        return;
    }
    setStatus(State::Closing,
              forPorts(m_closing, tr("Closing port %1 on the router..."),
                       tr("Closing ports %1 on the router...")));
    m_closeDeadline.start();
    // Every removal is awaited before the first is sent: one answered inside unmap() (PCP with
    // no default route) must not end the close while others are still to go.
    for (MappingProtocol *protocol : removing)
        protocol->unmap();
}

QString PortMapping::closeStatus() const
{
    if (m_unremoved.isEmpty())
        return forPorts(m_closing, tr("Port %1 is closed on the router."),
                        tr("Ports %1 are closed on the router."));
    // A port that never lapses is the one to speak of: it stays until the user removes it.
    const bool anyPermanent =
            std::any_of(m_unremoved.cbegin(), m_unremoved.cend(),
                        [](const Unremoved &unremoved) { return unremoved.mapping.lifetime == 0; });
    QList<quint16> ports;
    bool refused = true;
    // Suppose port 2344 has a lease of 0 and was refused, while port 2345 has an hour's lease and
    // got no answer. Only 2344 is named, with the text for a refusal. The refusal text is used
    // only if every port named was refused; one without an answer selects the other.
    for (const Unremoved &unremoved : m_unremoved) {
        if (anyPermanent && unremoved.mapping.lifetime != 0)
            continue;
        ports.append(unremoved.mapping.port);
        refused = refused && unremoved.outcome == MappingRemoval::Outcome::Refused;
    }
    // By whether the lease never ends, then whether the router refused: for one port, several.
    static const char *const texts[2][2][2] = {
            {{QT_TR_NOOP("The router did not answer in time. Port %1 closes by itself when its "
                         "lease runs out, within %2 minutes."),
              QT_TR_NOOP("The router did not answer in time. Ports %1 close by themselves when "
                         "their leases run out, within %2 minutes.")},
             {QT_TR_NOOP("The router would not remove port %1: it closes by itself when its "
                         "lease runs out, within %2 minutes."),
              QT_TR_NOOP("The router would not remove ports %1: they close by themselves when "
                         "their leases run out, within %2 minutes.")}},
            {{QT_TR_NOOP("The router did not answer in time. Port %1 stays open on it until you "
                         "remove it in the router's settings."),
              QT_TR_NOOP("The router did not answer in time. Ports %1 stay open on it until you "
                         "remove them in the router's settings.")},
             {QT_TR_NOOP("The router would not remove port %1: it stays open until you remove it "
                         "in the router's settings."),
              QT_TR_NOOP("The router would not remove ports %1: they stay open until you remove "
                         "them in the router's settings.")}}};
    const char *const *text = texts[anyPermanent ? 1 : 0][refused ? 1 : 0];
    const QString status = forPorts(inSetOrder(ports), tr(text[0]), tr(text[1]));
    // forPorts() has filled %1, which leaves %2 for the minutes. The texts for a lease that never
    // ends have no %2, so they are returned as they are.
    return anyPermanent ? status : status.arg(LeaseSeconds / 60);
}

void PortMapping::onUnmapped(MappingProtocol *protocol, const MappingRemoval &removal)
{
    const auto found =
            std::find_if(m_unmapping.cbegin(), m_unmapping.cend(),
                         [protocol](const Mapping &m) { return m.protocol == protocol; });
    if (found == m_unmapping.cend())
        return;
    // Copied because erasing the entry destroys it. The entry has to go before resume() below,
    // which would otherwise still take the protocol for busy and leave its request waiting.
    const Mapping mapping = *found;
    m_unmapping.erase(found);
    m_details.append(detailFor(mapping.port, Family::IPv4, removal.detail));
    if (m_state == State::Closing) {
        // An answer is not always a removal: the router may still forward the port.
        if (removal.outcome != MappingRemoval::Outcome::Removed)
            m_unremoved.append({mapping, removal.outcome});
        if (m_unmapping.isEmpty() && m_settling.isEmpty())
            finishClose(closeStatus());
        return;
    }
    resume(protocol);
    // The state is read after resume(), since the request it sends may be answered at once and
    // change it.
    if (m_state == State::Open)
        setStatus(State::Open, openStatus());
    else
        emit changed();
}

void PortMapping::onSettled(MappingProtocol *protocol, const QString &detail)
{
    // Once a new attempt has begun, the details are its own; a request of it may wait for this.
    if (m_state == State::Opening || m_state == State::Open) {
        resume(protocol);
        return;
    }
    m_details.append(detail);
    // The protocol is taken off m_settling within the condition, before the list is tested for
    // being empty. This happens even when other answers are still awaited, so the last of them can
    // end the close.
    if (m_state == State::Closing && m_settling.removeOne(protocol) && m_unmapping.isEmpty()
        && m_settling.isEmpty()) {
        finishClose(closeStatus());
        return;
    }
    emit changed();
}

void PortMapping::onCloseDeadline()
{
    if (m_state != State::Closing)
        return;
    // Whatever has not answered by now is noted as unremoved, so closeStatus() can say how long it
    // may stay open. The protocols with an unanswered removal are kept in a list of their own, as
    // only they are abandoned here; the settling ones were given up on earlier.
    QList<MappingProtocol *> silent;
    for (const Mapping &mapping : std::as_const(m_unmapping)) {
        m_unremoved.append({mapping, MappingRemoval::Outcome::NoAnswer});
        silent.append(mapping.protocol);
    }
    // What a request given up on may have granted carries the lease asked for.
    for (MappingProtocol *protocol : std::as_const(m_settling))
        m_unremoved.append({Mapping{protocol, portOf(protocol), {}, LeaseSeconds},
                            MappingRemoval::Outcome::NoAnswer});
    for (MappingProtocol *protocol : silent + m_settling)
        m_details.append(detailFor(
                portOf(protocol), Family::IPv4,
                tr("%1: no answer within %2 s").arg(protocol->name()).arg(CloseMs / 1000)));
    for (MappingProtocol *protocol : std::as_const(silent))
        protocol->abandon();
    finishClose(closeStatus());
}

// Callers build the status beforehand, because closeStatus() reads m_unremoved, which is cleared
// here. The mappings are dropped before the status changes, so a listener to changed() finds no
// public address any more, and closed() follows once the state is Closed.
void PortMapping::finishClose(const QString &status)
{
    m_closeDeadline.stop();
    m_unmapping.clear();
    m_settling.clear();
    m_unremoved.clear();
    dropMappings();
    setStatus(State::Closed, status);
    emit closed();
}

#include "net/router/PortMapping.h"

#include "net/router/NatPmpClient.h"
#include "net/router/PcpClient.h"
#include "net/router/RouterAddresses.h"
#include "net/router/UpnpClient.h"
#include "net/router/UpnpGateway.h"

#include <algorithm>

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
    return -1;
}

} // namespace

RouterProtocols realRouterProtocols(QObject *parent)
{
    auto *upnp = new UpnpGateway(QAbstractSocket::IPv4Protocol, parent);
    auto *upnp6 = new UpnpGateway(QAbstractSocket::IPv6Protocol, parent);
    RouterProtocols protocols;
    protocols.ipv4 = {new PcpClient(QAbstractSocket::IPv4Protocol, parent),
                      new NatPmpClient(parent), new UpnpClient(*upnp, parent)};
    protocols.ipv6 = {new PcpClient(QAbstractSocket::IPv6Protocol, parent),
                      new UpnpClient(*upnp6, parent)};
    protocols.globalIPv6 = globalIPv6Address;
    protocols.lanAddress = [] { return lanAddress().toString(); };
    return protocols;
}

PortMapping::PortMapping(quint16 port, QObject *parent)
    : PortMapping(port, realRouterProtocols, parent)
{
}

PortMapping::PortMapping(quint16 port, Factory factory, QObject *parent)
    : QObject(parent)
    , m_port(port)
    , m_factory(std::move(factory))
{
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

QString PortMapping::publicAddress() const
{
    return m_ipv4.mapping ? m_ipv4.mapping->address.toString() : QString();
}

QString PortMapping::publicIPv6Address() const
{
    return m_ipv6.mapping ? m_ipv6.mapping->address.toString() : QString();
}

std::optional<std::chrono::seconds> PortMapping::nextRenewal() const
{
    if (!m_renewal.isActive())
        return std::nullopt;
    return std::chrono::duration_cast<std::chrono::seconds>(m_renewal.intervalAsDuration());
}

void PortMapping::setStatus(State state, const QString &status)
{
    m_state = state;
    m_status = status;
    emit changed();
}

void PortMapping::open()
{
    if (m_state != State::Closed)
        return;
    if (!m_created) {
        m_created = true;
        m_protocols = m_factory(this);
        for (MappingProtocol *protocol : m_protocols.ipv4 + m_protocols.ipv6) {
            connect(protocol, &MappingProtocol::answered, this,
                    [this, protocol](const MappingAnswer &answer) {
                        onAnswered(protocol, answer);
                    });
            connect(protocol, &MappingProtocol::unmapped, this,
                    [this, protocol](const QString &detail) { onUnmapped(protocol, detail); });
            connect(protocol, &MappingProtocol::settled, this,
                    [this, protocol](const QString &detail) { onSettled(protocol, detail); });
        }
    }
    m_ipv6Address = m_protocols.globalIPv6 ? m_protocols.globalIPv6() : QHostAddress();
    m_ipv4 = Phase();
    m_ipv4.protocols = m_protocols.ipv4;
    m_ipv6 = Phase();
    if (!m_ipv6Address.isNull())
        m_ipv6.protocols = m_protocols.ipv6;
    m_family = Family::IPv4;
    m_asked = nullptr;
    m_details.clear();
    setStatus(State::Opening, tr("Asking the router to open port %1...").arg(m_port));
    m_attemptDeadline.start();
    for (MappingProtocol *protocol : m_ipv4.protocols + m_ipv6.protocols)
        protocol->prepare();
    tryNext();
}

MappingRequest PortMapping::request() const
{
    MappingRequest request;
    request.port = m_port;
    request.lifetime = LeaseSeconds;
    if (m_family == Family::IPv6)
        request.internalAddress = m_ipv6Address;
    return request;
}

void PortMapping::tryNext()
{
    Phase &phase = current();
    if (!phase.done && phase.next < phase.protocols.size()) {
        m_asked = phase.protocols.at(phase.next++);
        m_asked->map(request());
        return;
    }
    phase.done = true;
    if (m_family == Family::IPv4) {
        m_family = Family::IPv6;
        tryNext();
        return;
    }
    finishAttempt();
}

void PortMapping::onAnswered(MappingProtocol *protocol, const MappingAnswer &answer)
{
    if (m_state == State::Opening)
        onAttemptAnswer(protocol, answer);
    else if (m_state == State::Open)
        onRenewalAnswer(protocol, answer);
}

void PortMapping::onAttemptAnswer(MappingProtocol *protocol, const MappingAnswer &answer)
{
    if (protocol != m_asked)
        return;
    m_asked = nullptr;
    Phase &phase = current();
    MappingAnswer::Outcome outcome = answer.outcome;
    QString detail = answer.detail;
    if (outcome == MappingAnswer::Outcome::Mapped && answer.externalPort != m_port) {
        // The players' copies connect to this port alone.
        outcome = MappingAnswer::Outcome::Conflict;
        detail += tr(", but as port %1: %2 is taken").arg(answer.externalPort).arg(m_port);
        protocol->unmap();
    } else if (outcome == MappingAnswer::Outcome::Mapped && m_family == Family::IPv4
               && isPrivateOrShared(answer.externalAddress)) {
        outcome = MappingAnswer::Outcome::NoPublicAddress;
        detail += tr(", but on the address %1").arg(answer.externalAddress.toString());
        protocol->unmap();
    } else if (outcome == MappingAnswer::Outcome::Mapped && answer.lifetime > 0
               && answer.lifetime < MinimumLeaseSeconds) {
        // Gone before it could be renewed. UPnP's lease of 0 is one that never ends.
        outcome = MappingAnswer::Outcome::Refused;
        detail += tr(", too short a lease to keep");
        protocol->unmap();
    } else if (outcome == MappingAnswer::Outcome::NoPublicAddress
               && !answer.externalAddress.isNull()
               && !detail.contains(answer.externalAddress.toString())) {
        detail += tr(", router's address %1").arg(answer.externalAddress.toString());
    }
    m_details.append(m_family == Family::IPv6 ? tr("IPv6: %1").arg(detail) : detail);
    if (outcome == MappingAnswer::Outcome::Mapped) {
        phase.mapping = Mapping{protocol, answer.externalAddress, answer.lifetime};
        phase.done = true;
    } else {
        if (weight(outcome) > weight(phase.failure))
            phase.failure = outcome;
        // Another protocol would meet the same taken port or the same private address.
        phase.done = outcome == MappingAnswer::Outcome::Conflict
                || outcome == MappingAnswer::Outcome::NoPublicAddress;
    }
    tryNext();
}

QList<MappingProtocol *> PortMapping::mappedProtocols() const
{
    QList<MappingProtocol *> protocols;
    for (const Phase *phase : {&m_ipv4, &m_ipv6}) {
        if (phase->mapping)
            protocols.append(phase->mapping->protocol);
    }
    return protocols;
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

void PortMapping::finishAttempt()
{
    m_attemptDeadline.stop();
    if (m_ipv6Address.isNull())
        m_details.append(tr("IPv6: this machine has no global IPv6 address"));
    if (!m_ipv4.mapping && !m_ipv6.mapping) {
        setStatus(State::Closed, failureText(m_ipv4.failure));
        return;
    }
    QString status;
    if (m_ipv4.mapping) {
        status = tr("Port %1 is open on the router. Players on the internet type the address "
                    "below into their Settings.")
                         .arg(m_port);
        if (m_ipv6.mapping)
            status += tr(" Players with IPv6 can use the IPv6 address instead.");
    } else {
        status = failureText(m_ipv4.failure)
                + tr(" Players with IPv6 can still join at the IPv6 address below.");
    }
    setStatus(State::Open, status);
    // After the status: a lease that lapsed at once would leave the window saying so.
    m_leaseLeft = shortestLease();
    scheduleRenewal();
}

quint32 PortMapping::shortestLease() const
{
    quint32 shortest = 0;
    for (const Phase *phase : {&m_ipv4, &m_ipv6}) {
        // A lease of 0 never ends; one longer than asked for is renewed as if it were not.
        if (phase->mapping && phase->mapping->lifetime > 0) {
            const quint32 lease = std::min(phase->mapping->lifetime, LeaseSeconds);
            shortest = shortest == 0 ? lease : std::min(shortest, lease);
        }
    }
    return shortest;
}

void PortMapping::scheduleRenewal()
{
    if (m_leaseLeft == 0)
        return;
    const quint32 interval = m_leaseLeft / 2;
    if (interval < ShortestRetrySeconds) {
        // The router may hold it a little longer; the window says it is gone, so it is.
        for (MappingProtocol *protocol : mappedProtocols())
            protocol->unmap();
        for (Phase *phase : {&m_ipv4, &m_ipv6})
            phase->mapping.reset();
        setStatus(State::Closed,
                  tr("The router no longer renews port %1, so players on the internet cannot "
                     "join any more. Open the port again, or forward it by hand.")
                          .arg(m_port));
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
    m_leaseLeft -= std::min(m_leaseLeft, m_renewalInterval);
    m_renewalFailed = false;
    m_renewing = mappedProtocols();
    for (MappingProtocol *protocol : QList<MappingProtocol *>(m_renewing))
        protocol->renew();
}

void PortMapping::onRenewalAnswer(MappingProtocol *protocol, const MappingAnswer &answer)
{
    if (!m_renewing.removeOne(protocol))
        return;
    Phase &phase = m_ipv4.mapping && m_ipv4.mapping->protocol == protocol ? m_ipv4 : m_ipv6;
    if (answer.outcome == MappingAnswer::Outcome::Mapped && answer.externalPort == m_port) {
        phase.mapping->lifetime = answer.lifetime;
    } else {
        m_renewalFailed = true;
        m_details.append(tr("Renewal: %1").arg(answer.detail));
    }
    if (!m_renewing.isEmpty())
        return;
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
    if (m_asked) {
        m_details.append(
                tr("%1: no answer within %2 s").arg(m_asked->name()).arg(AttemptMs / 1000));
        m_asked->abandon();
        m_asked = nullptr;
    }
    finishAttempt();
}

void PortMapping::close()
{
    switch (m_state) {
    case State::Closing:
        return;
    case State::Opening:
        m_attemptDeadline.stop();
        if (m_asked)
            m_asked->abandon();
        m_asked = nullptr;
        break;
    case State::Closed:
    case State::Open:
        break;
    }
    m_renewal.stop();
    m_renewing.clear();
    m_unmapping = mappedProtocols();
    // A grant given up on, in this attempt or an earlier one, may still be on its way: the
    // port is closed only once the router has answered for it.
    m_settling.clear();
    for (MappingProtocol *protocol : m_protocols.ipv4 + m_protocols.ipv6) {
        if (protocol->isSettling())
            m_settling.append(protocol);
    }
    if (m_unmapping.isEmpty() && m_settling.isEmpty()) {
        if (m_state == State::Closed)
            emit closed();
        else
            finishClose(tr("Port %1 is closed on the router.").arg(m_port));
        return;
    }
    setStatus(State::Closing, tr("Closing port %1 on the router...").arg(m_port));
    m_closeDeadline.start();
    for (MappingProtocol *protocol : QList<MappingProtocol *>(m_unmapping))
        protocol->unmap();
}

void PortMapping::onUnmapped(MappingProtocol *protocol, const QString &detail)
{
    if (m_state != State::Closing || !m_unmapping.removeOne(protocol))
        return;
    m_details.append(detail);
    if (m_unmapping.isEmpty() && m_settling.isEmpty())
        finishClose(tr("Port %1 is closed on the router.").arg(m_port));
}

void PortMapping::onSettled(MappingProtocol *protocol, const QString &detail)
{
    // Once a new attempt has begun, the details are its own.
    if (m_state == State::Opening || m_state == State::Open)
        return;
    m_details.append(detail);
    if (m_state == State::Closing && m_settling.removeOne(protocol) && m_unmapping.isEmpty()
        && m_settling.isEmpty()) {
        finishClose(tr("Port %1 is closed on the router.").arg(m_port));
        return;
    }
    emit changed();
}

void PortMapping::onCloseDeadline()
{
    if (m_state != State::Closing)
        return;
    bool permanent = false;
    for (const Phase *phase : {&m_ipv4, &m_ipv6}) {
        if (phase->mapping && phase->mapping->lifetime == 0
            && m_unmapping.contains(phase->mapping->protocol))
            permanent = true;
    }
    for (MappingProtocol *protocol : m_unmapping + m_settling)
        m_details.append(tr("%1: no answer within %2 s").arg(protocol->name()).arg(CloseMs / 1000));
    for (MappingProtocol *protocol : std::as_const(m_unmapping))
        protocol->abandon();
    if (permanent)
        finishClose(tr("The router did not answer in time. Port %1 stays open on it until you "
                       "remove it in the router's settings.")
                            .arg(m_port));
    else
        finishClose(tr("The router did not answer in time. Port %1 closes by itself when its "
                       "lease runs out, within %2 minutes.")
                            .arg(m_port)
                            .arg(LeaseSeconds / 60));
}

void PortMapping::finishClose(const QString &status)
{
    m_closeDeadline.stop();
    m_unmapping.clear();
    m_settling.clear();
    for (Phase *phase : {&m_ipv4, &m_ipv6})
        phase->mapping.reset();
    setStatus(State::Closed, status);
    emit closed();
}

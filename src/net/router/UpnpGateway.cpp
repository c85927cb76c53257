/*
 * Turns queued jobs into SOAP calls that open, renew and remove port mappings and IPv6 pinholes on
 * the default gateway. The front of m_queue is the running job: runNext starts it, looking for the
 * gateway first when needed, perform picks the method for its kind, and a chain of asynchronous
 * replies ends in finish, which pops it and starts the next. A chain must reach finish once or be
 * dropped by stopRequests, else the queue stands still. m_granting marks the stretch in which the
 * router may have opened something, so that abandon lets the chain run on and take it back.
 */
#include "net/router/UpnpGateway.h"

#include "net/router/RouterAddresses.h"

namespace {

using Found = UpnpDiscovery::Found;
using Outcome = MappingAnswer::Outcome;

// Error codes as soapReply reads them from the router's answer. This one lets a DeletePortMapping
// count as removed, since the mapping is gone either way.
constexpr int NoSuchEntryInArray = 714;
constexpr int UpnpConflict = 718;
// Makes addMapping ask a second time, with a lifetime of 0.
constexpr int OnlyPermanentLeases = 725;
// Only a label sent along with a port mapping; takeBackIfOurs tells its own mappings by the
// internal client, not by this text.
const QByteArray Description = "Aleacast";

MappingAnswer answerOf(Outcome outcome, const QString &detail)
{
    MappingAnswer answer;
    answer.outcome = outcome;
    answer.detail = detail;
    return answer;
}

// A refusal when the router said no, silence when it said nothing.
Outcome refusalOf(const SoapReply &reply)
{
    // Also set when something did arrive but was no SOAP answer, such as an HTTP 404 page without
    // an errorCode, so that counts as silence too.
    if (!reply.failure.isEmpty())
        return Outcome::NoAnswer;
    return reply.errorCode == UpnpConflict ? Outcome::Conflict : Outcome::Refused;
}

// The arguments that single out one mapping, for asking about it and for deleting it. They must
// match what addMapping sent, an empty remote host and TCP, or the router looks for another entry.
SoapArguments portEntry(quint16 port)
{
    return {{"NewRemoteHost", {}},
            {"NewExternalPort", QByteArray::number(port)},
            {"NewProtocol", "TCP"}};
}

} // namespace

// m_discovery keeps using m_requests, so m_requests has to stay declared before it in the class:
// it is then built first and destroyed last.
UpnpGateway::UpnpGateway(QAbstractSocket::NetworkLayerProtocol family, QObject *parent)
    : QObject(parent)
    , m_ipv6(family == QAbstractSocket::IPv6Protocol)
    , m_discovery(family, m_requests)
{
}

// A search or request under way ends here with its socket; nothing waits for the router.
UpnpGateway::~UpnpGateway()
{
    // Jobs still queued go with the object, and neither their done nor their settled runs.
    stopRequests();
}

// Puts the job at the tail and posts runNext. When a job is already running that posted call does
// nothing, because finish moves on to the next job by itself.
void UpnpGateway::submit(const UpnpJob &job, QObject *context,
                         std::function<void(const UpnpResult &)> done)
{
    Queued queued;
    queued.job = job;
    // The plain pointer is only ever compared, in abandon; the QPointer beside it turns null when
    // the context dies and so guards the callbacks.
    queued.owner = context;
    queued.context = context;
    queued.done = std::move(done);
    m_queue.push_back(std::move(queued));
    // Never answered inside the call that asked.
    QMetaObject::invokeMethod(this, &UpnpGateway::runNext, Qt::QueuedConnection);
}

// Walks the whole queue, as one context may own several jobs. Only the front job can be under way,
// so only there does it matter what the router has been asked; the others are simply erased.
bool UpnpGateway::abandon(const QObject *context, std::function<void(const QString &)> settled)
{
    bool settling = false;
    for (auto it = m_queue.begin(); it != m_queue.end();) {
        // A job given up earlier keeps the settled it was given then.
        if (it->owner != context || it->abandoned) {
            ++it;
        } else if (!m_running || it != m_queue.begin()) {
            // Erasing from a deque invalidates the iterator, so the walk goes on from the one
            // returned.
            it = m_queue.erase(it);
        } else if (m_granting || UpnpJob::isRemoval(it->job.kind)) {
            // The job stays at the front and its replies still arrive. A removal runs to its end,
            // and whatever an add is granted is taken back in the reply handlers, which ask
            // isAbandoned.
            it->abandoned = true;
            // A removal leaves nothing behind that would have to be taken back, so its settled is
            // not kept and the caller is not told to wait.
            if (m_granting) {
                it->settled = settled;
                settling = true;
            }
            ++it;
        } else {
            // The job is still looking for the gateway, asking for an address or the firewall's
            // status, or renewing a pinhole: no new opening can come of it, so its request is
            // dropped.
            stopRequests();
            // With this cleared, later jobs of the same context are erased as waiting ones, even
            // when they have moved up to the front.
            m_running = false;
            it = m_queue.erase(it);
        }
    }
    // A front job dropped above never reaches finish, so the next one has to be started from here.
    // Posting it keeps callbacks from running inside this call.
    QMetaObject::invokeMethod(this, &UpnpGateway::runNext, Qt::QueuedConnection);
    return settling;
}

// Drops whatever is on its way without an answer being reported, hence nothing is left that could
// grant. m_running is left alone: a caller that goes on using the queue must clear it and remove
// the front job, as abandon does.
void UpnpGateway::stopRequests()
{
    m_discovery.stop();
    m_requests.stop();
    m_granting = false;
}

void UpnpGateway::runNext()
{
    if (m_running || m_queue.empty())
        return;
    // Set before anything is asked, so a runNext posted meanwhile returns at once.
    m_running = true;
    // A copy, because finish pops the queue entry while the job is still in use.
    const UpnpJob job = m_queue.front().job;
    // Asking the router to delete a pinhole it never opened only earns a refusal.
    if (job.kind == UpnpJob::Kind::DeletePinhole && job.unguarded) {
        UpnpResult result{answerOf(Outcome::Mapped,
                                   QStringLiteral("%1: nothing to remove, the IPv6 firewall is off")
                                           .arg(m_discovery.where())),
                          {}};
        result.removed = true;
        finish(result);
        return;
    }
    // Each attempt looks anew, once; the requests of that attempt use what it found. A look
    // given up halfway leaves nothing found.
    if (m_discovery.found() == Found::NotLooked || job.kind == UpnpJob::Kind::Discover)
        m_discovery.discover([this, job] { perform(job); });
    else
        perform(job);
}

// Ends the front job, whichever way it went. The entry is taken off and m_running cleared before
// the callback runs, so the callback finds a consistent queue and may submit or abandon jobs
// itself.
void UpnpGateway::finish(const UpnpResult &result)
{
    m_granting = false;
    Queued done = std::move(m_queue.front());
    m_queue.pop_front();
    m_running = false;
    // An abandoned job never reports its result through done; settled, if one was kept, gets the
    // detail alone.
    if (done.abandoned) {
        if (done.context && done.settled)
            done.settled(result.answer.detail);
    } else if (done.context && done.done) {
        done.done(result);
    }
    runNext();
}

void UpnpGateway::finish(Outcome outcome, const QString &detail)
{
    finish(UpnpResult{answerOf(outcome, detail), {}});
}

// Runs once the discovery has an outcome to go by, and sends the job to the method for its kind.
void UpnpGateway::perform(const UpnpJob &job)
{
    if (job.kind == UpnpJob::Kind::Discover) {
        // An empty result: it only says that the look has ended, not what it found.
        finish({});
        return;
    }
    // NotConnected is let through on purpose: addPort turns it into NoPublicAddress along with the
    // address the router gives, and removals still go out.
    if (m_discovery.found() == Found::Nothing || m_discovery.found() == Found::NotGateway) {
        finish(m_discovery.found() == Found::Nothing ? Outcome::NoAnswer : Outcome::Refused,
               m_discovery.why());
        return;
    }
    const bool pinhole = job.kind == UpnpJob::Kind::AddPinhole
            || job.kind == UpnpJob::Kind::RenewPinhole || job.kind == UpnpJob::Kind::DeletePinhole;
    // UpnpRequests::call dereferences the control target unchecked, so a pinhole job must not get
    // past here without one.
    if (pinhole && !m_discovery.firewall().control) {
        finish(Outcome::Refused,
               QStringLiteral("%1: no IPv6 firewall control").arg(m_discovery.where()));
        return;
    }
    switch (job.kind) {
    case UpnpJob::Kind::AddPort:
    case UpnpJob::Kind::RenewPort:
        addPort(job);
        return;
    case UpnpJob::Kind::DeletePort:
        deletePort(job.port);
        return;
    case UpnpJob::Kind::AddPinhole:
        addPinhole(job);
        return;
    case UpnpJob::Kind::RenewPinhole:
        renewPinhole(job);
        return;
    case UpnpJob::Kind::DeletePinhole:
        deletePinhole(job.pinholeId);
        return;
    case UpnpJob::Kind::Discover:
        // Answered at the top; the case is here so that the switch names each kind.
        break;
    }
}

// For calls that open nothing new, where silence can simply end the job. An error code from the
// router still reaches then, which has to check for it. AddPortMapping and AddPinhole bypass this,
// since an unanswered one may have been granted all the same.
void UpnpGateway::callAnswered(const UpnpService &service, const QByteArray &action,
                               const SoapArguments &arguments, UpnpRequests::Then then)
{
    m_requests.call(service, action, arguments, [this, action, then](const SoapReply &reply) {
        if (reply.failure.isEmpty())
            then(reply);
        else
            finish(Outcome::NoAnswer, m_discovery.failed(action, reply));
    });
}

// Asks for the external address before mapping anything, so a gateway that could not be reached
// from outside is never given a mapping to hold.
void UpnpGateway::addPort(const UpnpJob &job)
{
    callAnswered(m_discovery.wan(), "GetExternalIPAddress", {},
                 [this, job](const SoapReply &reply) {
                     const QHostAddress publicAddress(
                             reply.values.value(QStringLiteral("NewExternalIPAddress")));
                     // A gateway that is not connected, or whose own address is private or shared,
                     // cannot be reached from the internet whatever it maps.
                     if (m_discovery.found() == Found::NotConnected || !reply.isDone()
                         || isPrivateOrShared(publicAddress)) {
                         // Silence was dealt with in callAnswered, so a reply that is not done
                         // here carries an error code.
                         MappingAnswer answer = answerOf(
                                 Outcome::NoPublicAddress,
                                 !reply.isDone()
                                         ? m_discovery.failed("GetExternalIPAddress", reply)
                                         : QStringLiteral("%1: %2, external address %3")
                                                   .arg(m_discovery.where(),
                                                        m_discovery.found() == Found::NotConnected
                                                                ? QStringLiteral("not connected")
                                                                : QStringLiteral("connected"),
                                                        publicAddress.isNull()
                                                                ? QStringLiteral("none")
                                                                : publicAddress.toString()));
                         answer.externalAddress = publicAddress;
                         finish({answer, {}});
                         return;
                     }
                     // The lifetime is passed beside the job so that a second try can lower it to
                     // 0.
                     addMapping(job, publicAddress, job.lifetime);
                 });
}

// Asks for the mapping and goes on to askLease once it is granted. A router that answers a request
// for 3600 s with OnlyPermanentLeases is asked again with 0; a lifetime already 0 is not repeated,
// which keeps this from looping.
void UpnpGateway::addMapping(const UpnpJob &job, const QHostAddress &publicAddress,
                             quint32 lifetime)
{
    // A version 2 gateway says which port it gave when the one asked for is taken; renewing
    // asks for the port already held.
    const bool any = m_discovery.isVersion2() && job.kind == UpnpJob::Kind::AddPort;
    const QByteArray action = any ? "AddAnyPortMapping" : "AddPortMapping";
    const QByteArray port = QByteArray::number(job.port);
    // From here on abandon no longer drops the request, as the router may act on it even if its
    // answer is never read.
    m_granting = true;
    m_requests.call(m_discovery.wan(), action,
                    {{"NewRemoteHost", {}},
                     {"NewExternalPort", port},
                     {"NewProtocol", "TCP"},
                     {"NewInternalPort", port},
                     {"NewInternalClient", m_discovery.lanAddress().toString().toLatin1()},
                     {"NewEnabled", "1"},
                     {"NewPortMappingDescription", Description},
                     {"NewLeaseDuration", QByteArray::number(lifetime)}},
                    [this, job, publicAddress, lifetime, any, action](const SoapReply &reply) {
                        // Asked for 8000 when that is taken, a version 2 gateway may answer 8001:
                        // that becomes the external port, while the internal port stays 8000.
                        const quint16 granted = any
                                ? reply.values.value(QStringLiteral("NewReservedPort")).toUShort()
                                : job.port;
                        if (isAbandoned()) {
                            // Given up on while the router was asked: take back what it granted, or
                            // what it may have granted without saying so.
                            if (reply.isDone())
                                deletePort(granted);
                            else if (!reply.failure.isEmpty())
                                takeBackIfOurs(job.port);
                            else
                                finish(Outcome::Refused, m_discovery.failed(action, reply));
                            return;
                        }
                        if (!reply.isDone()) {
                            m_granting = false;
                            if (!any && reply.errorCode == OnlyPermanentLeases && lifetime != 0)
                                addMapping(job, publicAddress, 0);
                            else
                                finish(refusalOf(reply), m_discovery.failed(action, reply));
                            return;
                        }
                        MappingAnswer answer = answerOf(Outcome::Mapped, {});
                        answer.externalAddress = publicAddress;
                        answer.externalPort = granted;
                        answer.lifetime = lifetime;
                        askLease(answer, action);
                    });
}

// The mapping already exists here, so a failed query does not fail the job: the lifetime asked for
// is reported instead. m_granting is still set, so a job abandoned meanwhile has its port deleted.
void UpnpGateway::askLease(MappingAnswer answer, const QByteArray &action)
{
    // The gateway may shorten the lease; it says by how much when asked.
    m_requests.call(m_discovery.wan(), "GetSpecificPortMappingEntry",
                    portEntry(answer.externalPort),
                    [this, answer, action](const SoapReply &reply) mutable {
                        if (isAbandoned()) {
                            deletePort(answer.externalPort);
                            return;
                        }
                        // A missing or unreadable value gives 0, which leaves the lifetime as
                        // asked. Asked for 7200 and told 3600, the answer says 3600; asked for 0
                        // and told 0, it stays 0 and is called permanent.
                        const quint32 left =
                                reply.values.value(QStringLiteral("NewLeaseDuration")).toUInt();
                        if (reply.isDone() && left > 0)
                            answer.lifetime = left;
                        answer.detail = answer.lifetime == 0
                                ? QStringLiteral("%1: %2, permanent (the router allows no lease)")
                                          .arg(m_discovery.where(), QLatin1String(action))
                                : QStringLiteral("%1: %2, mapped for %3 s")
                                          .arg(m_discovery.where(), QLatin1String(action))
                                          .arg(answer.lifetime);
                        finish({answer, {}});
                    });
}

// Serves both DeletePort jobs and the taking back of an abandoned grant; either way finishRemoval
// ends the job.
void UpnpGateway::deletePort(quint16 port)
{
    m_requests.call(m_discovery.wan(), "DeletePortMapping", portEntry(port),
                    [this](const SoapReply &reply) { finishRemoval("DeletePortMapping", reply); });
}

// Runs only for an abandoned add that got no usable answer. The router is asked who holds the
// port, and it is deleted only if that is this machine.
void UpnpGateway::takeBackIfOurs(quint16 port)
{
    // The port may be another machine's, if the add was refused after all.
    m_requests.call(
            m_discovery.wan(), "GetSpecificPortMappingEntry", portEntry(port),
            [this, port](const SoapReply &reply) {
                // Compared as addresses, so a different spelling of the same one still matches.
                if (reply.isDone()
                    && QHostAddress(reply.values.value(QStringLiteral("NewInternalClient")))
                            == m_discovery.lanAddress())
                    deletePort(port);
                else
                    finish(Outcome::NoAnswer,
                           reply.failure.isEmpty()
                                   ? QStringLiteral("%1: holds no mapping of this machine's")
                                             .arg(m_discovery.where())
                                   : m_discovery.failed("GetSpecificPortMappingEntry", reply));
            });
}

// Reads the firewall's status first: switched off, nothing needs opening; on but allowing no
// pinholes, the job is refused; otherwise AddPinhole is called. Only the exact text "0" counts as
// a no, so a value left out counts as a yes.
void UpnpGateway::addPinhole(const UpnpJob &job)
{
    callAnswered(
            m_discovery.firewall(), "GetFirewallStatus", {}, [this, job](const SoapReply &status) {
                // A router that will not say is taken to have its firewall on and to allow
                // pinholes.
                const bool firewallOn = !status.isDone()
                        || status.values.value(QStringLiteral("FirewallEnabled")) != u"0";
                const bool allowed = !status.isDone()
                        || status.values.value(QStringLiteral("InboundPinholeAllowed")) != u"0";
                if (firewallOn && !allowed) {
                    finish(Outcome::Refused,
                           QStringLiteral("%1: the IPv6 firewall allows no pinholes")
                                   .arg(m_discovery.where()));
                    return;
                }
                // No port is translated for a pinhole: the machine's own address and port are what
                // the outside uses.
                MappingAnswer answer = answerOf(Outcome::Mapped, {});
                answer.externalAddress = QHostAddress(job.internalAddress);
                answer.externalPort = job.port;
                answer.lifetime = job.lifetime;
                if (!firewallOn) {
                    answer.detail =
                            QStringLiteral("%1: the IPv6 firewall is off").arg(m_discovery.where());
                    UpnpResult result{answer, {}};
                    // Tells the caller that there is no pinhole to renew or delete; runNext
                    // answers a DeletePinhole job marked this way without asking the router.
                    result.unguarded = true;
                    finish(result);
                    return;
                }
                // Not set before the status query, which opens nothing and may be dropped.
                m_granting = true;
                m_requests.call(
                        m_discovery.firewall(), "AddPinhole",
                        {{"RemoteHost", {}},
                         {"RemotePort", "0"},
                         {"InternalClient", job.internalAddress.toLatin1()},
                         {"InternalPort", QByteArray::number(job.port)},
                         {"Protocol", "6"},
                         {"LeaseTime", QByteArray::number(job.lifetime)}},
                        [this, answer, job](const SoapReply &reply) mutable {
                            const QString id = reply.values.value(QStringLiteral("UniqueID"));
                            // A pinhole the router did not name cannot be taken back; it lapses
                            // with its lease.
                            if (isAbandoned() && reply.isDone()) {
                                deletePinhole(id);
                            } else if (!reply.isDone()) {
                                finish(refusalOf(reply), m_discovery.failed("AddPinhole", reply));
                            } else {
                                answer.detail = QStringLiteral("%1: AddPinhole, open for %2 s")
                                                        .arg(m_discovery.where())
                                                        .arg(job.lifetime);
                                // The id is the only handle on the pinhole: renewing and deleting
                                // both need it back in the job.
                                finish({answer, id});
                            }
                        });
            });
}

void UpnpGateway::renewPinhole(const UpnpJob &job)
{
    callAnswered(
            m_discovery.firewall(), "UpdatePinhole",
            {{"UniqueID", job.pinholeId.toLatin1()},
             {"NewLeaseTime", QByteArray::number(job.lifetime)}},
            [this, job](const SoapReply &reply) {
                // A router that restarted has forgotten the pinhole: open it anew.
                if (reply.errorCode != 0) {
                    // Any error code leads here, and the result then carries the id of the new
                    // pinhole instead of the one in the job.
                    addPinhole(job);
                    return;
                }
                UpnpResult result{
                        answerOf(Outcome::Mapped,
                                 QStringLiteral("%1: pinhole renewed").arg(m_discovery.where())),
                        job.pinholeId};
                result.answer.externalAddress = QHostAddress(job.internalAddress);
                result.answer.externalPort = job.port;
                result.answer.lifetime = job.lifetime;
                finish(result);
            });
}

void UpnpGateway::deletePinhole(const QString &id)
{
    m_requests.call(m_discovery.firewall(), "DeletePinhole", {{"UniqueID", id.toLatin1()}},
                    [this](const SoapReply &reply) { finishRemoval("DeletePinhole", reply); });
}

// The outcome only tells whether the router answered: it is Refused even for a confirmed removal,
// so callers must go by removed. DeletePortMapping answered with NoSuchEntryInArray gives removed
// as true although the detail describes a failed call.
void UpnpGateway::finishRemoval(const QByteArray &action, const SoapReply &reply)
{
    UpnpResult result{answerOf(reply.failure.isEmpty() ? Outcome::Refused : Outcome::NoAnswer,
                               reply.isDone()
                                       ? QStringLiteral("%1: removed").arg(m_discovery.where())
                                       : m_discovery.failed(action, reply)),
                      {}};
    // A port mapping the router does not know is one it no longer forwards. A pinhole's error
    // codes are not told apart: any of them leaves it possibly open.
    result.removed = reply.isDone()
            || (action == "DeletePortMapping" && reply.errorCode == NoSuchEntryInArray);
    finish(result);
}

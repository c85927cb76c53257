/*
 * Opens, renews and removes TCP port mappings and IPv6 pinholes on the default router over UPnP.
 * UpnpClient turns its calls into jobs, and UpnpGateway queues them and runs one at a time. A job
 * first needs a look for the router (search, description, connection status), whose result stays
 * in m_found and the service members for later jobs. A job then ends in finish(), which takes it
 * off the queue, reports it and starts the next, unless abandon() drops it first. While m_granting
 * is set the router may hold a grant nobody has been told of, so an abandoned job runs on to take
 * it back.
 */
#include "net/UpnpClient.h"

#include "net/RouterAddresses.h"
#include "net/SsdpSearch.h"

#include <QUrl>

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnperrors.h>

namespace {

using Outcome = MappingAnswer::Outcome;

constexpr int UpnpConflict = 718;
// The router's answer when it takes no lease but 0; addMapping() then asks once more without one.
constexpr int OnlyPermanentLeases = 725;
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
    // The failure text decides before the error code is looked at. With no failure, code 718 gives
    // Conflict and another code, such as 725, gives Refused.
    if (!reply.failure.isEmpty())
        return Outcome::NoAnswer;
    return reply.errorCode == UpnpConflict ? Outcome::Conflict : Outcome::Refused;
}

// Removals are treated apart twice: abandon() lets a running one reach its end, and ask() reports
// it by unmapped() instead of answered().
bool isRemoval(UpnpJob::Kind kind)
{
    return kind == UpnpJob::Kind::DeletePort || kind == UpnpJob::Kind::DeletePinhole;
}

// The three arguments by which a router knows a mapping. They must match what addMapping() sent,
// or the lookup and the removal would name another entry.
SoapArguments portEntry(quint16 port)
{
    return {{"NewRemoteHost", {}},
            {"NewExternalPort", QByteArray::number(port)},
            {"NewProtocol", "TCP"}};
}

} // namespace

UpnpGateway::UpnpGateway(QAbstractSocket::NetworkLayerProtocol family, QObject *parent)
    : QObject(parent)
    , m_ipv6(family == QAbstractSocket::IPv6Protocol)
{
}

// A search or request under way ends here with its socket; nothing waits for the router.
UpnpGateway::~UpnpGateway()
{
    stopRequests();
}

// Jobs run in the order they were submitted. The callback is not run for a job that is abandoned
// first.
void UpnpGateway::submit(const UpnpJob &job, QObject *context,
                         std::function<void(const UpnpResult &)> done)
{
    Queued queued;
    queued.job = job;
    // The same object in two roles: abandon() finds a caller's jobs by owner, and finish() tests
    // context before it calls back.
    queued.owner = context;
    queued.context = context;
    queued.done = std::move(done);
    m_queue.push_back(std::move(queued));
    // Never answered inside the call that asked.
    QMetaObject::invokeMethod(this, &UpnpGateway::runNext, Qt::QueuedConnection);
}

// Drops the jobs of one caller. True means that the running one may have been granted something:
// it goes on to take that back, and settled gets the closing text. On false, settled is not kept.
bool UpnpGateway::abandon(const QObject *context, std::function<void(const QString &)> settled)
{
    bool settling = false;
    for (auto it = m_queue.begin(); it != m_queue.end();) {
        if (it->owner != context || it->abandoned) {
            ++it;
        } else if (!m_running || it != m_queue.begin()) {
            // A waiting job has asked the router for nothing yet, so it can simply go. Only the
            // front entry can be the running one.
            it = m_queue.erase(it);
        } else if (m_granting || isRemoval(it->job.kind)) {
            // The router may already have acted on this request, so it has to run to its end.
            // finish() will see the mark and leave the job's own callback alone.
            it->abandoned = true;
            if (m_granting) {
                it->settled = settled;
                settling = true;
            }
            ++it;
        } else {
            // Neither a grant nor a removal is under way, so the request is cut off. Its callback
            // goes with it; left alive, it would carry on and finish() whatever job stood at the
            // front by then.
            stopRequests();
            m_running = false;
            it = m_queue.erase(it);
        }
    }
    // A job of another caller may have been waiting behind the one just cut off. If one is still
    // running or none is left, runNext() returns at once.
    QMetaObject::invokeMethod(this, &UpnpGateway::runNext, Qt::QueuedConnection);
    return settling;
}

// Deleting the search and the request also drops the connections to their signals, so no callback
// of theirs runs afterwards.
void UpnpGateway::stopRequests()
{
    delete m_search;
    m_search = nullptr;
    delete m_http;
    m_http = nullptr;
    m_granting = false;
}

// May be called at any time and more than once: submit() posts one call for each job, and those
// that find a job running or the queue empty do nothing.
void UpnpGateway::runNext()
{
    if (m_running || m_queue.empty())
        return;
    m_running = true;
    // A copy, because perform() can reach finish(), which removes the queue entry, before it
    // returns.
    const UpnpJob job = m_queue.front().job;
    // Each attempt looks anew, once; the requests of that attempt use what it found. A look
    // given up halfway leaves nothing found.
    if (m_found == Found::NotLooked || job.kind == UpnpJob::Kind::Discover)
        discover([this, job] { perform(job); });
    else
        perform(job);
}

// Must be reached once for each job that runs to its end, since it always takes the front entry.
// The entry is gone and m_running is cleared before the callback runs, so a callback that submits
// or abandons jobs meets a consistent queue.
void UpnpGateway::finish(const UpnpResult &result)
{
    m_granting = false;
    Queued done = std::move(m_queue.front());
    m_queue.pop_front();
    m_running = false;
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

// Runs a job on what the last look found. Each branch must lead to finish(), at once or from a
// later answer, or the queue would stand still.
void UpnpGateway::perform(const UpnpJob &job)
{
    if (job.kind == UpnpJob::Kind::Discover) {
        // The result is empty because the yield of this job is what discover() left in the
        // members.
        finish({});
        return;
    }
    // NotConnected is let through: addPort() reports it together with the external address, and a
    // removal can still be tried.
    if (m_found == Found::Nothing || m_found == Found::NotGateway) {
        finish(m_found == Found::Nothing ? Outcome::NoAnswer : Outcome::Refused, m_why);
        return;
    }
    const bool pinhole = job.kind == UpnpJob::Kind::AddPinhole
            || job.kind == UpnpJob::Kind::RenewPinhole || job.kind == UpnpJob::Kind::DeletePinhole;
    // call() dereferences the control target, so a job for a missing firewall service has to end
    // here.
    if (pinhole && !m_firewall.control) {
        finish(Outcome::Refused, QStringLiteral("%1: no IPv6 firewall control").arg(where()));
        return;
    }
    switch (job.kind) {
    // Renewing a port is the same request as adding it; only addMapping() tells the two apart, on
    // a version 2 gateway.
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
        break;
    }
}

// Sends a POST if a SOAP action is given and a GET otherwise. One request is under way at a time,
// and m_http points at it so that stopRequests() can end it.
void UpnpGateway::fetch(const HttpTarget &target, qsizetype maxBytes, const QByteArray &soapAction,
                        const QByteArray &body,
                        std::function<void(const RouterHttp::Answer &)> then)
{
    auto *http = new RouterHttp(target, maxBytes, this);
    m_http = http;
    connect(http, &RouterHttp::finished, this,
            [this, http, then](const RouterHttp::Answer &answer) {
                // The object is still emitting its signal, so it is deleted later. m_http is
                // cleared before the answer is passed on, because the next step may start a new
                // request and store it there.
                http->deleteLater();
                if (m_http == http)
                    m_http = nullptr;
                then(answer);
            });
    if (soapAction.isEmpty())
        http->get();
    else
        http->post(soapAction, body);
}

// Calls then whether or not a router was found; perform() reads the outcome from m_found and the
// reason from m_why.
void UpnpGateway::discover(std::function<void()> then)
{
    // All that an earlier look found is cleared first, so no control target of a former router
    // survives into this attempt.
    m_found = Found::NotLooked;
    m_wan = m_secondWan = m_firewall = Service();
    m_why.clear();
    // Only the next hop of the default route is believed: PCP and NAT-PMP ask it alone too.
    m_router =
            defaultGateway(m_ipv6 ? QAbstractSocket::IPv6Protocol : QAbstractSocket::IPv4Protocol);
    if (m_router.isNull()) {
        m_found = Found::Nothing;
        m_why = QStringLiteral("UPnP: this machine has no default gateway");
        then();
        return;
    }
    auto *search = new SsdpSearch(m_router, this);
    m_search = search;
    connect(search, &SsdpSearch::finished, this,
            [this, search, then](const QByteArray &location, const QStringList &ignored) {
                search->deleteLater();
                if (m_search == search)
                    m_search = nullptr;
                onSearched(location, ignored, then);
            });
    search->start();
}

void UpnpGateway::onSearched(const QByteArray &location, const QStringList &ignored,
                             std::function<void()> then)
{
    const std::optional<HttpTarget> description = targetOnGateway(location, {}, m_router);
    if (!description) {
        m_found = Found::Nothing;
        // The wait is given in seconds: if SearchMs were 1500, the text would read 3 s.
        m_why = QStringLiteral("UPnP: no gateway answered in %1 s")
                        .arg(2 * SsdpSearch::SearchMs / 1000.0);
        if (!ignored.isEmpty())
            m_why += QStringLiteral(" (not the router, so not asked: %1)")
                             .arg(ignored.join(QLatin1String(", ")));
        then();
        return;
    }
    fetch(*description, MaxDescriptionBytes, {}, {},
          [this, location, then](const RouterHttp::Answer &answer) {
              onDescription(location, answer, then);
          });
}

// Reads the services out of the router's description. A description that cannot be fetched counts
// as no answer, while one that lacks a usable WAN service counts as a refusal later in perform().
void UpnpGateway::onDescription(const QByteArray &location, const RouterHttp::Answer &answer,
                                std::function<void()> then)
{
    if (!answer.error.isEmpty() || answer.status != 200) {
        m_found = Found::Nothing;
        m_why = QStringLiteral("UPnP: the description at %1: %2")
                        .arg(m_router.toString(),
                             answer.error.isEmpty() ? QStringLiteral("HTTP %1").arg(answer.status)
                                                    : answer.error);
        then();
        return;
    }
    // The local address of the connection that reached the router. addMapping() names it as the
    // machine to forward to, and takeBackIfOurs() knows this machine's mappings by it.
    m_lanAddress = answer.localAddress;
    IGDdatas data{};
    // The library's parser reads no more than it is given and keeps every field in a fixed
    // buffer of its own, cutting what is longer.
    parserootdesc(answer.body.constData(), int(answer.body.size()), &data);
    // Control addresses may be relative. They are resolved against the base the description gives,
    // itself resolved against the description's location, or against that location if no base is
    // given.
    const QByteArray base = data.urlbase[0] == '\0'
            ? location
            : QUrl::fromEncoded(location)
                      .resolved(QUrl::fromEncoded(QByteArray(data.urlbase)))
                      .toEncoded();
    // A control address that gives no target on the router leaves control unset, and the service
    // then counts as absent.
    const auto service = [this, &base](const IGDdatas_service &found) {
        Service service;
        service.type = QByteArray(found.servicetype);
        if (found.controlurl[0] != '\0')
            service.control = targetOnGateway(QByteArray(found.controlurl), base, m_router);
        return service;
    };
    m_wan = service(data.first);
    m_secondWan = service(data.second);
    m_firewall = service(data.IPv6FC);
    // The prefix stops before the version number, so a gateway of either version is recognised.
    const bool isGateway = QByteArray(data.CIF.servicetype)
                                   .startsWith("urn:schemas-upnp-org:service:"
                                               "WANCommonInterfaceConfig:");
    if (!isGateway || !m_wan.control) {
        m_found = Found::NotGateway;
        m_why = isGateway && data.first.controlurl[0] != '\0'
                ? QStringLiteral("UPnP: the device at %1 sends its requests to another machine, "
                                 "which is not asked")
                          .arg(m_router.toString())
                : QStringLiteral("UPnP: the device at %1 is no internet gateway")
                          .arg(m_router.toString());
        then();
        return;
    }
    checkConnected(false, then);
}

// Asks the first WAN connection and, if that is not up, the second. An error code from the router
// counts as not connected; no answer at all ends the look as Nothing.
void UpnpGateway::checkConnected(bool second, std::function<void()> then)
{
    call(second ? m_secondWan : m_wan, "GetStatusInfo", {},
         [this, second, then](const SoapReply &reply) {
             if (!reply.failure.isEmpty()) {
                 m_found = Found::Nothing;
                 m_why = failed("GetStatusInfo", reply);
             } else if (reply.values.value(QStringLiteral("NewConnectionStatus")) == u"Connected") {
                 // The later requests use m_wan alone, so the connection that is up has to take
                 // its place.
                 if (second)
                     std::swap(m_wan, m_secondWan);
                 m_found = Found::Connected;
             } else if (!second && m_secondWan.control) {
                 // A gateway with two WAN connections may have the second one up.
                 checkConnected(true, then);
                 return;
             } else {
                 m_found = Found::NotConnected;
             }
             then();
         });
}

// The service's control target must be set: onDescription() checks it for the WAN service,
// checkConnected() for the second one and perform() for the firewall.
void UpnpGateway::call(const Service &service, const QByteArray &action,
                       const SoapArguments &arguments, Then then)
{
    fetch(*service.control, MaxAnswerBytes, service.type + '#' + action,
          soapRequest(service.type, action, arguments),
          [then](const RouterHttp::Answer &answer) { then(soapReply(answer)); });
}

// Ends the job itself when the router stays silent, so then sees only real replies, error codes
// included. It does not suit a request that grants something, where silence may hide a grant that
// must be taken back.
void UpnpGateway::callAnswered(const Service &service, const QByteArray &action,
                               const SoapArguments &arguments, Then then)
{
    call(service, action, arguments, [this, action, then](const SoapReply &reply) {
        if (reply.failure.isEmpty())
            then(reply);
        else
            finish(Outcome::NoAnswer, failed(action, reply));
    });
}

// The external address is asked for before anything is mapped, so a gateway that cannot be reached
// from outside is left without a new entry.
void UpnpGateway::addPort(const UpnpJob &job)
{
    callAnswered(m_wan, "GetExternalIPAddress", {}, [this, job](const SoapReply &reply) {
        const QHostAddress publicAddress(
                reply.values.value(QStringLiteral("NewExternalIPAddress")));
        // A gateway that is not connected, or whose own address is private or shared, cannot
        // be reached from the internet whatever it maps.
        if (m_found == Found::NotConnected || !reply.isDone() || isPrivateOrShared(publicAddress)) {
            MappingAnswer answer = answerOf(
                    Outcome::NoPublicAddress,
                    !reply.isDone()
                            ? failed("GetExternalIPAddress", reply)
                            : QStringLiteral("%1: %2, external address %3")
                                      .arg(where(),
                                           m_found == Found::NotConnected
                                                   ? QStringLiteral("not connected")
                                                   : QStringLiteral("connected"),
                                           publicAddress.isNull() ? QStringLiteral("none")
                                                                  : publicAddress.toString()));
            answer.externalAddress = publicAddress;
            finish({answer, {}});
            return;
        }
        addMapping(job, publicAddress, job.lifetime);
    });
}

void UpnpGateway::addMapping(const UpnpJob &job, const QHostAddress &publicAddress,
                             quint32 lifetime)
{
    // A version 2 gateway says which port it gave when the one asked for is taken; renewing
    // asks for the port already held.
    const bool any = isVersion2() && job.kind == UpnpJob::Kind::AddPort;
    const QByteArray action = any ? "AddAnyPortMapping" : "AddPortMapping";
    const QByteArray port = QByteArray::number(job.port);
    // From here an abandoned job may leave a mapping behind, so abandon() marks it instead of
    // cutting the request.
    m_granting = true;
    call(m_wan, action,
         {{"NewRemoteHost", {}},
          {"NewExternalPort", port},
          {"NewProtocol", "TCP"},
          {"NewInternalPort", port},
          {"NewInternalClient", m_lanAddress.toString().toLatin1()},
          {"NewEnabled", "1"},
          {"NewPortMappingDescription", Description},
          {"NewLeaseDuration", QByteArray::number(lifetime)}},
         [this, job, publicAddress, lifetime, any, action](const SoapReply &reply) {
             // Asked for port 6000, a version 2 gateway may reply with 6001, and 6001 is then the
             // port to report and to take back. AddPortMapping grants the port asked for or none.
             const quint16 granted = any
                     ? reply.values.value(QStringLiteral("NewReservedPort")).toUShort()
                     : job.port;
             if (isAbandoned()) {
                 // Given up on while the router was asked: take back what it granted, or what
                 // it may have granted without saying so.
                 if (reply.isDone())
                     deletePort(granted);
                 else if (!reply.failure.isEmpty())
                     takeBackIfOurs(job.port);
                 else
                     finish(Outcome::Refused, failed(action, reply));
                 return;
             }
             if (!reply.isDone()) {
                 m_granting = false;
                 // Asked for 3600 s and answered 725, the same port is requested again with lease
                 // 0. The test on lifetime keeps this to a single retry.
                 if (!any && reply.errorCode == OnlyPermanentLeases && lifetime != 0)
                     addMapping(job, publicAddress, 0);
                 else
                     finish(refusalOf(reply), failed(action, reply));
                 return;
             }
             MappingAnswer answer = answerOf(Outcome::Mapped, {});
             answer.externalAddress = publicAddress;
             answer.externalPort = granted;
             answer.lifetime = lifetime;
             // m_granting stays set during this question, so a job abandoned meanwhile still has
             // its mapping removed.
             askLease(answer, action);
         });
}

// The mapping already stands, so a question that fails does not undo it: the job is still reported
// as Mapped, with the lifetime asked for.
void UpnpGateway::askLease(MappingAnswer answer, const QByteArray &action)
{
    // The gateway may shorten the lease; it says by how much when asked.
    call(m_wan, "GetSpecificPortMappingEntry", portEntry(answer.externalPort),
         [this, answer, action](const SoapReply &reply) mutable {
             if (isAbandoned()) {
                 deletePort(answer.externalPort);
                 return;
             }
             // A missing or unreadable value becomes 0 and is ignored below. Asked for 3600 s, a
             // reply of 1800 gives 1800, and a reply of 0 leaves 3600.
             const quint32 left = reply.values.value(QStringLiteral("NewLeaseDuration")).toUInt();
             if (reply.isDone() && left > 0)
                 answer.lifetime = left;
             answer.detail = answer.lifetime == 0
                     ? QStringLiteral("%1: %2, permanent (the router allows no lease)")
                               .arg(where(), QLatin1String(action))
                     : QStringLiteral("%1: %2, mapped for %3 s")
                               .arg(where(), QLatin1String(action))
                               .arg(answer.lifetime);
             finish({answer, {}});
         });
}

// Ends the job, be it a removal or an abandoned grant being taken back.
void UpnpGateway::deletePort(quint16 port)
{
    call(m_wan, "DeletePortMapping", portEntry(port), [this](const SoapReply &reply) {
        // The outcome has no reader here: for a removal ask() passes on only the detail, and so
        // does finish() for an abandoned job.
        finish(Outcome::NoAnswer, removed("DeletePortMapping", reply));
    });
}

// Used when an add got no answer, so that it is unknown whether the port was mapped. The entry is
// removed only if it points at this machine's address.
void UpnpGateway::takeBackIfOurs(quint16 port)
{
    // The port may be another machine's, if the add was refused after all.
    call(m_wan, "GetSpecificPortMappingEntry", portEntry(port),
         [this, port](const SoapReply &reply) {
             if (reply.isDone()
                 && QHostAddress(reply.values.value(QStringLiteral("NewInternalClient")))
                         == m_lanAddress)
                 deletePort(port);
             else
                 finish(Outcome::NoAnswer,
                        reply.failure.isEmpty()
                                ? QStringLiteral("%1: holds no mapping of this machine's")
                                          .arg(where())
                                : failed("GetSpecificPortMappingEntry", reply));
         });
}

void UpnpGateway::addPinhole(const UpnpJob &job)
{
    // The status is asked for first because a firewall that is off needs no pinhole and one that
    // forbids them need not be asked.
    callAnswered(m_firewall, "GetFirewallStatus", {}, [this, job](const SoapReply &status) {
        // A router that will not say is taken to have its firewall on and to allow pinholes.
        const bool firewallOn =
                !status.isDone() || status.values.value(QStringLiteral("FirewallEnabled")) != u"0";
        // Only a plain 0 forbids; a reply that lacks the value counts as allowing pinholes.
        const bool allowed = !status.isDone()
                || status.values.value(QStringLiteral("InboundPinholeAllowed")) != u"0";
        if (firewallOn && !allowed) {
            finish(Outcome::Refused,
                   QStringLiteral("%1: the IPv6 firewall allows no pinholes").arg(where()));
            return;
        }
        MappingAnswer answer = answerOf(Outcome::Mapped, {});
        // A pinhole translates nothing, so players reach the machine at its own address and port.
        answer.externalAddress = QHostAddress(job.internalAddress);
        answer.externalPort = job.port;
        answer.lifetime = job.lifetime;
        // Reported as Mapped although nothing was opened, and therefore without a pinhole id.
        if (!firewallOn) {
            answer.detail = QStringLiteral("%1: the IPv6 firewall is off").arg(where());
            finish({answer, {}});
            return;
        }
        m_granting = true;
        call(m_firewall, "AddPinhole",
             {{"RemoteHost", {}},
              {"RemotePort", "0"},
              {"InternalClient", job.internalAddress.toLatin1()},
              {"InternalPort", QByteArray::number(job.port)},
              {"Protocol", "6"},
              {"LeaseTime", QByteArray::number(job.lifetime)}},
             [this, answer, job](const SoapReply &reply) mutable {
                 const QString id = reply.values.value(QStringLiteral("UniqueID"));
                 // A pinhole the router did not name cannot be taken back; it lapses with its
                 // lease.
                 if (isAbandoned() && reply.isDone()) {
                     deletePinhole(id);
                 } else if (!reply.isDone()) {
                     // This also ends an abandoned job that was refused or got no reply; finish()
                     // then hands the text to settled.
                     finish(refusalOf(reply), failed("AddPinhole", reply));
                 } else {
                     answer.detail = QStringLiteral("%1: AddPinhole, open for %2 s")
                                             .arg(where())
                                             .arg(job.lifetime);
                     // The id goes back to the client, which must name it to renew or delete the
                     // pinhole.
                     finish({answer, id});
                 }
             });
    });
}

void UpnpGateway::renewPinhole(const UpnpJob &job)
{
    callAnswered(m_firewall, "UpdatePinhole",
                 {{"UniqueID", job.pinholeId.toLatin1()},
                  {"NewLeaseTime", QByteArray::number(job.lifetime)}},
                 [this, job](const SoapReply &reply) {
                     // A router that restarted has forgotten the pinhole: open it anew.
                     if (reply.errorCode != 0) {
                         // Any error code leads here. The pinhole opened this way has a new id,
                         // which replaces the old one in ask().
                         addPinhole(job);
                         return;
                     }
                     UpnpResult result{answerOf(Outcome::Mapped,
                                                QStringLiteral("%1: pinhole renewed").arg(where())),
                                       job.pinholeId};
                     result.answer.externalAddress = QHostAddress(job.internalAddress);
                     result.answer.externalPort = job.port;
                     result.answer.lifetime = job.lifetime;
                     finish(result);
                 });
}

void UpnpGateway::deletePinhole(const QString &id)
{
    call(m_firewall, "DeletePinhole", {{"UniqueID", id.toLatin1()}},
         [this](const SoapReply &reply) {
             finish(Outcome::NoAnswer, removed("DeletePinhole", reply));
         });
}

// Judged by the version at the end of the WAN service's type, after checkConnected() has chosen
// between the two connections.
bool UpnpGateway::isVersion2() const
{
    return m_wan.type.endsWith(":2");
}

QString UpnpGateway::where() const
{
    return QStringLiteral("UPnP %1 at %2")
            .arg(isVersion2() ? QStringLiteral("IGD:2") : QStringLiteral("IGD:1"),
                 m_router.toString());
}

// Gives the failure text if no proper reply came, otherwise the error code, followed in brackets
// by the library's name for it when it has one.
QString UpnpGateway::failed(const QByteArray &action, const SoapReply &reply) const
{
    if (!reply.failure.isEmpty())
        return QStringLiteral("%1: %2: %3").arg(where(), QLatin1String(action), reply.failure);
    const char *text = strupnperror(reply.errorCode);
    return QStringLiteral("%1: %2 error %3%4")
            .arg(where(), QLatin1String(action))
            .arg(reply.errorCode)
            .arg(text ? QStringLiteral(" (%1)").arg(QString::fromUtf8(text)) : QString());
}

QString UpnpGateway::removed(const QByteArray &action, const SoapReply &reply) const
{
    return reply.isDone() ? QStringLiteral("%1: removed").arg(where()) : failed(action, reply);
}

// The gateway's address family settles for good whether this client asks for port mappings or
// pinholes. The gateway is shared by reference and must outlive the client.
UpnpClient::UpnpClient(UpnpGateway &gateway, QObject *parent)
    : MappingProtocol(parent)
    , m_gateway(gateway)
    , m_pinhole(gateway.isIPv6())
{
}

QString UpnpClient::name() const
{
    return QStringLiteral("UPnP IGD");
}

// No callback is passed, so nothing is reported.
void UpnpClient::prepare()
{
    m_gateway.submit({}, this);
}

// The request is kept because later renewals take their lifetime and internal address from it.
void UpnpClient::map(const MappingRequest &request)
{
    m_request = request;
    ask(m_pinhole ? UpnpJob::Kind::AddPinhole : UpnpJob::Kind::AddPort);
}

void UpnpClient::renew()
{
    ask(m_pinhole ? UpnpJob::Kind::RenewPinhole : UpnpJob::Kind::RenewPort);
}

void UpnpClient::unmap()
{
    ask(m_pinhole ? UpnpJob::Kind::DeletePinhole : UpnpJob::Kind::DeletePort);
}

// The gateway never calls back from inside abandon(), so startSettling() comes before
// finishSettling().
void UpnpClient::abandon()
{
    if (m_gateway.abandon(this, [this](const QString &detail) { finishSettling(detail); }))
        startSettling();
}

UpnpJob UpnpClient::job(UpnpJob::Kind kind) const
{
    UpnpJob job;
    job.kind = kind;
    // Asked for 6000 and granted 6001, a renewal or removal names 6001, while a new add asks for
    // 6000 again.
    job.port = kind == UpnpJob::Kind::AddPort || kind == UpnpJob::Kind::AddPinhole ? m_request.port
                                                                                   : m_externalPort;
    job.lifetime = m_request.lifetime;
    job.internalAddress = m_request.internalAddress.toString();
    job.pinholeId = m_pinholeId;
    return job;
}

void UpnpClient::ask(UpnpJob::Kind kind)
{
    m_gateway.submit(job(kind), this, [this, kind](const UpnpResult &result) {
        if (isRemoval(kind)) {
            emit unmapped(result.answer.detail);
            return;
        }
        // Only a success replaces the port and the id. After a failed renewal the old ones stay,
        // so unmap() can still name what the router may hold. They are stored before answered() is
        // emitted, as a slot may renew or unmap at once.
        if (result.answer.outcome == MappingAnswer::Outcome::Mapped) {
            m_externalPort = result.answer.externalPort;
            m_pinholeId = result.pinholeId;
        }
        emit answered(result.answer);
    });
}

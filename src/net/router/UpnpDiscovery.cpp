/*
 * Finds the router's UPnP services in a chain of asynchronous steps: default gateway, SSDP search,
 * description, then the connection status of its WAN service. Each step either starts the next or
 * records the outcome in m_found, mostly with a reason in m_why, and calls then. The services and
 * the router's address are members that later steps read, so discover() resets the services and
 * the outcome before anything else. Control URLs are kept only when they lie on the gateway.
 */
#include "net/router/UpnpDiscovery.h"

#include "net/router/RouterAddresses.h"
#include "net/router/SsdpSearch.h"

#include <QUrl>

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnperrors.h>

// Any family other than IPv6 is treated as IPv4.
UpnpDiscovery::UpnpDiscovery(QAbstractSocket::NetworkLayerProtocol family, UpnpRequests &requests,
                             QObject *parent)
    : QObject(parent)
    , m_family(family == QAbstractSocket::IPv6Protocol ? QAbstractSocket::IPv6Protocol
                                                       : QAbstractSocket::IPv4Protocol)
    , m_requests(requests)
{
}

// Deleting the search also drops its connection, so the continuation given to discover() is not
// called for it. A description or status request already handed to m_requests is not touched here.
void UpnpDiscovery::stop()
{
    delete m_search;
    m_search = nullptr;
}

void UpnpDiscovery::discover(std::function<void()> then)
{
    m_found = Found::NotLooked;
    m_wan = m_secondWan = m_firewall = UpnpService();
    m_why.clear();
    // Only the next hop of the default route is believed: PCP and NAT-PMP ask it alone too.
    m_router = defaultGateway(m_family);
    // Here then runs before discover() returns, so a caller must be ready for that.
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
                // This runs inside the search's own signal, so the search must not be deleted on
                // the spot.
                search->deleteLater();
                // A later discover() may have put another search here, which must stay.
                if (m_search == search)
                    m_search = nullptr;
                onSearched(location, ignored, then);
            });
    search->start();
}

void UpnpDiscovery::onSearched(const QByteArray &location, const QStringList &ignored,
                               std::function<void()> then)
{
    // An empty location, which the search reports when the gateway did not answer, gives no target
    // either, so one test covers both cases.
    const std::optional<HttpTarget> description = targetOnGateway(location, {}, m_router);
    if (!description) {
        m_found = Found::Nothing;
        m_why = QStringLiteral("UPnP: no gateway answered in %1 s")
                        .arg(2 * SsdpSearch::SearchMs / 1000.0);
        if (!ignored.isEmpty())
            m_why += QStringLiteral(" (not the router, so not asked: %1)")
                             .arg(ignored.join(QLatin1String(", ")));
        then();
        return;
    }
    // The location is captured by value, because the reference ends with this call while the
    // answer comes later; it is needed then as the base for relative URLs.
    m_requests.fetch(*description, UpnpRequests::MaxDescriptionBytes, {}, {},
                     [this, location, then](const RouterHttp::Answer &answer) {
                         onDescription(location, answer, then);
                     });
}

void UpnpDiscovery::onDescription(const QByteArray &location, const RouterHttp::Answer &answer,
                                  std::function<void()> then)
{
    // Any status but 200 ends the discovery, a redirect included. The reason shows the transport
    // error if there is one, else for example "HTTP 404".
    if (!answer.error.isEmpty() || answer.status != 200) {
        m_found = Found::Nothing;
        m_why = QStringLiteral("UPnP: the description at %1: %2")
                        .arg(m_router.toString(),
                             answer.error.isEmpty() ? QStringLiteral("HTTP %1").arg(answer.status)
                                                    : answer.error);
        then();
        return;
    }
    m_lanAddress = answer.localAddress;
    IGDdatas data{};
    // The library's parser reads no more than it is given and keeps every field in a fixed
    // buffer of its own, cutting what is longer.
    parserootdesc(answer.body.constData(), int(answer.body.size()), &data);
    // The description's own base, if given, may be relative and is resolved against the location.
    // Without one, a description at /a/desc.xml on port 5000 turns the control URL "ctl" into
    // /a/ctl on the same port.
    const QByteArray base = data.urlbase[0] == '\0'
            ? location
            : QUrl::fromEncoded(location)
                      .resolved(QUrl::fromEncoded(QByteArray(data.urlbase)))
                      .toEncoded();
    const auto service = [this, &base](const IGDdatas_service &found) {
        UpnpService service;
        service.type = QByteArray(found.servicetype);
        // An empty URL would resolve to the base itself and pass for a control address, so it is
        // left without one. A URL that leads off the gateway leaves control empty too.
        if (found.controlurl[0] != '\0')
            service.control = targetOnGateway(QByteArray(found.controlurl), base, m_router);
        return service;
    };
    m_wan = service(data.first);
    m_secondWan = service(data.second);
    m_firewall = service(data.IPv6FC);
    // The prefix stops at the colon before the version, so every version of the service matches.
    const bool isGateway = QByteArray(data.CIF.servicetype)
                                   .startsWith("urn:schemas-upnp-org:service:"
                                               "WANCommonInterfaceConfig:");
    if (!isGateway || !m_wan.control) {
        m_found = Found::NotGateway;
        // A gateway that named a control URL got this far only because the URL was refused; that
        // deserves a different message from a device that is no gateway.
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

// Runs at most twice, as only the first round may start the second. A call that fails outright
// ends the check without trying the other connection.
void UpnpDiscovery::checkConnected(bool second, std::function<void()> then)
{
    m_requests.call(second ? m_secondWan : m_wan, "GetStatusInfo", {},
                    [this, second, then](const SoapReply &reply) {
                        if (!reply.failure.isEmpty()) {
                            m_found = Found::Nothing;
                            m_why = failed("GetStatusInfo", reply);
                        } else if (reply.values.value(QStringLiteral("NewConnectionStatus"))
                                   == u"Connected") {
                            // After the swap m_wan is the connection that is up, which
                            // isVersion2() and where() then describe.
                            if (second)
                                std::swap(m_wan, m_secondWan);
                            m_found = Found::Connected;
                        } else if (!second && m_secondWan.control) {
                            // A gateway with two WAN connections may have the second one up.
                            checkConnected(true, then);
                            return;
                        } else {
                            // No reason is written to m_why here; m_found alone tells this case.
                            m_found = Found::NotConnected;
                        }
                        then();
                    });
}

// Judged by the WAN service's type, so it is false until a description has been read.
bool UpnpDiscovery::isVersion2() const
{
    return m_wan.type.endsWith(":2");
}

QString UpnpDiscovery::where() const
{
    return QStringLiteral("UPnP %1 at %2")
            .arg(isVersion2() ? QStringLiteral("IGD:2") : QStringLiteral("IGD:1"),
                 m_router.toString());
}

// A failure text is shown as it is; otherwise the UPnP error code is, with the library's name for
// it if it has one, as in "GetStatusInfo error 401 (Invalid Action)".
QString UpnpDiscovery::failed(const QByteArray &action, const SoapReply &reply) const
{
    if (!reply.failure.isEmpty())
        return QStringLiteral("%1: %2: %3").arg(where(), QLatin1String(action), reply.failure);
    const char *text = strupnperror(reply.errorCode);
    return QStringLiteral("%1: %2 error %3%4")
            .arg(where(), QLatin1String(action))
            .arg(reply.errorCode)
            .arg(text ? QStringLiteral(" (%1)").arg(QString::fromUtf8(text)) : QString());
}

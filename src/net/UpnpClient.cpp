#include "net/UpnpClient.h"

#include "net/RouterAddresses.h"

#include <QThread>
#include <QUrl>

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

namespace {

constexpr int UpnpConflict = 718;
constexpr int OnlyPermanentLeases = 725;
const char *const Description = "Aleacast";

} // namespace

// Lives on the gateway's thread and makes the blocking calls, one at a time.
class UpnpWorker : public QObject
{
    Q_OBJECT

public:
    explicit UpnpWorker(bool ipv6)
        : m_ipv6(ipv6)
    {
    }
    ~UpnpWorker() override
    {
        if (m_found > 0)
            FreeUPNPUrls(&m_urls);
    }

    void run(quint64 id, const UpnpJob &job) { emit finished(id, perform(job)); }

signals:
    void finished(quint64 id, const UpnpResult &result);

private:
    UpnpResult perform(const UpnpJob &job);
    void discover();
    [[nodiscard]] UpnpResult addPort(const UpnpJob &job);
    [[nodiscard]] UpnpResult addPinhole(const UpnpJob &job);
    [[nodiscard]] QString where() const;
    [[nodiscard]] QString failed(const char *action, int code) const;

    // 0 nothing found, 1 a connected gateway, 2 one that says it is not connected, 3 a UPnP
    // device that is no gateway; -1 not looked for yet.
    const bool m_ipv6;
    int m_found = -1;
    UPNPUrls m_urls{};
    IGDdatas m_data{};
    char m_lanAddress[64] = "";
};

namespace {

MappingAnswer answerOf(MappingAnswer::Outcome outcome, const QString &detail)
{
    MappingAnswer answer;
    answer.outcome = outcome;
    answer.detail = detail;
    return answer;
}

} // namespace

QString UpnpWorker::where() const
{
    const QByteArray type(m_data.first.servicetype);
    const QString version = type.endsWith(":2") ? QStringLiteral("IGD:2") : QStringLiteral("IGD:1");
    const QString host = QUrl(QString::fromUtf8(m_urls.controlURL)).host();
    return QStringLiteral("UPnP %1 at %2").arg(version, host);
}

QString UpnpWorker::failed(const char *action, int code) const
{
    const char *text = strupnperror(code);
    return QStringLiteral("%1: %2 error %3 (%4)")
            .arg(where(), QLatin1String(action))
            .arg(code)
            .arg(text ? QString::fromUtf8(text) : QStringLiteral("no answer"));
}

void UpnpWorker::discover()
{
    if (m_found > 0)
        FreeUPNPUrls(&m_urls);
    m_urls = {};
    m_data = {};
    // A version 2 gateway first; a version 1 one answers the second search.
    const char *const types[] = {"urn:schemas-upnp-org:device:InternetGatewayDevice:2",
                                 "urn:schemas-upnp-org:device:InternetGatewayDevice:1", nullptr};
    int error = 0;
    UPNPDev *devices = upnpDiscoverDevices(types, UpnpGateway::DiscoveryMs, nullptr, nullptr,
                                           UPNP_LOCAL_PORT_ANY, m_ipv6 ? 1 : 0, 2, &error, 0);
    m_found = devices
            ? UPNP_GetValidIGD(devices, &m_urls, &m_data, m_lanAddress, sizeof m_lanAddress)
            : 0;
    freeUPNPDevlist(devices);
}

UpnpResult UpnpWorker::perform(const UpnpJob &job)
{
    // Each attempt looks anew, once; the requests of that attempt use what it found.
    if (m_found < 0 || job.kind == UpnpJob::Kind::Discover)
        discover();
    if (job.kind == UpnpJob::Kind::Discover)
        return {};
    if (m_found == 0) {
        return {answerOf(MappingAnswer::Outcome::NoAnswer,
                         QStringLiteral("UPnP: no gateway answered in %1 s")
                                 .arg(2 * UpnpGateway::DiscoveryMs / 1000.0)),
                {}};
    }
    if (m_found == 3) {
        return {answerOf(MappingAnswer::Outcome::Refused,
                         QStringLiteral("UPnP: the device at %1 is no internet gateway")
                                 .arg(QUrl(QString::fromUtf8(m_urls.rootdescURL)).host())),
                {}};
    }
    const QByteArray port = QByteArray::number(job.port);
    const QByteArray lifetime = QByteArray::number(job.lifetime);
    const QByteArray pinholeId = job.pinholeId.toUtf8();
    const auto removed = [this](const char *action, int code) {
        UpnpResult result;
        result.answer.detail =
                code == 0 ? QStringLiteral("%1: removed").arg(where()) : failed(action, code);
        return result;
    };
    switch (job.kind) {
    case UpnpJob::Kind::AddPort:
    case UpnpJob::Kind::RenewPort:
        return addPort(job);
    case UpnpJob::Kind::DeletePort:
        return removed("DeletePortMapping",
                       UPNP_DeletePortMapping(m_urls.controlURL, m_data.first.servicetype,
                                              port.constData(), "TCP", nullptr));
    case UpnpJob::Kind::AddPinhole:
        return addPinhole(job);
    case UpnpJob::Kind::RenewPinhole: {
        const int code = UPNP_UpdatePinhole(m_urls.controlURL_6FC, m_data.IPv6FC.servicetype,
                                            pinholeId.constData(), lifetime.constData());
        // A router that restarted has forgotten the pinhole: open it anew.
        if (code != 0)
            return addPinhole(job);
        UpnpResult result{answerOf(MappingAnswer::Outcome::Mapped,
                                   QStringLiteral("%1: pinhole renewed").arg(where())),
                          job.pinholeId};
        result.answer.externalAddress = QHostAddress(job.internalAddress);
        result.answer.externalPort = job.port;
        result.answer.lifetime = job.lifetime;
        return result;
    }
    case UpnpJob::Kind::DeletePinhole:
        return removed("DeletePinhole",
                       UPNP_DeletePinhole(m_urls.controlURL_6FC, m_data.IPv6FC.servicetype,
                                          pinholeId.constData()));
    case UpnpJob::Kind::Discover:
        break;
    }
    return {};
}

UpnpResult UpnpWorker::addPort(const UpnpJob &job)
{
    char external[64] = "";
    const int addressCode =
            UPNP_GetExternalIPAddress(m_urls.controlURL, m_data.first.servicetype, external);
    const QHostAddress publicAddress(QString::fromUtf8(external));
    // A gateway that is not connected, or whose own address is private or shared, cannot be
    // reached from the internet whatever it maps.
    if (m_found == 2 || addressCode != 0 || isPrivateOrShared(publicAddress)) {
        MappingAnswer answer = answerOf(
                MappingAnswer::Outcome::NoPublicAddress,
                addressCode != 0 ? failed("GetExternalIPAddress", addressCode)
                                 : QStringLiteral("%1: %2, external address %3")
                                           .arg(where(),
                                                m_found == 2 ? QStringLiteral("not connected")
                                                             : QStringLiteral("connected"),
                                                publicAddress.isNull() ? QStringLiteral("none")
                                                                       : publicAddress.toString()));
        answer.externalAddress = publicAddress;
        return {answer, {}};
    }
    const QByteArray port = QByteArray::number(job.port);
    QByteArray lifetime = QByteArray::number(job.lifetime);
    char reserved[8] = "";
    const bool version2 = QByteArray(m_data.first.servicetype).endsWith(":2");
    const char *action = "AddPortMapping";
    int code = 0;
    // A version 2 gateway says which port it gave when the one asked for is taken; renewing
    // asks for the port already held.
    if (version2 && job.kind == UpnpJob::Kind::AddPort) {
        action = "AddAnyPortMapping";
        code = UPNP_AddAnyPortMapping(m_urls.controlURL, m_data.first.servicetype, port.constData(),
                                      port.constData(), m_lanAddress, Description, "TCP", nullptr,
                                      lifetime.constData(), reserved);
    } else {
        code = UPNP_AddPortMapping(m_urls.controlURL, m_data.first.servicetype, port.constData(),
                                   port.constData(), m_lanAddress, Description, "TCP", nullptr,
                                   lifetime.constData());
        if (code == OnlyPermanentLeases) {
            lifetime = "0";
            code = UPNP_AddPortMapping(m_urls.controlURL, m_data.first.servicetype,
                                       port.constData(), port.constData(), m_lanAddress,
                                       Description, "TCP", nullptr, lifetime.constData());
        }
    }
    if (code != 0) {
        return {answerOf(code == UpnpConflict ? MappingAnswer::Outcome::Conflict
                                              : MappingAnswer::Outcome::Refused,
                         failed(action, code)),
                {}};
    }
    MappingAnswer answer = answerOf(MappingAnswer::Outcome::Mapped, {});
    answer.externalAddress = publicAddress;
    answer.externalPort = version2 && job.kind == UpnpJob::Kind::AddPort
            ? quint16(QByteArray(reserved).toUShort())
            : job.port;
    answer.lifetime = lifetime.toUInt();
    // The gateway may shorten the lease; it says by how much when asked.
    char client[64] = "", internalPort[8] = "", description[80] = "", enabled[8] = "",
         left[16] = "";
    const QByteArray mapped = QByteArray::number(answer.externalPort);
    if (UPNP_GetSpecificPortMappingEntry(m_urls.controlURL, m_data.first.servicetype,
                                         mapped.constData(), "TCP", nullptr, client, internalPort,
                                         description, enabled, left)
                == 0
        && QByteArray(left).toUInt() > 0)
        answer.lifetime = QByteArray(left).toUInt();
    answer.detail = answer.lifetime == 0
            ? QStringLiteral("%1: %2, permanent (the router allows no lease)")
                      .arg(where(), QLatin1String(action))
            : QStringLiteral("%1: %2, mapped for %3 s")
                      .arg(where(), QLatin1String(action))
                      .arg(answer.lifetime);
    return {answer, {}};
}

UpnpResult UpnpWorker::addPinhole(const UpnpJob &job)
{
    if (m_data.IPv6FC.controlurl[0] == '\0') {
        return {answerOf(MappingAnswer::Outcome::Refused,
                         QStringLiteral("%1: no IPv6 firewall control").arg(where())),
                {}};
    }
    int firewallOn = 1, pinholesAllowed = 1;
    if (UPNP_GetFirewallStatus(m_urls.controlURL_6FC, m_data.IPv6FC.servicetype, &firewallOn,
                               &pinholesAllowed)
                == 0
        && firewallOn && !pinholesAllowed) {
        return {answerOf(MappingAnswer::Outcome::Refused,
                         QStringLiteral("%1: the IPv6 firewall allows no pinholes").arg(where())),
                {}};
    }
    MappingAnswer answer = answerOf(MappingAnswer::Outcome::Mapped, {});
    answer.externalAddress = QHostAddress(job.internalAddress);
    answer.externalPort = job.port;
    answer.lifetime = job.lifetime;
    if (!firewallOn) {
        answer.detail = QStringLiteral("%1: the IPv6 firewall is off").arg(where());
        return {answer, {}};
    }
    const QByteArray port = QByteArray::number(job.port);
    const QByteArray lifetime = QByteArray::number(job.lifetime);
    const QByteArray internal = job.internalAddress.toUtf8();
    char id[16] = "";
    const int code =
            UPNP_AddPinhole(m_urls.controlURL_6FC, m_data.IPv6FC.servicetype, "", "0",
                            internal.constData(), port.constData(), "6", lifetime.constData(), id);
    if (code != 0)
        return {answerOf(MappingAnswer::Outcome::Refused, failed("AddPinhole", code)), {}};
    answer.detail = QStringLiteral("%1: AddPinhole, open for %2 s").arg(where()).arg(job.lifetime);
    return {answer, QString::fromUtf8(id)};
}

UpnpGateway::UpnpGateway(QAbstractSocket::NetworkLayerProtocol family, QObject *parent)
    : QObject(parent)
    , m_ipv6(family == QAbstractSocket::IPv6Protocol)
    , m_thread(std::make_unique<QThread>())
    , m_worker(std::make_unique<UpnpWorker>(m_ipv6))
{
    m_thread->setObjectName(QStringLiteral("UPnP gateway"));
    m_worker->moveToThread(m_thread.get());
    connect(m_worker.get(), &UpnpWorker::finished, this, &UpnpGateway::onFinished);
    m_thread->start();
}

UpnpGateway::~UpnpGateway()
{
    m_thread->quit();
    // A gateway that stalls a call past every bound must not hold up the end of the program:
    // the thread is left to finish that call alone, and the process takes it when it ends.
    if (!m_thread->wait(QDeadlineTimer(3000))) {
        (void)m_worker.release();
        (void)m_thread.release();
    }
}

void UpnpGateway::submit(const UpnpJob &job, QObject *context,
                         std::function<void(const UpnpResult &)> done)
{
    const quint64 id = m_nextId++;
    m_waiting.insert(id, {context, std::move(done)});
    UpnpWorker *worker = m_worker.get();
    QMetaObject::invokeMethod(worker, [worker, id, job] { worker->run(id, job); });
}

void UpnpGateway::onFinished(quint64 id, const UpnpResult &result)
{
    const Waiting waiting = m_waiting.take(id);
    if (waiting.context && waiting.done)
        waiting.done(result);
}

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

void UpnpClient::prepare()
{
    m_gateway.submit({}, this);
}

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

void UpnpClient::abandon()
{
    ++m_generation;
}

UpnpJob UpnpClient::job(UpnpJob::Kind kind) const
{
    UpnpJob job;
    job.kind = kind;
    job.port = kind == UpnpJob::Kind::AddPort || kind == UpnpJob::Kind::AddPinhole ? m_request.port
                                                                                   : m_externalPort;
    job.lifetime = m_request.lifetime;
    job.internalAddress = m_request.internalAddress.toString();
    job.pinholeId = m_pinholeId;
    return job;
}

void UpnpClient::ask(UpnpJob::Kind kind)
{
    const quint64 generation = m_generation;
    m_gateway.submit(job(kind), this, [this, kind, generation](const UpnpResult &result) {
        const bool adding =
                kind != UpnpJob::Kind::DeletePort && kind != UpnpJob::Kind::DeletePinhole;
        const bool granted = adding && result.answer.outcome == MappingAnswer::Outcome::Mapped;
        if (granted) {
            m_externalPort = result.answer.externalPort;
            m_pinholeId = result.pinholeId;
        }
        if (generation != m_generation) {
            // Given up on before the router answered: take back what it granted, quietly.
            if (granted)
                m_gateway.submit(
                        job(m_pinhole ? UpnpJob::Kind::DeletePinhole : UpnpJob::Kind::DeletePort),
                        this);
            return;
        }
        if (adding)
            emit answered(result.answer);
        else
            emit unmapped(result.answer.detail);
    });
}

#include "UpnpClient.moc"

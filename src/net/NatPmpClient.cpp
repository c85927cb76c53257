/*
 * Asks the router over NAT-PMP to open, renew or remove a TCP port mapping, without blocking the
 * event loop. A new mapping takes two exchanges on one session, first the public address and then
 * the port; renewing and removing go straight to the port, using the request kept from map(), so
 * map() has to come first. Socket activity and the retry timer both lead to poll(), which reads
 * answers and moves to the next step. Success and failure alike pass through end(), which releases
 * the session before the result is signalled.
 */
#include "net/NatPmpClient.h"

#include "net/RouterAddresses.h"

#include <QSocketNotifier>
#include <QtEndian>

// Declares the library's own texts for its error codes, which it builds in.
#define ENABLE_STRNATPMPERR
#include <natpmp.h>

// libnatpmp's state of one exchange; its socket is closed with it.
struct NatPmpSession
{
    NatPmpSession() = default;
    NatPmpSession(const NatPmpSession &) = delete;
    NatPmpSession &operator=(const NatPmpSession &) = delete;
    ~NatPmpSession()
    {
        // The socket exists only once initnatpmp has succeeded; after a failed start there is
        // nothing to close.
        if (open)
            closenatpmp(&natpmp);
    }

    natpmp_t natpmp{};
    bool open = false;
};

namespace {

QString errorText(int result)
{
    return QStringLiteral("%1 (%2)").arg(result).arg(QString::fromUtf8(strnatpmperr(result)));
}

} // namespace

NatPmpClient::NatPmpClient(QObject *parent)
    : MappingProtocol(parent)
{
    m_retry.setSingleShot(true);
    m_giveUp.setSingleShot(true);
    m_giveUp.setInterval(GiveUpMs);
    connect(&m_retry, &QTimer::timeout, this, &NatPmpClient::poll);
    connect(&m_giveUp, &QTimer::timeout, this, [this] {
        fail(MappingAnswer::Outcome::NoAnswer, tr("no answer in %1 s").arg(GiveUpMs / 1000.0));
    });
}

// Defined here because deleting the session needs NatPmpSession to be a complete type.
NatPmpClient::~NatPmpClient() = default;

QString NatPmpClient::name() const
{
    return QStringLiteral("NAT-PMP");
}

QString NatPmpClient::where() const
{
    return m_gateway.isNull() ? name() : tr("NAT-PMP at %1").arg(m_gateway.toString());
}

void NatPmpClient::map(const MappingRequest &request)
{
    m_request = request;
    start(Step::PublicAddress);
}

void NatPmpClient::renew()
{
    start(Step::Map);
}

void NatPmpClient::unmap()
{
    start(Step::Unmap);
}

void NatPmpClient::abandon()
{
    // The router may have granted the request already: delete it, once, without waiting.
    if (m_step == Step::Map && m_session)
        sendnewportmappingrequest(&m_session->natpmp, NATPMP_PROTOCOL_TCP, m_request.port, 0, 0);
    end();
    // From here on this object emits nothing, so its owner gets no answer to the abandoned
    // request.
    blockSignals(true);
}

void NatPmpClient::start(Step step)
{
    // A request still running is dropped without a signal, so just one exchange is active at a
    // time.
    end();
    m_session = std::make_unique<NatPmpSession>();
    const int opened = initnatpmp(&m_session->natpmp, 0, 0);
    if (opened < 0) {
        m_session.reset();
        // fail() learns from m_step which signal to emit; left at None, this failure would go
        // unreported.
        m_step = step;
        fail(MappingAnswer::Outcome::NoAnswer,
             opened == NATPMP_ERR_CANNOTGETGATEWAY
                     ? tr("no router: this machine has no default route")
                     : errorText(opened));
        return;
    }
    m_session->open = true;
    // The library holds the address in network byte order, while QHostAddress expects host order.
    m_gateway = QHostAddress(qFromBigEndian(quint32(m_session->natpmp.gateway)));
    m_notifier = new QSocketNotifier(m_session->natpmp.s, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &NatPmpClient::poll);
    // Started once per request and not again in send(), so the address and mapping steps of map()
    // share a single time limit.
    m_giveUp.start();
    send(step);
}

void NatPmpClient::send(Step step)
{
    m_step = step;
    const int sent = step == Step::PublicAddress
            ? sendpublicaddressrequest(&m_session->natpmp)
            : sendnewportmappingrequest(&m_session->natpmp, NATPMP_PROTOCOL_TCP, m_request.port,
                                        m_request.port,
                                        step == Step::Unmap ? 0 : m_request.lifetime);
    // A lifetime of 0 in the request above is how NAT-PMP deletes a mapping.
    if (sent < 0) {
        fail(MappingAnswer::Outcome::NoAnswer, errorText(sent));
        return;
    }
    // Usually no answer is there yet, and this first call then serves to arm the retry timer.
    poll();
}

void NatPmpClient::poll()
{
    if (!m_session)
        return;
    natpmpresp_t response{};
    // Reads an answer if one is there, and resends the request once its time has come.
    const int result = readnatpmpresponseorretry(&m_session->natpmp, &response);
    if (result == NATPMP_TRYAGAIN) {
        timeval timeout{};
        getnatpmprequesttimeout(&m_session->natpmp, &timeout);
        // The division drops part of a millisecond, so one is added to avoid waking too soon: 0 s
        // and 250900 µs give 250 + 1 = 251 ms.
        m_retry.start(int(timeout.tv_sec * 1000 + timeout.tv_usec / 1000) + 1);
        return;
    }
    if (result < 0) {
        // A router without the service answers with an unreachable port.
        fail(result == NATPMP_ERR_NETWORKFAILURE ? MappingAnswer::Outcome::NoPublicAddress
                     : result == NATPMP_ERR_NOGATEWAYSUPPORT || result == NATPMP_ERR_RECVFROM
                     ? MappingAnswer::Outcome::NoAnswer
                     : MappingAnswer::Outcome::Refused,
             errorText(result));
        return;
    }
    if (m_step == Step::PublicAddress) {
        m_publicAddress =
                QHostAddress(qFromBigEndian(quint32(response.pnu.publicaddress.addr.s_addr)));
        // Such an address means another translator sits in front of the router, so a mapping here
        // would not be reachable from the internet and is not requested.
        if (isPrivateOrShared(m_publicAddress)) {
            fail(MappingAnswer::Outcome::NoPublicAddress,
                 tr("public address %1").arg(m_publicAddress.toString()));
            return;
        }
        send(Step::Map);
        return;
    }
    const QString detail = where();
    // The exchange is over before any signal goes out, so a receiver may start a new request at
    // once without this one ending it. The response is a local copy and outlives the session.
    if (end() == Step::Unmap) {
        emit unmapped(tr("%1: removed").arg(detail));
        return;
    }
    MappingAnswer answer;
    answer.outcome = MappingAnswer::Outcome::Mapped;
    answer.externalAddress = m_publicAddress;
    // The router may grant another port or lifetime than was asked for, so both are taken from its
    // answer.
    answer.externalPort = response.pnu.newportmapping.mappedpublicport;
    answer.lifetime = response.pnu.newportmapping.lifetime;
    answer.detail = tr("%1: mapped for %2 s").arg(detail).arg(answer.lifetime);
    emit answered(answer);
}

void NatPmpClient::fail(MappingAnswer::Outcome outcome, const QString &why)
{
    const QString detail = tr("%1: %2").arg(where(), why);
    const Step step = end();
    if (step == Step::Unmap) {
        emit unmapped(detail);
    } else if (step != Step::None) {
        MappingAnswer answer;
        answer.outcome = outcome;
        answer.externalAddress = m_publicAddress;
        answer.detail = detail;
        emit answered(answer);
    }
}

NatPmpClient::Step NatPmpClient::end()
{
    const Step step = m_step;
    m_step = Step::None;
    m_retry.stop();
    m_giveUp.stop();
    if (m_notifier) {
        // Silenced before the session closes its socket below. Deletion is deferred because this
        // can run inside the notifier's own signal, by way of poll().
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
    }
    m_session.reset();
    return step;
}

#include "net/router/NatPmpClient.h"

#include "net/router/RouterAddresses.h"

#include <QSocketNotifier>
#include <QTimer>
#include <QtEndian>

#include <utility>

// Declares the library's own texts for its error codes, which it builds in.
#define ENABLE_STRNATPMPERR
#include <natpmp.h>

namespace {

QString errorText(int result)
{
    return QStringLiteral("%1 (%2)").arg(result).arg(QString::fromUtf8(strnatpmperr(result)));
}

} // namespace

// One exchange with the router through libnatpmp, on a socket of its own: NAT-PMP carries no
// nonce, so this is what keeps an answer to an earlier exchange from being read as the answer
// to this one.
class NatPmpExchange : public QObject
{
    Q_OBJECT

public:
    explicit NatPmpExchange(QObject *parent)
        : QObject(parent)
    {
        m_natpmp.s = -1;
        m_retry.setSingleShot(true);
        connect(&m_retry, &QTimer::timeout, this, &NatPmpExchange::poll);
        m_expiry.setSingleShot(true);
        connect(&m_expiry, &QTimer::timeout, this, &NatPmpExchange::expired);
    }

    ~NatPmpExchange() override { closeSocket(); }

    // 0, or the library's error. A failed start makes its socket all the same; it is closed
    // here, or every press of the button would leave one open.
    int open(const QHostAddress &gateway)
    {
        const int opened = initnatpmp(&m_natpmp, gateway.isNull() ? 0 : 1,
                                      qToBigEndian(gateway.toIPv4Address()));
        if (opened < 0) {
            closeSocket();
            return opened;
        }
        m_notifier = new QSocketNotifier(m_natpmp.s, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &NatPmpExchange::poll);
        return 0;
    }

    [[nodiscard]] QHostAddress gateway() const
    {
        return QHostAddress(qFromBigEndian(quint32(m_natpmp.gateway)));
    }

    // Each sends its request and waits for the answer; 0, or the library's error.
    int askPublicAddress()
    {
        m_expected = NATPMP_RESPTYPE_PUBLICADDRESS;
        return sent(sendpublicaddressrequest(&m_natpmp));
    }
    int askMapping(quint16 port, quint32 lifetime)
    {
        m_expected = NATPMP_RESPTYPE_TCPPORTMAPPING;
        m_port = port;
        return sent(
                sendnewportmappingrequest(&m_natpmp, NATPMP_PROTOCOL_TCP, port, port, lifetime));
    }

    [[nodiscard]] quint16 port() const { return m_port; }

    // expired() comes once ms have passed, unless disposed of first.
    void expireAfter(int ms) { m_expiry.start(ms); }

    // The socket closes now; the rest is deleted later, as this may run inside its signal.
    void dispose()
    {
        m_retry.stop();
        m_expiry.stop();
        closeSocket();
        deleteLater();
    }

signals:
    void replied(const NatPmpReply &reply);
    void expired();

private:
    int sent(int result)
    {
        if (result < 0)
            return result;
        scheduleRetry();
        return 0;
    }

    // The library resends when it is next asked to read after the request's time has come.
    void scheduleRetry()
    {
        timeval timeout{};
        getnatpmprequesttimeout(&m_natpmp, &timeout);
        m_retry.start(int(timeout.tv_sec * 1000 + timeout.tv_usec / 1000) + 1);
    }

    void poll();

    void closeSocket()
    {
        if (m_notifier)
            m_notifier->setEnabled(false);
        if (m_natpmp.s >= 0)
            closenatpmp(&m_natpmp);
        m_natpmp.s = -1;
    }

    natpmp_t m_natpmp{};
    QSocketNotifier *m_notifier = nullptr;
    QTimer m_retry;
    QTimer m_expiry;
    uint16_t m_expected = NATPMP_RESPTYPE_PUBLICADDRESS;
    quint16 m_port = 0;
};

void NatPmpExchange::poll()
{
    // Each pass takes one datagram, or ends the loop when none is left; after an answer, the
    // notifier comes again for any datagram still waiting.
    while (m_natpmp.s >= 0) {
        natpmpresp_t response{};
        // Reads an answer if one is there, and resends the request once its time has come.
        const int result = readnatpmpresponseorretry(&m_natpmp, &response);
        if (result == NATPMP_TRYAGAIN) {
            scheduleRetry();
            return;
        }
        if (result == 0
            && (response.type != m_expected
                || (m_expected == NATPMP_RESPTYPE_TCPPORTMAPPING
                    && response.pnu.newportmapping.privateport != m_port))) {
            // Another answer than the one asked for, such as the public address repeated: the
            // library took it for the answer, so the request is made pending again.
            m_natpmp.has_pending_request = 1;
            continue;
        }
        NatPmpReply reply;
        reply.result = result;
        if (result == 0 && m_expected == NATPMP_RESPTYPE_PUBLICADDRESS) {
            reply.publicAddress =
                    QHostAddress(qFromBigEndian(quint32(response.pnu.publicaddress.addr.s_addr)));
        } else if (result == 0) {
            reply.mappedPort = response.pnu.newportmapping.mappedpublicport;
            reply.lifetime = response.pnu.newportmapping.lifetime;
        }
        m_retry.stop();
        emit replied(reply);
        return;
    }
}

NatPmpClient::NatPmpClient(QObject *parent)
    : MappingProtocol(parent)
{
}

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
    m_publicAddress = QHostAddress();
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
    // The router may grant the mapping still; its exchange stays to take that back.
    if (m_step == Step::Map && m_current)
        withdraw(std::exchange(m_current, nullptr));
    end();
}

// Deletes whatever the router grants for a mapping request given up on, again for a grant that
// comes before the router confirms the delete; settles at that confirmation, or after GiveUpMs.
void NatPmpClient::withdraw(NatPmpExchange *exchange)
{
    const auto settle = startSettling(exchange, where());
    const auto remove = [exchange, settle] {
        if (const int sent = exchange->askMapping(exchange->port(), 0); sent < 0)
            settle(errorText(sent));
    };
    connect(exchange, &NatPmpExchange::replied, this, [remove, settle](const NatPmpReply &reply) {
        if (reply.result == 0 && reply.lifetime > 0)
            remove();
        else if (reply.result == 0)
            settle(tr("removed"));
        else
            settle(errorText(reply.result));
    });
    connect(exchange, &NatPmpExchange::expired, this, [settle] { settle(noAnswerText()); });
    exchange->expireAfter(GiveUpMs);
    remove();
}

void NatPmpClient::start(Step step)
{
    end();
    m_step = step;
    m_gateway = QHostAddress();
    m_current = new NatPmpExchange(this);
    const int opened = m_current->open(m_fixedGateway);
    if (opened < 0) {
        fail(MappingAnswer::Outcome::NoAnswer,
             opened == NATPMP_ERR_CANNOTGETGATEWAY
                     ? tr("no router: this machine has no default route")
                     : errorText(opened));
        return;
    }
    m_gateway = m_current->gateway();
    connect(m_current, &NatPmpExchange::replied, this, &NatPmpClient::onReplied);
    connect(m_current, &NatPmpExchange::expired, this,
            [this] { fail(MappingAnswer::Outcome::NoAnswer, noAnswerText()); });
    m_current->expireAfter(GiveUpMs);
    send(step);
}

void NatPmpClient::send(Step step)
{
    m_step = step;
    const int sent = step == Step::PublicAddress
            ? m_current->askPublicAddress()
            : m_current->askMapping(m_request.port, step == Step::Unmap ? 0 : m_request.lifetime);
    if (sent < 0)
        fail(MappingAnswer::Outcome::NoAnswer, errorText(sent));
}

void NatPmpClient::onReplied(const NatPmpReply &reply)
{
    if (reply.result < 0) {
        // A router without the service answers with an unreachable port.
        fail(reply.result == NATPMP_ERR_NETWORKFAILURE ? MappingAnswer::Outcome::NoPublicAddress
                     : reply.result == NATPMP_ERR_NOGATEWAYSUPPORT
                             || reply.result == NATPMP_ERR_RECVFROM
                     ? MappingAnswer::Outcome::NoAnswer
                     : MappingAnswer::Outcome::Refused,
             errorText(reply.result));
        return;
    }
    if (m_step == Step::PublicAddress) {
        m_publicAddress = reply.publicAddress;
        if (isPrivateOrShared(m_publicAddress)) {
            fail(MappingAnswer::Outcome::NoPublicAddress,
                 tr("public address %1").arg(m_publicAddress.toString()));
            return;
        }
        send(Step::Map);
        return;
    }
    const QString detail = where();
    if (end() == Step::Unmap) {
        emit unmapped({MappingRemoval::Outcome::Removed, tr("%1: removed").arg(detail)});
        return;
    }
    MappingAnswer answer;
    answer.externalAddress = m_publicAddress;
    answer.externalPort = reply.mappedPort;
    answer.lifetime = reply.lifetime;
    // A lifetime of 0 says the mapping is gone, not that it never ends.
    answer.outcome =
            reply.lifetime > 0 ? MappingAnswer::Outcome::Mapped : MappingAnswer::Outcome::Refused;
    answer.detail = reply.lifetime > 0 ? tr("%1: mapped for %2 s").arg(detail).arg(reply.lifetime)
                                       : tr("%1: granted for 0 s: nothing is mapped").arg(detail);
    emit answered(answer);
}

void NatPmpClient::fail(MappingAnswer::Outcome outcome, const QString &why)
{
    const QString detail = tr("%1: %2").arg(where(), why);
    const Step step = end();
    if (step == Step::Unmap) {
        emit unmapped({outcome == MappingAnswer::Outcome::NoAnswer
                               ? MappingRemoval::Outcome::NoAnswer
                               : MappingRemoval::Outcome::Refused,
                       detail});
    } else if (step != Step::None) {
        MappingAnswer answer;
        answer.outcome = outcome;
        answer.externalAddress = m_publicAddress;
        answer.detail = detail;
        emit answered(answer);
    }
}

QString NatPmpClient::noAnswerText()
{
    return tr("no answer in %1 s").arg(GiveUpMs / 1000.0);
}

NatPmpClient::Step NatPmpClient::end()
{
    if (m_current) {
        m_current->disconnect(this);
        std::exchange(m_current, nullptr)->dispose();
    }
    return std::exchange(m_step, Step::None);
}

#include "NatPmpClient.moc"

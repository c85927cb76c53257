#include "net/router/PcpClient.h"

#include "net/router/RouterAddresses.h"

#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QTimer>
#include <QUdpSocket>
#include <QtEndian>

#include <cerrno>
#include <sys/socket.h>
#include <utility>

namespace {

constexpr quint8 PcpVersion = 2;
constexpr quint8 OpcodeMap = 1;
constexpr quint8 ResponseBit = 0x80;
constexpr int HeaderSize = 24;
constexpr int MapRequestSize = HeaderSize + 36;
constexpr int MaxMessageSize = 1100;
// Resends a delete that the LAN dropped; a router answers within milliseconds.
constexpr int FirstResendMs = 250;
// A busy router's delete is still sent again before the client gives up on it.
constexpr int LongestResendMs = 1000;

// An address as PCP carries it: 16 bytes, IPv4 mapped into IPv6.
void appendAddress(QByteArray &out, const QHostAddress &address)
{
    const Q_IPV6ADDR bytes = address.protocol() == QAbstractSocket::IPv4Protocol
            ? QHostAddress(QStringLiteral("::ffff:") + address.toString()).toIPv6Address()
            : address.toIPv6Address();
    out.append(reinterpret_cast<const char *>(bytes.c), 16);
}

QHostAddress readAddress(const QByteArray &in, int at)
{
    QHostAddress address(reinterpret_cast<const quint8 *>(in.constData() + at));
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}

template <typename T>
void appendBigEndian(QByteArray &out, T value)
{
    char bytes[sizeof(T)];
    qToBigEndian(value, bytes);
    out.append(bytes, sizeof(T));
}

template <typename T>
T readBigEndian(const QByteArray &in, int at)
{
    return qFromBigEndian<T>(in.constData() + at);
}

} // namespace

QByteArray pcpMapRequest(const PcpNonce &nonce, const QHostAddress &client, quint16 internalPort,
                         quint16 suggestedExternalPort, quint32 lifetime)
{
    QByteArray out;
    out.reserve(MapRequestSize);
    out.append(char(PcpVersion));
    out.append(char(OpcodeMap));
    out.append(2, '\0');
    appendBigEndian(out, lifetime);
    appendAddress(out, client);
    out.append(reinterpret_cast<const char *>(nonce.data()), qsizetype(nonce.size()));
    out.append(char(ProtocolTcp));
    out.append(3, '\0');
    appendBigEndian(out, internalPort);
    appendBigEndian(out, suggestedExternalPort);
    // No preference for the external address: the zero address of the client's family.
    appendAddress(out,
                  client.protocol() == QAbstractSocket::IPv4Protocol
                          ? QHostAddress(QHostAddress::AnyIPv4)
                          : QHostAddress(QHostAddress::AnyIPv6));
    return out;
}

PcpMapReply parsePcpMapReply(const QByteArray &datagram, const PcpNonce &nonce,
                             quint16 internalPort)
{
    PcpMapReply reply;
    const qsizetype size = datagram.size();
    // A NAT-PMP router answers any request it cannot read with version 0 and its own opcode.
    if (size >= 4 && datagram.at(0) == 0 && (quint8(datagram.at(1)) & ResponseBit)) {
        reply.status = PcpMapReply::Status::NatPmpOnly;
        return reply;
    }
    if (size < HeaderSize || size > MaxMessageSize || size % 4 != 0
        || quint8(datagram.at(0)) != PcpVersion
        || quint8(datagram.at(1)) != (ResponseBit | OpcodeMap))
        return reply;
    reply.resultCode = quint8(datagram.at(3));
    reply.lifetime = readBigEndian<quint32>(datagram, 4);
    reply.epoch = readBigEndian<quint32>(datagram, 8);
    if (size < MapRequestSize) {
        // Only a refusal of the version may come as a bare header.
        if (reply.resultCode == quint8(PcpResult::UnsupportedVersion))
            reply.status = PcpMapReply::Status::Valid;
        return reply;
    }
    const bool sameNonce = std::equal(nonce.begin(), nonce.end(),
                                      reinterpret_cast<const quint8 *>(datagram.constData()) + 24);
    if (!sameNonce || quint8(datagram.at(36)) != ProtocolTcp
        || readBigEndian<quint16>(datagram, 40) != internalPort)
        return reply;
    reply.externalPort = readBigEndian<quint16>(datagram, 42);
    reply.externalAddress = readAddress(datagram, 44);
    reply.status = PcpMapReply::Status::Valid;
    return reply;
}

QString pcpResultText(quint8 code)
{
    static const char *const names[] = {
            "SUCCESS",           "UNSUPP_VERSION",         "NOT_AUTHORIZED",
            "MALFORMED_REQUEST", "UNSUPP_OPCODE",          "UNSUPP_OPTION",
            "MALFORMED_OPTION",  "NETWORK_FAILURE",        "NO_RESOURCES",
            "UNSUPP_PROTOCOL",   "USER_EX_QUOTA",          "CANNOT_PROVIDE_EXTERNAL",
            "ADDRESS_MISMATCH",  "EXCESSIVE_REMOTE_PEERS",
    };
    const char *name = code < std::size(names) ? names[code] : "unknown";
    return QStringLiteral("%1 (%2)").arg(code).arg(QLatin1String(name));
}

// One exchange with the router, on a socket of its own so that an answer to an earlier
// exchange is never read as the answer to this one: the request, its resends, the answers.
class PcpExchange : public QObject
{
    Q_OBJECT

public:
    PcpExchange(const PcpNonce &nonce, quint16 port, QObject *parent)
        : QObject(parent)
        , m_nonce(nonce)
        , m_port(port)
    {
        m_resend.setSingleShot(true);
        connect(&m_resend, &QTimer::timeout, this, &PcpExchange::resend);
        m_expiry.setSingleShot(true);
        connect(&m_expiry, &QTimer::timeout, this, &PcpExchange::expired);
    }

    // Empty when the socket is ready, else why not.
    QString open(const QHostAddress &local, const QHostAddress &gateway)
    {
        if (!m_socket.bind(local, 0))
            return m_socket.errorString();
        // The socket takes answers from the router alone, and learns of an unreachable port.
        m_socket.connectToHost(gateway, PcpServerPort);
        connect(&m_socket, &QUdpSocket::readyRead, this, &PcpExchange::onReadyRead);
        return {};
    }

    // Asks for the mapping for lifetime seconds, or with 0 deletes it. A MAP goes once: to the
    // router a second one is a refresh, and some (miniupnpd 2.3.1) forget the nonce of a pinhole
    // they refresh, then refuse to delete it; the first resend RFC 6887 allows, after 3 s,
    // would come after GiveUpMs anyway. A delete is resent at growing intervals, up to a second:
    // a repeat of it does no harm, and a lost one would leave the mapping open.
    void send(quint32 lifetime)
    {
        m_datagram = pcpMapRequest(m_nonce, m_socket.localAddress(), m_port, m_port, lifetime);
        m_resend.stop();
        m_sends = 0;
        if (lifetime == 0)
            resend();
        else
            m_socket.write(m_datagram);
    }

    // expired() comes once ms have passed, unless disposed of first.
    void expireAfter(int ms) { m_expiry.start(ms); }

    // Deleted later: this may run inside the exchange's own signal.
    void dispose()
    {
        m_resend.stop();
        m_expiry.stop();
        m_socket.close();
        deleteLater();
    }

signals:
    // An answer to this request, or (NatPmpOnly) a NAT-PMP router's.
    void replied(const PcpMapReply &reply);
    // The router has no PCP service.
    void unreachable();
    void expired();

private:
    void resend()
    {
        m_socket.write(m_datagram);
        m_resend.start(m_sends < 2 ? FirstResendMs << m_sends : LongestResendMs);
        ++m_sends;
    }

    void onReadyRead();

    const PcpNonce m_nonce;
    const quint16 m_port;
    // A child, so that a test sees every socket still open.
    QUdpSocket m_socket{this};
    QByteArray m_datagram;
    int m_sends = 0;
    QTimer m_resend;
    QTimer m_expiry;
};

void PcpExchange::onReadyRead()
{
    // A router without PCP answers with an unreachable port, which comes as a socket error
    // instead of a datagram.
    int error = 0;
    socklen_t size = sizeof error;
    // Read before Qt looks for a datagram, which would take the error away.
    if (getsockopt(int(m_socket.socketDescriptor()), SOL_SOCKET, SO_ERROR, &error, &size) == 0
        && error == ECONNREFUSED) {
        emit unreachable();
        return;
    }
    // Until the owner disposes of the exchange, which it may do on any answer.
    while (m_socket.state() == QAbstractSocket::ConnectedState && m_socket.hasPendingDatagrams()) {
        // One byte more than a PCP message may hold shows a datagram that is too long.
        const QNetworkDatagram datagram = m_socket.receiveDatagram(MaxMessageSize + 1);
        const PcpMapReply reply = parsePcpMapReply(datagram.data(), m_nonce, m_port);
        if (reply.status == PcpMapReply::Status::NotOurs)
            continue;
        m_resend.stop();
        emit replied(reply);
    }
}

PcpClient::PcpClient(QAbstractSocket::NetworkLayerProtocol family, QObject *parent)
    : MappingProtocol(parent)
    , m_family(family)
{
}

PcpClient::~PcpClient() = default;

QString PcpClient::name() const
{
    return QStringLiteral("PCP");
}

QString PcpClient::where() const
{
    return m_family == QAbstractSocket::IPv6Protocol
            ? tr("PCP over IPv6 at %1").arg(m_gateway.toString())
            : tr("PCP at %1").arg(m_gateway.toString());
}

void PcpClient::map(const MappingRequest &request)
{
    m_request = request;
    // Only this nonce can renew or delete the mapping, so it stays for the mapping's life.
    QRandomGenerator::system()->generate(m_nonce.begin(), m_nonce.end());
    start(Exchange::Map, request.lifetime);
}

void PcpClient::renew()
{
    start(Exchange::Map, m_request.lifetime);
}

void PcpClient::unmap()
{
    start(Exchange::Unmap, 0);
}

void PcpClient::abandon()
{
    // The router may grant the request still; its exchange stays to take that back.
    if (m_exchange == Exchange::Map && m_current)
        withdraw(std::exchange(m_current, nullptr));
    end();
}

// Deletes whatever the router grants for a request given up on, again for a grant that comes
// before the router confirms the delete; settles at that confirmation, or after GiveUpMs.
void PcpClient::withdraw(PcpExchange *exchange)
{
    const auto settle = startSettling(exchange, where());
    connect(exchange, &PcpExchange::replied, this, [exchange, settle](const PcpMapReply &reply) {
        if (reply.status == PcpMapReply::Status::Valid
            && reply.resultCode == quint8(PcpResult::Success) && reply.lifetime > 0)
            exchange->send(0);
        else if (reply.status == PcpMapReply::Status::NatPmpOnly)
            settle(natPmpOnlyText());
        else
            settle(tr("removed, result %1").arg(pcpResultText(reply.resultCode)));
    });
    connect(exchange, &PcpExchange::unreachable, this, [settle] { settle(noServiceText()); });
    connect(exchange, &PcpExchange::expired, this, [settle] { settle(noAnswerText()); });
    exchange->expireAfter(GiveUpMs);
    exchange->send(0);
}

void PcpClient::start(Exchange exchange, quint32 lifetime)
{
    end();
    m_exchange = exchange;
    m_gateway = m_fixedGateway.isNull() ? defaultGateway(m_family) : m_fixedGateway;
    if (m_gateway.isNull()) {
        finishNoAnswer(tr("no router: this machine has no default route"));
        return;
    }
    m_current = new PcpExchange(m_nonce, m_request.port, this);
    const QString failure = m_current->open(m_family == QAbstractSocket::IPv6Protocol
                                                    ? m_request.internalAddress
                                                    : QHostAddress(QHostAddress::AnyIPv4),
                                            m_gateway);
    if (!failure.isEmpty()) {
        finishNoAnswer(failure);
        return;
    }
    connect(m_current, &PcpExchange::replied, this, &PcpClient::onReplied);
    connect(m_current, &PcpExchange::unreachable, this,
            [this] { finishNoAnswer(noServiceText()); });
    connect(m_current, &PcpExchange::expired, this, [this] { finishNoAnswer(noAnswerText()); });
    m_current->expireAfter(exchange == Exchange::Unmap ? RemovalGiveUpMs : GiveUpMs);
    m_current->send(lifetime);
}

void PcpClient::onReplied(const PcpMapReply &reply)
{
    if (reply.status == PcpMapReply::Status::NatPmpOnly) {
        finishNoAnswer(natPmpOnlyText());
        return;
    }
    const QString result = tr("result %1").arg(pcpResultText(reply.resultCode));
    if (end() == Exchange::Unmap) {
        // A router that keeps a mapping whose nonce it no longer knows refuses its delete.
        emit unmapped({reply.resultCode == quint8(PcpResult::Success)
                               ? MappingRemoval::Outcome::Removed
                               : MappingRemoval::Outcome::Refused,
                       tr("%1: removed, %2").arg(where(), result)});
        return;
    }
    MappingAnswer answer;
    answer.outcome = outcomeOf(reply);
    answer.externalAddress = reply.externalAddress;
    answer.externalPort = reply.externalPort;
    answer.lifetime = reply.lifetime;
    if (answer.outcome == MappingAnswer::Outcome::Mapped)
        answer.detail = tr("%1: mapped for %2 s").arg(where()).arg(reply.lifetime);
    else if (reply.resultCode == quint8(PcpResult::Success))
        answer.detail = tr("%1: %2, but for 0 s: nothing is mapped").arg(where(), result);
    else
        answer.detail = tr("%1: %2").arg(where(), result);
    emit answered(answer);
}

MappingAnswer::Outcome PcpClient::outcomeOf(const PcpMapReply &reply)
{
    switch (PcpResult(reply.resultCode)) {
    case PcpResult::Success:
        // A lifetime of 0 says the mapping is gone, not that it never ends.
        return reply.lifetime > 0 ? MappingAnswer::Outcome::Mapped
                                  : MappingAnswer::Outcome::Refused;
    case PcpResult::UnsupportedVersion:
        return MappingAnswer::Outcome::NoAnswer;
    case PcpResult::NetworkFailure:
        return MappingAnswer::Outcome::NoPublicAddress;
    case PcpResult::NoResources:
        // What a router behind another NAT says; its own address tells it apart.
        return reply.externalAddress.protocol() == QAbstractSocket::IPv4Protocol
                        && isPrivateOrShared(reply.externalAddress)
                ? MappingAnswer::Outcome::NoPublicAddress
                : MappingAnswer::Outcome::Refused;
    case PcpResult::CannotProvideExternal:
        return MappingAnswer::Outcome::Conflict;
    default:
        return MappingAnswer::Outcome::Refused;
    }
}

QString PcpClient::noAnswerText()
{
    return tr("no answer in %1 s").arg(GiveUpMs / 1000.0);
}

QString PcpClient::noServiceText()
{
    return tr("no PCP service (port %1 unreachable)").arg(PcpServerPort);
}

QString PcpClient::natPmpOnlyText()
{
    return tr("the router answers NAT-PMP only");
}

void PcpClient::finishNoAnswer(const QString &why)
{
    const QString detail =
            m_gateway.isNull() ? tr("PCP: %1").arg(why) : tr("%1: %2").arg(where(), why);
    const Exchange exchange = end();
    if (exchange == Exchange::Map) {
        MappingAnswer answer;
        answer.outcome = MappingAnswer::Outcome::NoAnswer;
        answer.detail = detail;
        emit answered(answer);
    } else if (exchange == Exchange::Unmap) {
        emit unmapped({MappingRemoval::Outcome::NoAnswer, detail});
    }
}

PcpClient::Exchange PcpClient::end()
{
    if (m_current) {
        m_current->disconnect(this);
        std::exchange(m_current, nullptr)->dispose();
    }
    return std::exchange(m_exchange, Exchange::None);
}

#include "PcpClient.moc"

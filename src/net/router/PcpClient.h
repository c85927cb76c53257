#pragma once

#include "net/router/MappingProtocol.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QHostAddress>

#include <array>

/*
 * PCP (RFC 6887), the MAP opcode only, over UDP to the router's port 5351. A request is a
 * 24-byte header (version 2, opcode 1, requested lifetime, the client's address as 16 bytes,
 * IPv4 mapped into IPv6) and 36 bytes of MAP data (a 12-byte nonce, the protocol, the internal
 * port, the suggested external port and address). The answer has the same shape with the R bit
 * set in the opcode, a result code, the granted lifetime and the server's epoch in the header,
 * and the assigned external port and address in the MAP data. Only the nonce that made a
 * mapping can renew or delete it. A NAT-PMP router answers with version 0.
 */

using PcpNonce = std::array<quint8, 12>;

enum class PcpResult : quint8 {
    Success = 0,
    UnsupportedVersion = 1,
    NotAuthorized = 2,
    MalformedRequest = 3,
    UnsupportedOpcode = 4,
    UnsupportedOption = 5,
    MalformedOption = 6,
    NetworkFailure = 7,
    NoResources = 8,
    UnsupportedProtocol = 9,
    UserExceededQuota = 10,
    CannotProvideExternal = 11,
    AddressMismatch = 12,
    ExcessiveRemotePeers = 13,
};

struct PcpMapReply
{
    enum class Status {
        Valid,
        // Not a PCP MAP answer to this request: too short or long, not an answer, another
        // opcode, nonce, protocol or port. Such a datagram is ignored.
        NotOurs,
        // The router speaks NAT-PMP only.
        NatPmpOnly,
    };

    Status status = Status::NotOurs;
    quint8 resultCode = 0;
    quint32 lifetime = 0;
    quint32 epoch = 0;
    quint16 externalPort = 0;
    QHostAddress externalAddress;
};

constexpr quint16 PcpServerPort = 5351;
constexpr quint8 ProtocolTcp = 6;

[[nodiscard]] QByteArray pcpMapRequest(const PcpNonce &nonce, const QHostAddress &client,
                                       quint16 internalPort, quint16 suggestedExternalPort,
                                       quint32 lifetime);
[[nodiscard]] PcpMapReply parsePcpMapReply(const QByteArray &datagram, const PcpNonce &nonce,
                                           quint16 internalPort);
// "8 (NO_RESOURCES)".
[[nodiscard]] QString pcpResultText(quint8 code);

class PcpExchange;

/**
 * Asks the router for a PCP mapping of one TCP port, over IPv4 or (for an IPv6 pinhole) IPv6,
 * each exchange on a socket of its own that the event loop watches. A router that does not
 * answer within GiveUpMs (a delete: RemovalGiveUpMs), or that has no PCP service, is reported
 * as NoAnswer; a delete is confirmed only by a SUCCESS. A request given up on is withdrawn:
 * whatever the router grants for it is deleted again, and the client is settling until the
 * router confirms that, or for GiveUpMs at most.
 */
class PcpClient : public MappingProtocol
{
    Q_OBJECT

public:
    static constexpr int GiveUpMs = 2000;
    // A delete is sent again until the port's close gives up on it anyway (PortMapping's
    // CloseMs): an answer that comes late still tells whether the port is closed.
    static constexpr int RemovalGiveUpMs = 3000;

    PcpClient(QAbstractSocket::NetworkLayerProtocol family, QObject *parent = nullptr);
    ~PcpClient() override;

    // Asks this address in place of the default route's gateway; tests answer from loopback.
    void setGateway(const QHostAddress &gateway) { m_fixedGateway = gateway; }

    [[nodiscard]] QString name() const override;
    void map(const MappingRequest &request) override;
    void renew() override;
    void unmap() override;
    void abandon() override;

private:
    enum class Exchange { None, Map, Unmap };

    void start(Exchange exchange, quint32 lifetime);
    void withdraw(PcpExchange *exchange);
    void onReplied(const PcpMapReply &reply);
    [[nodiscard]] static MappingAnswer::Outcome outcomeOf(const PcpMapReply &reply);
    [[nodiscard]] static QString noAnswerText();
    [[nodiscard]] static QString noServiceText();
    [[nodiscard]] static QString natPmpOnlyText();
    void finishNoAnswer(const QString &why);
    // Stops the exchange under way and tells which it was.
    Exchange end();
    [[nodiscard]] QString where() const;

    QAbstractSocket::NetworkLayerProtocol m_family;
    MappingRequest m_request;
    PcpNonce m_nonce{};
    QHostAddress m_fixedGateway;
    QHostAddress m_gateway;
    Exchange m_exchange = Exchange::None;
    PcpExchange *m_current = nullptr;
};

#pragma once

#include "net/router/MappingProtocol.h"

#include <QHostAddress>

class NatPmpExchange;

// What came of one NAT-PMP request: libnatpmp's result, and when it is 0, the answer.
struct NatPmpReply
{
    int result = 0;
    QHostAddress publicAddress;
    quint16 mappedPort = 0;
    quint32 lifetime = 0;
};

/**
 * NAT-PMP (RFC 6886) through libnatpmp, for IPv4: the router's public address, then a TCP
 * mapping. Each exchange has a non-blocking socket of its own; the event loop watches it and a
 * timer drives the library's resends, so nothing here waits. A router that does not answer
 * within GiveUpMs is reported as NoAnswer. A mapping request given up on is withdrawn:
 * whatever the router grants for it is deleted again, and the client is settling until the
 * router confirms that, or for GiveUpMs at most.
 */
class NatPmpClient : public MappingProtocol
{
    Q_OBJECT

public:
    static constexpr int GiveUpMs = 2000;

    explicit NatPmpClient(QObject *parent = nullptr);
    ~NatPmpClient() override;

    // Asks this address in place of the default route's gateway; tests answer from loopback.
    void setGateway(const QHostAddress &gateway) { m_fixedGateway = gateway; }

    [[nodiscard]] QString name() const override;
    void map(const MappingRequest &request) override;
    void renew() override;
    void unmap() override;
    void abandon() override;

private:
    enum class Step { None, PublicAddress, Map, Unmap };

    void start(Step step);
    void send(Step step);
    void withdraw(NatPmpExchange *exchange);
    void onReplied(const NatPmpReply &reply);
    void fail(MappingAnswer::Outcome outcome, const QString &why);
    [[nodiscard]] static QString noAnswerText();
    // Stops the exchange under way and tells which it was.
    Step end();
    [[nodiscard]] QString where() const;

    MappingRequest m_request;
    QHostAddress m_fixedGateway;
    QHostAddress m_gateway;
    Step m_step = Step::None;
    NatPmpExchange *m_current = nullptr;
    QHostAddress m_publicAddress;
};

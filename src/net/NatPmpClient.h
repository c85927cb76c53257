#pragma once

#include "net/MappingProtocol.h"

#include <QPointer>
#include <QTimer>

#include <memory>

class QSocketNotifier;
struct NatPmpSession;

/**
 * NAT-PMP (RFC 6886) through libnatpmp, for IPv4: the router's public address, then a TCP
 * mapping. libnatpmp's socket is non-blocking; the event loop watches it and a timer drives
 * the library's resends, so nothing here waits. A router that does not answer within GiveUpMs
 * is reported as NoAnswer.
 */
class NatPmpClient : public MappingProtocol
{
    Q_OBJECT

public:
    static constexpr int GiveUpMs = 2000;

    explicit NatPmpClient(QObject *parent = nullptr);
    ~NatPmpClient() override;

    [[nodiscard]] QString name() const override;
    void map(const MappingRequest &request) override;
    void renew() override;
    void unmap() override;
    void abandon() override;

private:
    enum class Step { None, PublicAddress, Map, Unmap };

    void start(Step step);
    void send(Step step);
    void poll();
    void fail(MappingAnswer::Outcome outcome, const QString &why);
    // Stops the exchange under way and tells which it was.
    Step end();
    [[nodiscard]] QString where() const;

    MappingRequest m_request;
    std::unique_ptr<NatPmpSession> m_session;
    // Deleted later: it may be the one whose signal is being handled.
    QPointer<QSocketNotifier> m_notifier;
    QHostAddress m_gateway;
    Step m_step = Step::None;
    QHostAddress m_publicAddress;
    QTimer m_retry;
    QTimer m_giveUp;
};

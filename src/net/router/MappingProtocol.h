#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <functional>

// What one protocol was asked to open: a TCP port on the router, or a pinhole in its IPv6
// firewall for this machine's global IPv6 address.
struct MappingRequest
{
    quint16 port = 0;
    quint32 lifetime = 0;
    // For a pinhole, the address it is for; an IPv4 mapping goes to whatever address this
    // machine has towards the router.
    QHostAddress internalAddress;
};

// A protocol's answer to one request, in terms the window can explain to a player.
struct MappingAnswer
{
    enum class Outcome {
        Mapped,
        // Nobody answered, or the router has no service of that protocol.
        NoAnswer,
        // The router answered and said no: the protocol is switched off or not allowed here.
        Refused,
        // The port is taken on the router, by another machine.
        Conflict,
        // The router's own internet address is private or shared, or it has none.
        NoPublicAddress,
    };

    Outcome outcome = Outcome::NoAnswer;
    // Mapped: where players reach the port. NoPublicAddress: the router's address, if known.
    QHostAddress externalAddress;
    quint16 externalPort = 0;
    // Seconds the router keeps the mapping, as it granted them.
    quint32 lifetime = 0;
    // The protocol, where it was asked and what it said, for the technical line.
    QString detail;
};

// A protocol's answer to a removal: whether the router confirmed that it no longer holds the
// mapping, and what it said.
struct MappingRemoval
{
    enum class Outcome {
        // The router removed it, or says it holds no such mapping.
        Removed,
        // Nobody answered, or the router has no service of that protocol now.
        NoAnswer,
        // The router answered and would not remove it.
        Refused,
    };

    Outcome outcome = Outcome::NoAnswer;
    // The protocol, where it was asked and what it said, for the technical line.
    QString detail;
};

/**
 * One way of asking the router for a mapping: PCP, NAT-PMP or UPnP IGD, for IPv4 or IPv6.
 * Every request is answered once through answered() or unmapped(), within a bounded time and
 * without blocking the caller's thread. After abandon() nothing more is answered for the
 * request given up on, and a mapping that the router grants for it afterwards is removed again;
 * while that may still happen the protocol is settling, and settled() says when it is over.
 * The next request is answered as any other.
 */
class MappingProtocol : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // "PCP", "NAT-PMP", "UPnP IGD".
    [[nodiscard]] virtual QString name() const = 0;
    // Starts a slow look-up that map() will need, so it runs alongside the other protocols.
    virtual void prepare() { }
    virtual void map(const MappingRequest &request) = 0;
    // Asks again for the mapping last granted, which also restores it after a router restart.
    virtual void renew() = 0;
    // Removes the mapping last granted; answered by unmapped() even when that fails, saying so.
    virtual void unmap() = 0;
    virtual void abandon() = 0;
    // A request given up on is still out, and what it may grant is yet to be removed.
    [[nodiscard]] bool isSettling() const { return m_settling > 0; }

signals:
    void answered(const MappingAnswer &answer);
    void unmapped(const MappingRemoval &removal);
    // One request given up on is answered for; detail says what became of it.
    void settled(const QString &detail);

protected:
    // Each request given up on that the router may still grant settles once, in its own time:
    // the protocol settles until every one of them has.
    void startSettling() { ++m_settling; }
    void finishSettling(const QString &detail)
    {
        --m_settling;
        emit settled(detail);
    }
    // Starts settling for the exchange that carries a request given up on, taken from this
    // protocol's hands. The function returned settles, once, with what became of the request
    // (after "where: given up on, then"), and disposes of the exchange.
    template <typename Exchange>
    [[nodiscard]] std::function<void(const QString &)> startSettling(Exchange *exchange,
                                                                     const QString &where)
    {
        exchange->disconnect(this);
        startSettling();
        return [this, exchange, where](const QString &how) {
            exchange->disconnect(this);
            exchange->dispose();
            finishSettling(tr("%1: given up on, then %2").arg(where, how));
        };
    }

private:
    int m_settling = 0;
};

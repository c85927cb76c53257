#pragma once

#include "net/router/MappingProtocol.h"
#include "net/router/PortMapping.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <QTimer>

// A router protocol that answers from a script, a pass of the event loop later as the real ones
// do, and writes every call into a log shared by all the fakes of one mapping.
class FakeMappingProtocol : public MappingProtocol
{
    Q_OBJECT

public:
    FakeMappingProtocol(const QString &name, QStringList &log, QObject *parent)
        : MappingProtocol(parent)
        , m_name(name)
        , m_log(log)
    {
    }

    [[nodiscard]] QString name() const override { return m_name; }
    void prepare() override { m_log.append(m_name + QStringLiteral(" prepare")); }
    void map(const MappingRequest &request) override
    {
        m_log.append(m_name + QStringLiteral(" map"));
        lastRequest = request;
        answerFrom(mapAnswers);
    }
    void renew() override
    {
        m_log.append(m_name + QStringLiteral(" renew"));
        answerFrom(renewAnswers);
    }
    void unmap() override
    {
        m_log.append(m_name + QStringLiteral(" unmap"));
        if (answersUnmap)
            QTimer::singleShot(0, this,
                               [this] { emit unmapped(m_name + QStringLiteral(" removed")); });
    }
    void abandon() override
    {
        m_log.append(m_name + QStringLiteral(" abandon"));
        if (settlesAfterAbandon && !isSettling())
            startSettling();
    }
    // The router has answered for the request given up on.
    void settle()
    {
        if (isSettling())
            finishSettling(m_name + QStringLiteral(" taken back"));
    }

    // Answers still to give, first first; a request with none left is never answered.
    QList<MappingAnswer> mapAnswers;
    QList<MappingAnswer> renewAnswers;
    bool answersUnmap = true;
    // Like UPnP with a request on its way: abandon() leaves it settling until settle().
    bool settlesAfterAbandon = false;
    MappingRequest lastRequest;

private:
    void answerFrom(QList<MappingAnswer> &answers)
    {
        if (answers.isEmpty())
            return;
        const MappingAnswer answer = answers.takeFirst();
        QTimer::singleShot(0, this, [this, answer] { emit answered(answer); });
    }

    QString m_name;
    QStringList &m_log;
};

[[nodiscard]] inline MappingAnswer fakeAnswer(MappingAnswer::Outcome outcome,
                                              const QString &address = {}, quint16 port = 1812,
                                              quint32 lifetime = PortMapping::LeaseSeconds)
{
    MappingAnswer answer;
    answer.outcome = outcome;
    answer.externalAddress = QHostAddress(address);
    answer.externalPort = port;
    answer.lifetime = lifetime;
    answer.detail = QStringLiteral("fake");
    return answer;
}

// The protocols a real mapping asks, as fakes: PCP, NAT-PMP and UPnP for IPv4, PCP and UPnP
// for IPv6, with the given global IPv6 address (none if empty) and LAN address 192.168.77.10.
struct FakeRouter
{
    explicit FakeRouter(const QString &ipv6 = {})
        : ipv6Address(ipv6)
    {
    }

    PortMapping::Factory factory()
    {
        return [this](QObject *parent) {
            ++created;
            const auto make = [this, parent](const QString &name) {
                auto *fake = new FakeMappingProtocol(name, log, parent);
                fake->mapAnswers = mapAnswers.value(name);
                return fake;
            };
            pcp = make(QStringLiteral("PCP"));
            natPmp = make(QStringLiteral("NAT-PMP"));
            upnp = make(QStringLiteral("UPnP"));
            pcp6 = make(QStringLiteral("PCP6"));
            upnp6 = make(QStringLiteral("UPnP6"));
            RouterProtocols protocols;
            protocols.ipv4 = {pcp, natPmp, upnp};
            protocols.ipv6 = {pcp6, upnp6};
            protocols.globalIPv6 = [this] { return QHostAddress(ipv6Address); };
            protocols.lanAddress = [] { return QStringLiteral("192.168.77.10"); };
            return protocols;
        };
    }

    // The calls other than prepare(), in order.
    [[nodiscard]] QStringList requests() const
    {
        QStringList result;
        for (const QString &entry : log) {
            if (!entry.endsWith(QLatin1String(" prepare")))
                result.append(entry);
        }
        return result;
    }

    QString ipv6Address;
    // What each fake, by name, answers to its map requests.
    QHash<QString, QList<MappingAnswer>> mapAnswers;
    QStringList log;
    int created = 0;
    FakeMappingProtocol *pcp = nullptr;
    FakeMappingProtocol *natPmp = nullptr;
    FakeMappingProtocol *upnp = nullptr;
    FakeMappingProtocol *pcp6 = nullptr;
    FakeMappingProtocol *upnp6 = nullptr;
};

#pragma once

#include "net/router/MappingProtocol.h"
#include "net/router/PortMapping.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <QTimer>

using MappingScripts = QHash<QString, QList<MappingAnswer>>;
using RemovalScripts = QHash<QString, MappingRemoval::Outcome>;

// A router protocol that answers from a script, a pass of the event loop later as the real ones
// do, and writes every call into a log shared by all the fakes of one mapping. It goes by its
// name while it asks for the table's port 1812, and by "name:port" for any other port (the
// fakes a mapping has for its web port are "PCP:1813" and so on), in the log and in the
// scripts, from which it takes its answers when first asked.
class FakeMappingProtocol : public MappingProtocol
{
    Q_OBJECT

public:
    FakeMappingProtocol(const QString &name, QStringList &log, const MappingScripts &scripts,
                        const QStringList &silent, const RemovalScripts &removals, QObject *parent)
        : MappingProtocol(parent)
        , m_name(name)
        , m_label(name)
        , m_log(log)
        , m_scripts(scripts)
        , m_silent(silent)
        , m_removals(removals)
    {
    }

    [[nodiscard]] QString name() const override { return m_name; }
    [[nodiscard]] QString label() const { return m_label; }
    void prepare() override { m_log.append(m_label + QStringLiteral(" prepare")); }
    void map(const MappingRequest &request) override
    {
        if (!m_scripted) {
            m_scripted = true;
            if (request.port != 1812)
                m_label = QStringLiteral("%1:%2").arg(m_name).arg(request.port);
            mapAnswers = m_scripts.value(m_label);
        }
        m_log.append(m_label + QStringLiteral(" map"));
        lastRequest = request;
        answerFrom(mapAnswers);
    }
    void renew() override
    {
        m_log.append(m_label + QStringLiteral(" renew"));
        answerFrom(renewAnswers);
    }
    void unmap() override
    {
        m_log.append(m_label + QStringLiteral(" unmap"));
        if (!answersUnmap || m_silent.contains(m_label))
            return;
        if (answersUnmapAtOnce)
            answerUnmap();
        else
            QTimer::singleShot(0, this, [this] { answerUnmap(); });
    }
    void abandon() override
    {
        m_log.append(m_label + QStringLiteral(" abandon"));
        if (settlesAfterAbandon && !isSettling())
            startSettling();
    }
    // The router has answered for the request given up on.
    void settle()
    {
        if (isSettling())
            finishSettling(m_label + QStringLiteral(" taken back"));
    }

    // Answers still to give, first first; a request with none left is never answered.
    QList<MappingAnswer> mapAnswers;
    QList<MappingAnswer> renewAnswers;
    bool answersUnmap = true;
    // Like PCP with no default route: the removal is answered inside unmap().
    bool answersUnmapAtOnce = false;
    // Like UPnP with a request on its way: abandon() leaves it settling until settle().
    bool settlesAfterAbandon = false;
    MappingRequest lastRequest;

private:
    void answerUnmap()
    {
        const auto outcome = m_removals.value(m_label, MappingRemoval::Outcome::Removed);
        emit unmapped({outcome,
                       m_label
                               + (outcome == MappingRemoval::Outcome::Removed
                                          ? QStringLiteral(" removed")
                                          : QStringLiteral(" not removed"))});
    }

    void answerFrom(QList<MappingAnswer> &answers)
    {
        if (answers.isEmpty())
            return;
        const MappingAnswer answer = answers.takeFirst();
        QTimer::singleShot(0, this, [this, answer] { emit answered(answer); });
    }

    QString m_name;
    QString m_label;
    QStringList &m_log;
    const MappingScripts &m_scripts;
    const QStringList &m_silent;
    const RemovalScripts &m_removals;
    bool m_scripted = false;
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
// The mapping makes a set for each of its ports; the first set's fakes are named below.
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
                auto *fake =
                        new FakeMappingProtocol(name, log, mapAnswers, silent, removals, parent);
                fakes.append(fake);
                return fake;
            };
            RouterProtocols protocols;
            protocols.ipv4 = {make(QStringLiteral("PCP")), make(QStringLiteral("NAT-PMP")),
                              make(QStringLiteral("UPnP"))};
            protocols.ipv6 = {make(QStringLiteral("PCP6")), make(QStringLiteral("UPnP6"))};
            if (created == 1) {
                pcp = fakes.at(0);
                natPmp = fakes.at(1);
                upnp = fakes.at(2);
                pcp6 = fakes.at(3);
                upnp6 = fakes.at(4);
            }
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

    // The fake of that label ("UPnP:1813"), once it has been asked; null before.
    [[nodiscard]] FakeMappingProtocol *fake(const QString &label) const
    {
        for (FakeMappingProtocol *fake : fakes) {
            if (fake->label() == label)
                return fake;
        }
        return nullptr;
    }

    QString ipv6Address;
    // What each fake, by label, answers to its map requests.
    MappingScripts mapAnswers;
    // The labels whose removals are never answered, from the first; a fake's answersUnmap
    // silences it once it exists.
    QStringList silent;
    // How the router answers each label's removals (NoAnswer as a protocol that gave up on
    // it); removed unless told.
    RemovalScripts removals;
    QStringList log;
    int created = 0;
    FakeMappingProtocol *pcp = nullptr;
    FakeMappingProtocol *natPmp = nullptr;
    FakeMappingProtocol *upnp = nullptr;
    FakeMappingProtocol *pcp6 = nullptr;
    FakeMappingProtocol *upnp6 = nullptr;
    QList<FakeMappingProtocol *> fakes;
};

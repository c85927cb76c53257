#include "app/AppState.h"
#include "dice/DiceEngine.h"
#include "dice/DieSets.h"
#include "messages/RollCommand.h"
#include "messages/RollLine.h"
#include "support/FakeRollPanel.h"
#include "support/ScriptedRandom.h"

#include <QTest>

class TestRollCommand : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void lineForms_data();
    void lineForms();
    void locationRollWithoutComment();
    void singleRollLeavesRepeatAlone();
    void repeatedRollsEachRollAnew();
    void nothingRollsBelowOne();
    void nestedRollKeepsEachLocation();
    void longestLineFitsTheReceiversBound();

private:
    AppState m_state;
    ScriptedRandom m_random;
    FakeRollPanel m_panel;
    RecordingNetwork m_network;
};

namespace {

enum class Sent { Nothing, ToHost, ToAll };

} // namespace

Q_DECLARE_METATYPE(Sent)

void TestRollCommand::init()
{
    m_state = AppState();
    m_random.setValues({0.5f});
    m_panel = FakeRollPanel();
    m_network = RecordingNetwork();
}

void TestRollCommand::lineForms_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("localOnly");
    QTest::addColumn<QString>("userName");
    QTest::addColumn<QString>("dieType");
    QTest::addColumn<QString>("comment");
    QTest::addColumn<Sent>("sent");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("lastRoll");
    QTest::addColumn<QString>("lastComment");

    // Every draw is 0.5: a d6 shows 4, 2d6 shows 8, a d20 shows 11.
    QTest::newRow("standalone, plain") << int(ModeStandalone) << false << false << "Ann"
                                       << "2d6"
                                       << "" << Sent::Nothing << "Rolled 2d6 for a 8~"
                                       << "Rolled 2d6 for a 8"
                                       << "";
    QTest::newRow("standalone, comment")
            << int(ModeStandalone) << false << false << ""
            << "1d20"
            << "for the door" << Sent::Nothing << "Rolled 1d20 for a 11 : for the door~"
            << "Rolled 1d20 for a 11 "
            << "for the door";
    QTest::newRow("client, location and comment")
            << int(ModeClient) << true << false << "Ann"
            << "HitLoc. Ctr"
            << "aimed" << Sent::ToHost << "Ann Rolled HitLoc. Ctr for a 8 : <Left Torso> aimed~"
            << "Ann Rolled HitLoc. Ctr for a 8 "
            << "<Left Torso> aimed";
    QTest::newRow("client, location only")
            << int(ModeClient) << true << false << "Ann"
            << "Punch Lt"
            << "" << Sent::ToHost << "Ann Rolled Punch Lt for a 4 : <Left Arm> ~"
            << "Ann Rolled Punch Lt for a 4 "
            << "<Left Arm> ";
    QTest::newRow("client, empty name keeps its blank")
            << int(ModeClient) << true << false << ""
            << "1d6"
            << "" << Sent::ToHost << " Rolled 1d6 for a 4~"
            << " Rolled 1d6 for a 4"
            << "";
    QTest::newRow("client not connected stays local")
            << int(ModeClient) << false << false << "Ann"
            << "1d6"
            << "" << Sent::Nothing << "Rolled 1d6 for a 4~"
            << "Rolled 1d6 for a 4"
            << "";
    QTest::newRow("host, named") << int(ModeHost) << false << false << "Gm"
                                 << "1d6"
                                 << "hi" << Sent::ToAll << "Gm Rolled 1d6 for a 4 : hi~"
                                 << "Gm Rolled 1d6 for a 4 "
                                 << "hi";
    QTest::newRow("host, empty name is Server")
            << int(ModeHost) << false << false << ""
            << "Critical"
            << "" << Sent::ToAll << "Server Rolled Critical for a 8 : <1 Crit> ~"
            << "Server Rolled Critical for a 8 "
            << "<1 Crit> ";
    QTest::newRow("local only while hosting") << int(ModeHost) << false << true << "Gm"
                                              << "1d6"
                                              << "x" << Sent::Nothing << "Rolled 1d6 for a 4 : x~"
                                              << "Rolled 1d6 for a 4 "
                                              << "x";
    QTest::newRow("local only while connected") << int(ModeClient) << true << true << "Ann"
                                                << "1d6"
                                                << "" << Sent::Nothing << "Rolled 1d6 for a 4~"
                                                << "Rolled 1d6 for a 4"
                                                << "";
    QTest::newRow("colon in the user name cuts Last Roll")
            << int(ModeClient) << true << false << "A:nn"
            << "1d6"
            << "" << Sent::ToHost << "A:nn Rolled 1d6 for a 4~"
            << "A"
            << "";
    QTest::newRow("tilde in the comment goes as typed")
            << int(ModeHost) << false << false << "Gm"
            << "1d6"
            << "a~b" << Sent::ToAll << "Gm Rolled 1d6 for a 4 : a~b~"
            << "Gm Rolled 1d6 for a 4 "
            << "a~b";
}

void TestRollCommand::lineForms()
{
    QFETCH(int, mode);
    QFETCH(bool, connected);
    QFETCH(bool, localOnly);
    QFETCH(QString, userName);
    QFETCH(QString, dieType);
    QFETCH(QString, comment);
    QFETCH(Sent, sent);
    QFETCH(QString, line);
    QFETCH(QString, lastRoll);
    QFETCH(QString, lastComment);

    m_state.LinkMode = qint16(mode);
    m_state.ClientConnected = connected;
    m_panel.localOnly = localOnly;
    m_panel.dieType = dieType;
    m_panel.commentText = comment;
    m_network.name = userName;
    DiceEngine dice(m_random, m_state.PendingLocation);
    RollCommand command(m_state, dice, m_panel, m_panel);
    command.setNetwork(&m_network);
    command.run();

    QCOMPARE(m_network.toHost, sent == Sent::ToHost ? QStringList{line} : QStringList());
    QCOMPARE(m_network.toAll, sent == Sent::ToAll ? QStringList{line} : QStringList());
    QCOMPARE(m_panel.log, QStringList{line.chopped(1)});
    QCOMPARE(m_panel.selected, 0);
    QCOMPARE(m_panel.lastRoll, lastRoll);
    QCOMPARE(m_panel.lastComment, lastComment);
    QCOMPARE(m_panel.dieTypeCaption, dieType);
    QCOMPARE(m_state.PendingLocation, QString());
}

void TestRollCommand::locationRollWithoutComment()
{
    m_random.setValues({0.5f, 0.4f});
    m_panel.dieType = QStringLiteral("HitLoc. Ctr");
    DiceEngine dice(m_random, m_state.PendingLocation);
    RollCommand command(m_state, dice, m_panel, m_panel);
    command.run();
    QCOMPARE(m_panel.result, QStringLiteral("7"));
    QCOMPARE(m_panel.log, QStringList{"Rolled HitLoc. Ctr for a 7 : <Center Torso> "});
    QCOMPARE(m_panel.lastComment, QStringLiteral("<Center Torso> "));
}

void TestRollCommand::singleRollLeavesRepeatAlone()
{
    DiceEngine dice(m_random, m_state.PendingLocation);
    RollCommand command(m_state, dice, m_panel, m_panel);
    command.run();
    QCOMPARE(m_panel.log.size(), 1);
    QCOMPARE(m_panel.repeatWrites, 0);
}

void TestRollCommand::repeatedRollsEachRollAnew()
{
    QList<float> draws;
    for (int i = 0; i < 10; ++i)
        draws.append((float(i) + 0.5f) / 10.0f);
    m_random.setValues(draws);
    m_panel.repeat = 10;
    m_panel.dieType = QStringLiteral("1d10");
    m_panel.commentText = QStringLiteral("again");
    DiceEngine dice(m_random, m_state.PendingLocation);
    RollCommand command(m_state, dice, m_panel, m_panel);
    command.run();

    QCOMPARE(m_panel.log.size(), 11);
    QCOMPARE(m_panel.log.first(), QStringLiteral("Rolling 10 times..."));
    for (int i = 1; i <= 10; ++i)
        QCOMPARE(m_panel.log.at(i), QStringLiteral("Rolled 1d10 for a %1 : again").arg(i));
    QCOMPARE(m_panel.selected, 10);
    QCOMPARE(m_panel.result, QStringLiteral("10"));
    QCOMPARE(m_panel.repeat, 1);
}

void TestRollCommand::nothingRollsBelowOne()
{
    m_panel.repeat = 0;
    DiceEngine dice(m_random, m_state.PendingLocation);
    RollCommand command(m_state, dice, m_panel, m_panel);
    command.run();
    QCOMPARE(m_panel.log, QStringList{"Rolling 0 times..."});
    QCOMPARE(m_random.draws(), 0);
    QCOMPARE(m_panel.selected, -1);
}

// A host send waits while events flow, so "Roll!" can run again inside it; each roll must
// still carry its own location.
class NestingNetwork : public RecordingNetwork
{
public:
    std::function<void()> duringFirstSend;

    void sendToAll(const QString &line) override
    {
        RecordingNetwork::sendToAll(line);
        if (auto nested = std::exchange(duringFirstSend, nullptr))
            nested();
    }
};

void TestRollCommand::nestedRollKeepsEachLocation()
{
    m_state.LinkMode = ModeHost;
    m_random.setValues({0.5f, 0.5f, 0.0f});
    m_panel.dieType = QStringLiteral("Punch Lt");
    NestingNetwork network;
    DiceEngine dice(m_random, m_state.PendingLocation);
    RollCommand command(m_state, dice, m_panel, m_panel);
    command.setNetwork(&network);
    network.duringFirstSend = [&] {
        m_panel.dieType = QStringLiteral("1d6");
        command.run();
    };
    command.run();

    QCOMPARE(network.toAll,
             (QStringList{"Server Rolled Punch Lt for a 4 : <Left Arm> ~",
                          "Server Rolled 1d6 for a 4~"}));
    // The nested roll finished first; the first roll's "Last Comment" is still its own.
    QCOMPARE(m_panel.log,
             (QStringList{"Server Rolled 1d6 for a 4",
                          "Server Rolled Punch Lt for a 4 : <Left Arm> "}));
    QCOMPARE(m_panel.lastComment, QStringLiteral("<Left Arm> "));
}

void TestRollCommand::longestLineFitsTheReceiversBound()
{
    // Every die type with every first draw of a hundred and every face of a d6 after it, so each
    // result and each location shows up.
    const QString name(MaxUserNameLength, u'n');
    const QString comment(MaxCommentLength, u'c');
    DiceEngine dice(m_random, m_state.PendingLocation);
    qsizetype longest = 0;
    for (const QStringList *dieSet : {&GeneralDieSet(), &BTechDieSet()}) {
        for (const QString &dieType : *dieSet) {
            for (int first = 0; first < 100; ++first) {
                for (int second = 0; second < 6; ++second) {
                    m_random.setValues({first / 100.0f, (second + 0.5f) / 6});
                    m_state.PendingLocation.clear();
                    const QString result = QString::number(dice.RollDieType(dieType));
                    const QString line = composeRollLine(LineForm::Host, name, dieType, result,
                                                         m_state.PendingLocation, comment);
                    longest = qMax(longest, line.size());
                }
            }
        }
    }
    QVERIFY2(longest <= LineBuffer::MaxLineLength, qPrintable(QString::number(longest)));
    // A "Critical" 12 and its "<Head/Limb Off or 3 Crits>": the bound wastes almost nothing.
    QCOMPARE(longest, LineBuffer::MaxLineLength - 4);
}

QTEST_GUILESS_MAIN(TestRollCommand)
#include "TestRollCommand.moc"

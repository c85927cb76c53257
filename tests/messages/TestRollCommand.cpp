/*
 * Runs RollCommand against scripted random numbers, a fake panel and a recording network, and
 * checks the line it makes, where that line is sent and what the panel shows. The die type and
 * comment come from the panel; the DiceEngine supplies the number and leaves any hit location in
 * AppState::PendingLocation for the line to pick up. Link mode, connection and the local-only
 * switch decide whether the line goes to the host, to all or nowhere. Later tests cover repeated
 * rolls, a roll started during another's send, and the longest line a receiver has to accept.
 */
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

// One roll: who rolls in which mode, what they picked and typed, and what comes of it.
struct LineCase
{
    // Each member has a default, so a row names only what matters to it. The names in a row must
    // follow the order of these members, or it does not compile.
    qint16 mode = ModeStandalone;
    bool connected = false;
    bool localOnly = false;
    QString userName = {};
    QString dieType = {};
    QString comment = {};
    Sent sent = Sent::Nothing;
    QString line = {};
    QString lastRoll = {};
    QString lastComment = {};
};

} // namespace

Q_DECLARE_METATYPE(LineCase)

void TestRollCommand::init()
{
    m_state = AppState();
    // One scripted value serves a roll of several dice as well: 2d6 gets 0.5 for both, 4 + 4 = 8.
    m_random.setValues({0.5f});
    m_panel = FakeRollPanel();
    m_network = RecordingNetwork();
}

void TestRollCommand::lineForms_data()
{
    QTest::addColumn<LineCase>("roll");

    // Every draw is 0.5: a d6 shows 4, 2d6 shows 8, a d20 shows 11.
    const auto row = [](const char *name, const LineCase &roll) { QTest::newRow(name) << roll; };
    row("standalone, plain",
        {.mode = ModeStandalone,
         .userName = "Ann",
         .dieType = "2d6",
         .sent = Sent::Nothing,
         .line = "Rolled 2d6 for a 8~",
         .lastRoll = "Rolled 2d6 for a 8"});
    row("standalone, comment",
        {.mode = ModeStandalone,
         .dieType = "1d20",
         .comment = "for the door",
         .sent = Sent::Nothing,
         .line = "Rolled 1d20 for a 11 : for the door~",
         .lastRoll = "Rolled 1d20 for a 11 ",
         .lastComment = "for the door"});
    row("client, location and comment",
        {.mode = ModeClient,
         .connected = true,
         .userName = "Ann",
         .dieType = "HitLoc. Ctr",
         .comment = "aimed",
         .sent = Sent::ToHost,
         .line = "Ann Rolled HitLoc. Ctr for a 8 : <Left Torso> aimed~",
         .lastRoll = "Ann Rolled HitLoc. Ctr for a 8 ",
         .lastComment = "<Left Torso> aimed"});
    // The blank after the location is there even when no comment follows, and "Last Comment" shows
    // it too.
    row("client, location only",
        {.mode = ModeClient,
         .connected = true,
         .userName = "Ann",
         .dieType = "Punch Lt",
         .sent = Sent::ToHost,
         .line = "Ann Rolled Punch Lt for a 4 : <Left Arm> ~",
         .lastRoll = "Ann Rolled Punch Lt for a 4 ",
         .lastComment = "<Left Arm> "});
    // Only a host puts "Server" in place of an empty name; a client sends the blank that would
    // have followed the name.
    row("client, empty name keeps its blank",
        {.mode = ModeClient,
         .connected = true,
         .dieType = "1d6",
         .sent = Sent::ToHost,
         .line = " Rolled 1d6 for a 4~",
         .lastRoll = " Rolled 1d6 for a 4"});
    // With no connection the line takes the local form, which leaves out the name although one is
    // set.
    row("client not connected stays local",
        {.mode = ModeClient,
         .userName = "Ann",
         .dieType = "1d6",
         .sent = Sent::Nothing,
         .line = "Rolled 1d6 for a 4~",
         .lastRoll = "Rolled 1d6 for a 4"});
    row("host, named",
        {.mode = ModeHost,
         .userName = "Gm",
         .dieType = "1d6",
         .comment = "hi",
         .sent = Sent::ToAll,
         .line = "Gm Rolled 1d6 for a 4 : hi~",
         .lastRoll = "Gm Rolled 1d6 for a 4 ",
         .lastComment = "hi"});
    row("host, empty name is Server",
        {.mode = ModeHost,
         .dieType = "Critical",
         .sent = Sent::ToAll,
         .line = "Server Rolled Critical for a 8 : <1 Crit> ~",
         .lastRoll = "Server Rolled Critical for a 8 ",
         .lastComment = "<1 Crit> "});
    // The local-only switch wins over hosting: nothing is sent, and the name is left out as well.
    row("local only while hosting",
        {.mode = ModeHost,
         .localOnly = true,
         .userName = "Gm",
         .dieType = "1d6",
         .comment = "x",
         .sent = Sent::Nothing,
         .line = "Rolled 1d6 for a 4 : x~",
         .lastRoll = "Rolled 1d6 for a 4 ",
         .lastComment = "x"});
    row("local only while connected",
        {.mode = ModeClient,
         .connected = true,
         .localOnly = true,
         .userName = "Ann",
         .dieType = "1d6",
         .sent = Sent::Nothing,
         .line = "Rolled 1d6 for a 4~",
         .lastRoll = "Rolled 1d6 for a 4"});
    // "Last Roll" is cut at the first colon, as it is for a received line. "Last Comment" stays
    // empty, because here it does not come from cutting up the line.
    row("colon in the user name cuts Last Roll",
        {.mode = ModeClient,
         .connected = true,
         .userName = "A:nn",
         .dieType = "1d6",
         .sent = Sent::ToHost,
         .line = "A:nn Rolled 1d6 for a 4~",
         .lastRoll = "A"});
    // The tilde is not escaped. The sender keeps one log entry and the whole comment, while a
    // receiver that splits at tildes gets two lines.
    row("tilde in the comment goes as typed",
        {.mode = ModeHost,
         .userName = "Gm",
         .dieType = "1d6",
         .comment = "a~b",
         .sent = Sent::ToAll,
         .line = "Gm Rolled 1d6 for a 4 : a~b~",
         .lastRoll = "Gm Rolled 1d6 for a 4 ",
         .lastComment = "a~b"});
}

void TestRollCommand::lineForms()
{
    QFETCH(LineCase, roll);

    m_state.LinkMode = roll.mode;
    m_state.ClientConnected = roll.connected;
    m_panel.localOnly = roll.localOnly;
    m_panel.dieType = roll.dieType;
    m_panel.commentText = roll.comment;
    m_network.name = roll.userName;
    // The engine is given the very string that the command's state holds; through it the location
    // of a roll reaches the line.
    DiceEngine dice(m_random, m_state.PendingLocation);
    RollCommand command(m_state, dice, m_panel, m_panel);
    command.setNetwork(&m_network);
    command.run();

    // Both lists are compared whole, so a line sent twice or to the wrong side fails just like a
    // missing one.
    QCOMPARE(m_network.toHost, roll.sent == Sent::ToHost ? QStringList{roll.line} : QStringList());
    QCOMPARE(m_network.toAll, roll.sent == Sent::ToAll ? QStringList{roll.line} : QStringList());
    QCOMPARE(m_panel.log, QStringList{roll.line.chopped(1)});
    QCOMPARE(m_panel.selected, 0);
    QCOMPARE(m_panel.lastRoll, roll.lastRoll);
    QCOMPARE(m_panel.lastComment, roll.lastComment);
    // The caption is the bare die type, without the blanks that reading a received line leaves
    // around it.
    QCOMPARE(m_panel.dieTypeCaption, roll.dieType);
    // A roll has to use up its location, or a later roll of plain dice could carry it.
    QCOMPARE(m_state.PendingLocation, QString());
}

void TestRollCommand::locationRollWithoutComment()
{
    // 0.5 shows 4 and 0.4 shows 3 (0.4 * 6 = 2.4, cut to 2, plus 1), which makes 7, the center
    // torso. No network is set: a local roll has to work without one.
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
    // A single roll does not write the repeat field at all, not even with the 1 it already holds.
    QCOMPARE(m_panel.repeatWrites, 0);
}

void TestRollCommand::repeatedRollsEachRollAnew()
{
    QList<float> draws;
    // The middle of each tenth, so that float rounding cannot tip a draw to the next face: i = 3
    // gives 0.35 and shows 4. Each roll takes one draw, so the results run from 1 to 10.
    for (int i = 0; i < 10; ++i)
        draws.append((float(i) + 0.5f) / 10.0f);
    m_random.setValues(draws);
    m_panel.repeat = 10;
    m_panel.dieType = QStringLiteral("1d10");
    m_panel.commentText = QStringLiteral("again");
    DiceEngine dice(m_random, m_state.PendingLocation);
    RollCommand command(m_state, dice, m_panel, m_panel);
    command.run();

    // The heading and ten rolls. The heading is row 0, so the last roll is row 10, the one
    // selected.
    QCOMPARE(m_panel.log.size(), 11);
    QCOMPARE(m_panel.log.first(), QStringLiteral("Rolling 10 times..."));
    for (int i = 1; i <= 10; ++i)
        QCOMPARE(m_panel.log.at(i), QStringLiteral("Rolled 1d10 for a %1 : again").arg(i));
    QCOMPARE(m_panel.selected, 10);
    QCOMPARE(m_panel.result, QStringLiteral("10"));
    // The count goes back to 1 afterwards, so the next run rolls once.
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
    // The heading alone does not move the selection; only a roll does.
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
        // Emptied before the call, because the nested roll sends through here too and would
        // otherwise start another one without end. The line is recorded first, so toAll holds the
        // rolls in the order they were sent.
        if (auto nested = std::exchange(duringFirstSend, nullptr))
            nested();
    }
};

void TestRollCommand::nestedRollKeepsEachLocation()
{
    m_state.LinkMode = ModeHost;
    // Both rolls show 4 from their 0.5, so the die type and the location are what tell them apart.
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

    // The outer line is sent first but logged last, as a roll is shown only once its send has
    // returned. By then the nested roll has changed the panel's die type and gone through
    // PendingLocation, so the outer roll must not read either of them again.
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
                    // The second value takes the middle of each sixth, 0.5/6 up to 5.5/6, for the
                    // faces 1 to 6. Setting the values anew starts the script over for each roll.
                    m_random.setValues({first / 100.0f, (second + 0.5f) / 6});
                    // The dice are rolled here without run(), so an old location has to be cleared
                    // by hand. The roll must come before the line is composed, since it fills the
                    // location in.
                    m_state.PendingLocation.clear();
                    const QString result = QString::number(dice.RollDieType(dieType));
                    const QString line = composeRollLine(LineForm::Host, name, dieType, result,
                                                         m_state.PendingLocation, comment);
                    longest = qMax(longest, line.size());
                }
            }
        }
    }
    // A line over this bound would be dropped by the receiver's LineBuffer. The exact comparison
    // below also fails when the longest name, comment, die type or location changes length, so the
    // bound has to be adjusted along with them.
    QVERIFY2(longest <= LineBuffer::MaxLineLength, qPrintable(QString::number(longest)));
    // A "Critical" 12 and its "<Head/Limb Off or 3 Crits>": the bound wastes almost nothing.
    QCOMPARE(longest, LineBuffer::MaxLineLength - 4);
}

QTEST_GUILESS_MAIN(TestRollCommand)
#include "TestRollCommand.moc"

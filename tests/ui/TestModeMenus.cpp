/*
 * Runs sequences of mode transitions against the menu model and checks where each one ends. Each
 * data row names its transitions as strings; the test replays them in order on a new AppState and
 * ModeMenus, then compares the link mode, the connected flag and the menu items. Intermediate
 * states are not compared, so a longer sequence shows what earlier steps leave behind.
 */
#include "app/AppState.h"
#include "support/ModeItems.h"
#include "ui/core/ModeMenus.h"

#include <QTest>

class TestModeMenus : public QObject
{
    Q_OBJECT

private slots:
    void transitionsLeaveTheirStates_data();
    void transitionsLeaveTheirStates();
};

namespace {

const QString Host = QStringLiteral("table.example");
const QString Connected = QStringLiteral("Aleacast - Connected to table.example");

} // namespace

void TestModeMenus::transitionsLeaveTheirStates_data()
{
    QTest::addColumn<QStringList>("transitions");
    // The mode constants streamed into the rows must be qint16 too, because Qt Test checks the
    // type of every value against its column at run time.
    QTest::addColumn<qint16>("linkMode");
    QTest::addColumn<bool>("clientConnected");
    QTest::addColumn<Items>("items");

    // clang-format off
    QTest::newRow("start-up") << QStringList{}
            << ModeStandalone << false << Items{"Aleacast", true, false, false, "Co&nnect!", true};
    QTest::newRow("host") << QStringList{"host"}
            << ModeHost << false
            << Items{"Aleacast - Server Mode", true, true, true, "Co&nnect!", false};
    QTest::newRow("connected client") << QStringList{"connected"}
            << ModeClient << true << Items{Connected, false, false, false, "&Disconnect!", true};
    // Disconnecting from this side leaves the mode, the caption and the greyed items.
    QTest::newRow("disconnected") << QStringList{"connected", "disconnected"}
            << ModeClient << false << Items{Connected, false, false, false, "&Connect!", true};
    QTest::newRow("closed by the host") << QStringList{"connected", "closed"}
            << ModeStandalone << false << Items{"Aleacast", true, false, false, "&Connect!", true};
    QTest::newRow("closed after a reconnection")
            << QStringList{"connected", "disconnected", "connected", "closed"}
            << ModeStandalone << false << Items{"Aleacast", true, false, false, "&Connect!", true};
    // An attempt started before Server Mode completes on top of it; the check mark stays.
    QTest::newRow("connected on top of host mode") << QStringList{"host", "connected"}
            << ModeClient << true << Items{Connected, false, true, false, "&Disconnect!", false};
    // Closing does not undo everything host mode set: compared with "closed by the host", the
    // second flag stays true and the last stays false, while the third, true in host mode, remains
    // false.
    QTest::newRow("host closes on top of host mode") << QStringList{"host", "connected", "closed"}
            << ModeStandalone << false << Items{"Aleacast", true, true, false, "&Connect!", false};
    // clang-format on
}

void TestModeMenus::transitionsLeaveTheirStates()
{
    QFETCH(QStringList, transitions);
    QFETCH(qint16, linkMode);
    QFETCH(bool, clientConnected);
    QFETCH(Items, items);

    AppState state;
    ModeMenus modes(state);
    for (const QString &transition : transitions) {
        if (transition == u"host")
            modes.enterHostMode();
        else if (transition == u"connected")
            modes.clientConnected(Host);
        else if (transition == u"disconnected")
            modes.clientDisconnected();
        else if (transition == u"closed")
            modes.clientClosed();
        else
            QFAIL("unknown transition");
    }
    QCOMPARE(state.LinkMode, linkMode);
    QCOMPARE(state.ClientConnected, clientConnected);
    QCOMPARE(modes.items(), items);
}

// Only a QCoreApplication is created, so the code under test must work without widgets.
QTEST_GUILESS_MAIN(TestModeMenus)
#include "TestModeMenus.moc"

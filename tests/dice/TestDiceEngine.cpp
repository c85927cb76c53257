/*
 * Checks that a DiceEngine turns scripted draws into the right totals and hit-location texts. Each
 * test feeds known fractions through a ScriptedRandom and compares the roll, the number of draws
 * taken and the location string that the engine shares with the test. The ends of the range, 0 and
 * the largest float below 1, give a die's lowest and highest face. Further tests cover texts that
 * are no die type, and the order of the two die lists.
 */
#include "dice/DiceEngine.h"
#include "dice/DieSets.h"
#include "support/ScriptedRandom.h"

#include <QTest>

#include <cmath>

class TestDiceEngine : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void rollSidesCoversOneToSides_data();
    void rollSidesCoversOneToSides();
    void dieTypes_data();
    void dieTypes();
    void percentileTakesEveryValueOnce();
    void rejectedTextsTakeNothing_data();
    void rejectedTextsTakeNothing();
    void plainDieTypeLeavesLocationAlone();
    void dieListsOfferTheirTypesInOrder();

private:
    // Each engine is constructed on this string and leaves a roll's location text in it, so a test
    // can read the text even after a temporary engine is gone.
    QString m_pendingLocation;
};

namespace {

// The largest single-precision value below 1.
const float JustBelowOne = std::nextafter(1.0f, 0.0f);

} // namespace

void TestDiceEngine::init()
{
    // Qt Test runs init before each test function and again before each data row, so no row starts
    // with the location of the row before.
    m_pendingLocation.clear();
}

void TestDiceEngine::rollSidesCoversOneToSides_data()
{
    QTest::addColumn<int>("sides");
    for (int sides : {4, 6, 8, 10, 12, 20, 100})
        QTest::addRow("d%d", sides) << sides;
}

void TestDiceEngine::rollSidesCoversOneToSides()
{
    QFETCH(int, sides);
    ScriptedRandom random({0.0f, JustBelowOne, 0.5f});
    DiceEngine dice(random, m_pendingLocation);
    QCOMPARE(dice.RollSides(qint16(sides)), qint16(1));
    QCOMPARE(dice.RollSides(qint16(sides)), qint16(sides));
    // A draw of 0.5 falls on the first face of the upper half: 4 on a d6, 51 on a d100. The
    // formula holds because the side counts in the table are even.
    QCOMPARE(dice.RollSides(qint16(sides)), qint16(sides / 2 + 1));
    QCOMPARE(random.draws(), 3);
}

void TestDiceEngine::dieTypes_data()
{
    QTest::addColumn<QString>("dieType");
    QTest::addColumn<int>("draws");
    QTest::addColumn<int>("lowest");
    QTest::addColumn<int>("highest");
    QTest::addColumn<QString>("locationLow");
    QTest::addColumn<QString>("locationHigh");

    QTest::newRow("1d20") << "1d20" << 1 << 1 << 20 << QString() << QString();
    QTest::newRow("1d12") << "1d12" << 1 << 1 << 12 << QString() << QString();
    QTest::newRow("1d10") << "1d10" << 1 << 1 << 10 << QString() << QString();
    // One draw with a range of 1 to 100, not two dice adding up to 2 to 20.
    QTest::newRow("2d10 is one percentile die")
            << "2d10" << 1 << 1 << 100 << QString() << QString();
    QTest::newRow("1d8") << "1d8" << 1 << 1 << 8 << QString() << QString();
    QTest::newRow("1d6") << "1d6" << 1 << 1 << 6 << QString() << QString();
    QTest::newRow("2d6") << "2d6" << 2 << 2 << 12 << QString() << QString();
    QTest::newRow("3d6") << "3d6" << 3 << 3 << 18 << QString() << QString();
    QTest::newRow("1d4") << "1d4" << 1 << 1 << 4 << QString() << QString();
    // Two dice are drawn, so the low text belongs to total 2 and the high one to total 12; the
    // totals between are not looked at here.
    QTest::newRow("HitLoc. Ctr") << "HitLoc. Ctr" << 2 << 2 << 12 << "<C. Torso (critical)>"
                                 << "<Head>";
    QTest::newRow("HitLoc. Lt") << "HitLoc. Lt" << 2 << 2 << 12 << "<L. Torso (critical)>"
                                << "<Head>";
    QTest::newRow("HitLoc. Rt") << "HitLoc. Rt" << 2 << 2 << 12 << "<R. Torso (critical)>"
                                << "<Head>";
    QTest::newRow("Punch Ctr.") << "Punch Ctr." << 1 << 1 << 6 << "<Left Arm>"
                                << "<Head>";
    QTest::newRow("Punch Lt") << "Punch Lt" << 1 << 1 << 6 << "<Left Torso>"
                              << "<Head>";
    QTest::newRow("Punch Rt") << "Punch Rt" << 1 << 1 << 6 << "<Right Torso>"
                              << "<Head>";
    QTest::newRow("Kick Ctr.") << "Kick Ctr." << 1 << 1 << 6 << "<Right Leg>"
                               << "<Left Leg>";
    QTest::newRow("Critical") << "Critical" << 2 << 2 << 12 << "<No Crit>"
                              << "<Head/Limb Off or 3 Crits>";
}

// Every draw pinned at the bottom, then at the top, of [0, 1): a wrong number of sides, of
// dice or of draws, or a wrong table, shows at once.
void TestDiceEngine::dieTypes()
{
    QFETCH(QString, dieType);
    QFETCH(int, draws);
    QFETCH(int, lowest);
    QFETCH(int, highest);
    QFETCH(QString, locationLow);
    QFETCH(QString, locationHigh);

    ScriptedRandom low(QList<float>{0.0f});
    // The script has a single value, yet the 3d6 row takes three draws from it, so each of its
    // dice lands on the same face.
    QCOMPARE(DiceEngine(low, m_pendingLocation).RollDieType(dieType), qint16(lowest));
    QCOMPARE(low.draws(), draws);
    QCOMPARE(m_pendingLocation, locationLow);

    // Both rolls share the string within one row; emptied here, it shows what the high roll wrote
    // and not what the low roll left.
    m_pendingLocation.clear();
    ScriptedRandom high(QList<float>{JustBelowOne});
    QCOMPARE(DiceEngine(high, m_pendingLocation).RollDieType(dieType), qint16(highest));
    QCOMPARE(high.draws(), draws);
    QCOMPARE(m_pendingLocation, locationHigh);
}

void TestDiceEngine::percentileTakesEveryValueOnce()
{
    QList<float> draws;
    // Draws from the middle of each hundredth, 0.005 up to 0.995, stay clear of the borders
    // between faces, where float rounding could tip a draw to the neighbouring face.
    for (int i = 0; i < 100; ++i)
        draws.append((float(i) + 0.5f) / 100.0f);
    ScriptedRandom random(draws);
    DiceEngine dice(random, m_pendingLocation);
    // Slots 0 and 101 lie just outside the die, so a roll that is off by one is counted there and
    // reported instead of indexing past the list.
    QList<int> seen(102, 0);
    for (int i = 0; i < 100; ++i)
        ++seen[dice.RollDieType(QStringLiteral("2d10"))];
    QCOMPARE(seen.at(0), 0);
    QCOMPARE(seen.at(101), 0);
    // Counts the slots that hold exactly 1. With both outer slots at zero, 100 such slots mean
    // that each face from 1 to 100 came up once.
    QCOMPARE(seen.count(1), 100);
}

void TestDiceEngine::rejectedTextsTakeNothing_data()
{
    QTest::addColumn<QString>("dieType");
    QTest::newRow("letter case") << "2D6";
    QTest::newRow("leading blank") << " 1d20";
    QTest::newRow("trailing blank") << "HitLoc. Ctr ";
    QTest::newRow("missing full stop") << "Kick Ctr";
    QTest::newRow("not a die type") << "1d7";
    QTest::newRow("empty") << "";
}

void TestDiceEngine::rejectedTextsTakeNothing()
{
    QFETCH(QString, dieType);
    // Starts with a text in place, since an engine that wrongly emptied the string would go
    // unnoticed if it were empty already.
    m_pendingLocation = QStringLiteral("<Head>");
    ScriptedRandom random;
    // A total of 0 marks a rejected text; it cannot be mistaken for a roll, as the lowest face is
    // 1.
    QCOMPARE(DiceEngine(random, m_pendingLocation).RollDieType(dieType), qint16(0));
    QCOMPARE(random.draws(), 0);
    QCOMPARE(m_pendingLocation, QStringLiteral("<Head>"));
}

void TestDiceEngine::plainDieTypeLeavesLocationAlone()
{
    // 0.5 gives 4 on the d6 and 11 on the d20. Should the punch take two draws, the d20 would get
    // 0.99 and show 20.
    ScriptedRandom random({0.5f, 0.5f, 0.99f});
    DiceEngine dice(random, m_pendingLocation);
    QCOMPARE(dice.RollDieType(QStringLiteral("Punch Lt")), qint16(4));
    QCOMPARE(m_pendingLocation, QStringLiteral("<Left Arm>"));
    QCOMPARE(dice.RollDieType(QStringLiteral("1d20")), qint16(11));
    QCOMPARE(m_pendingLocation, QStringLiteral("<Left Arm>"));
}

// Each list as the die list shows it, in order, and the entry it opens on.
void TestDiceEngine::dieListsOfferTheirTypesInOrder()
{
    QCOMPARE(GeneralDieSet(),
             (QStringList{"1d20", "1d12", "1d10", "2d10", "1d8", "1d6", "2d6", "3d6", "1d4"}));
    QCOMPARE(BTechDieSet(),
             (QStringList{"1d6", "2d6", "HitLoc. Ctr", "HitLoc. Lt", "HitLoc. Rt", "Punch Ctr.",
                          "Punch Lt", "Punch Rt", "Kick Ctr.", "Critical"}));
    // value() returns an empty string for an index outside the list, so a wrong default index
    // fails the comparison instead of stopping the program.
    QCOMPARE(GeneralDieSet().value(GeneralDefaultIndex), QStringLiteral("2d6"));
    QCOMPARE(BTechDieSet().value(BTechDefaultIndex), QStringLiteral("2d6"));
}

QTEST_GUILESS_MAIN(TestDiceEngine)
#include "TestDiceEngine.moc"

/*
 * Measures whether the dice are fair, after first checking the measuring tools. The p-value, the
 * exact distributions and the chi-square verdict are compared with known answers. Then a generator
 * with a fixed seed drives a DiceEngine through a million rolls of each modelled die type, and the
 * counted totals and location texts go through the same chi-square test. The remaining tests cover
 * the generator itself: how seeds are derived and replayed, the upper limit of its floats, and its
 * raw output.
 */
#include "ChiSquare.h"
#include "dice/BTechTables.h"
#include "dice/DiceEngine.h"
#include "dice/DieSets.h"
#include "dice/Pcg32Random.h"
#include "support/ScriptedRandom.h"

#include <QTest>

#include <algorithm>
#include <array>
#include <cmath>

class TestFairness : public QObject
{
    Q_OBJECT

private slots:
    void pValueMatchesKnownValues_data();
    void pValueMatchesKnownValues();
    void exactDistributions_data();
    void exactDistributions();
    void chiSquareTellsFairFromUnfair_data();
    void chiSquareTellsFairFromUnfair();
    void everyListedDieTypeIsMeasured();
    void dieTypesRollFair_data();
    void dieTypesRollFair();
    void nearbySeedsGiveDifferentRolls_data();
    void nearbySeedsGiveDifferentRolls();
    void sameSeedReplaysTheSequence();
    void clockSeedingStartsAFreshSequence();
    void largestOutputStaysBelowOne();
    void generatorMatchesTheReferenceOutput();
};

// Makes the enum a metatype, so that addColumn and QFETCH can carry it in a test table. The macro
// specialises a Qt template and has to stand outside any namespace.
Q_DECLARE_METATYPE(LocationTable)

namespace {

// Enough that even the rarest total is well filled: a 3 on 3d6 has a chance of 1 in 216, or about
// 4,630 of these rolls, and a percentile face gets about 10,000.
constexpr int FairnessRolls = 1'000'000;
// Another seed draws another sample, and a fair die then has about one chance in a thousand of
// falling under FailBelow in each chi-square test.
constexpr quint64 FairnessSeed = 0x5eed'a1ea'ca57ULL;
// The sample never changes from run to run: a row that fails was broken by a change to the dice,
// not by chance.
constexpr double FailBelow = 0.001;

// A wall-clock reading in nanoseconds from 2024, and a process id, as a start-up would see them.
constexpr quint64 Clock = 1'715'000'000'123'456'789ULL;
constexpr quint64 Pid = 4242;
constexpr quint64 Device = 0x0123'4567'89ab'cdefULL;

// Returns the next outputs from wherever the generator stands and leaves it moved on by that many,
// so comparing two runs from the start takes a fresh or reseeded generator.
QList<quint32> firstOutputs(Pcg32Random &random, int count)
{
    QList<quint32> outputs;
    for (int i = 0; i < count; ++i)
        outputs.append(random.nextUInt32());
    return outputs;
}

} // namespace

void TestFairness::pValueMatchesKnownValues_data()
{
    QTest::addColumn<int>("degreesOfFreedom");
    QTest::addColumn<double>("statistic");
    QTest::addColumn<double>("pValue");

    // Quantiles from published chi-square tables (to more places), and two closed forms:
    // Q(1, y) = e^-y and Q(2, y) = e^-y (1 + y).
    QTest::newRow("df 1, upper 5 %") << 1 << 3.841458820694126 << 0.05;
    QTest::newRow("df 10, upper 5 %") << 10 << 18.307038053275147 << 0.05;
    // The p-value is the upper tail, the chance of a statistic at least this large, so the lower 5
    // % point gives 0.95 and not 0.05.
    QTest::newRow("df 10, lower 5 %") << 10 << 3.940299136119061 << 0.95;
    QTest::newRow("df 99, upper 5 %") << 99 << 123.2252214533618 << 0.05;
    QTest::newRow("df 99, lower 0.1 %") << 99 << 61.13650621044779 << 0.999;
    // Both arguments are halved for Q: 2 degrees and a statistic of 1 become Q(1, 0.5), about
    // 0.607. In the next row 4 degrees and 10 become Q(2, 5), about 0.040.
    QTest::newRow("df 2, closed form") << 2 << 1.0 << std::exp(-0.5);
    QTest::newRow("df 4, closed form") << 4 << 10.0 << 6.0 * std::exp(-5.0);
    QTest::newRow("a statistic of zero") << 5 << 0.0 << 1.0;
}

void TestFairness::pValueMatchesKnownValues()
{
    QFETCH(int, degreesOfFreedom);
    QFETCH(double, statistic);
    QFETCH(double, pValue);
    const double computed = chiSquarePValue(statistic, degreesOfFreedom);
    QVERIFY2(std::abs(computed - pValue) < 1e-9,
             qPrintable(
                     QStringLiteral("got %1, expected %2").arg(computed, 0, 'g', 12).arg(pValue)));
}

void TestFairness::exactDistributions_data()
{
    QTest::addColumn<int>("dice");
    QTest::addColumn<int>("sides");
    QTest::addColumn<LocationTable>("table");
    QTest::addColumn<int>("outcomes");
    QTest::addColumn<QString>("label");
    QTest::addColumn<double>("probability");

    // Worked by hand: 27 of the 216 ways three dice fall make 10; Critical's "No Crit" is every
    // total from 2 to 7, 21 ways of 36; HitLoc. Ctr's right arm is 3 or 4, 2 + 3 ways.
    QTest::newRow("3d6 making 10") << 3 << 6 << LocationTable::None << 16 << "10" << 27.0 / 216;
    QTest::newRow("2d6 making 7") << 2 << 6 << LocationTable::None << 11 << "7" << 6.0 / 36;
    QTest::newRow("percentile 100") << 1 << 100 << LocationTable::None << 100 << "100" << 0.01;
    // The outcomes column counts distinct labels, not totals: the eleven totals of two dice merge
    // into 4 labels here and into 9 for the hit locations.
    QTest::newRow("Critical, no crit")
            << 2 << 6 << LocationTable::Critical << 4 << "No Crit" << 21.0 / 36;
    QTest::newRow("HitLoc. Ctr, right arm")
            << 2 << 6 << LocationTable::HitLocCtr << 9 << "Right Arm" << 5.0 / 36;
    QTest::newRow("HitLoc. Lt, left leg")
            << 2 << 6 << LocationTable::HitLocLt << 9 << "Left Leg" << 7.0 / 36;
    QTest::newRow("Punch Lt, left torso")
            << 1 << 6 << LocationTable::PunchLt << 4 << "Left Torso" << 2.0 / 6;
    QTest::newRow("Kick Ctr., right leg")
            << 1 << 6 << LocationTable::KickCtr << 2 << "Right Leg" << 0.5;
}

void TestFairness::exactDistributions()
{
    QFETCH(int, dice);
    QFETCH(int, sides);
    QFETCH(LocationTable, table);
    QFETCH(int, outcomes);
    QFETCH(QString, label);
    QFETCH(double, probability);

    const Distribution distribution = table == LocationTable::None
            ? sumDistribution(dice, sides)
            : locationDistribution(dice, sides, table);
    QCOMPARE(distribution.size(), outcomes);
    double sum = 0.0;
    // No probability is negative, so a label that is missing from the distribution keeps -1 and
    // fails the last check, with -1 in the message.
    double found = -1.0;
    for (const Outcome &outcome : distribution) {
        sum += outcome.probability;
        if (outcome.label == label)
            found = outcome.probability;
    }
    // Catches a total that was lost or counted twice while totals were merged into labels, even
    // where the one probability under test is right.
    QVERIFY(std::abs(sum - 1.0) < 1e-12);
    QVERIFY2(std::abs(found - probability) < 1e-12, qPrintable(QString::number(found)));
}

void TestFairness::chiSquareTellsFairFromUnfair_data()
{
    QTest::addColumn<QList<qint64>>("faceCounts");
    QTest::addColumn<QString>("strayLabel");
    QTest::addColumn<bool>("fair");

    const qint64 m = 1'000'000;
    QTest::newRow("exactly as expected") << QList<qint64>{m, m, m, m, m, m} << QString() << true;
    // 6,000 rolls, 1,000 expected per face. The squared differences add up to 1,194, which gives a
    // statistic of 1.194, small for 5 degrees of freedom.
    QTest::newRow("ordinary scatter")
            << QList<qint64>{990, 1012, 1003, 978, 1021, 996} << QString() << true;
    // About 1,001,667 are expected per face. The heavy face is some 8,333 over and the others
    // 1,667 under, for a statistic near 83. The size of the sample is what makes one percent
    // visible.
    QTest::newRow("one face one percent heavy")
            << QList<qint64>{m, m, m, m, m, m + m / 100} << QString() << false;
    QTest::newRow("one face never up")
            << QList<qint64>{1200, 1200, 1200, 1200, 1200, 0} << QString() << false;
    // One stray roll among six million hardly moves the statistic, so the test has to hold an
    // impossible label against the die on its own account.
    QTest::newRow("one roll outside the die")
            << QList<qint64>{m, m, m, m, m, m} << QStringLiteral("7") << false;
    // Without rolls the expected counts are all zero, and such a sample must not pass as fair.
    QTest::newRow("nothing rolled") << QList<qint64>{0, 0, 0, 0, 0, 0} << QString() << false;
}

void TestFairness::chiSquareTellsFairFromUnfair()
{
    QFETCH(QList<qint64>, faceCounts);
    QFETCH(QString, strayLabel);
    QFETCH(bool, fair);

    QHash<QString, qint64> observed;
    for (qsizetype face = 0; face < faceCounts.size(); ++face)
        observed.insert(QString::number(face + 1), faceCounts.at(face));
    if (!strayLabel.isEmpty())
        observed.insert(strayLabel, 1);

    const ChiSquareResult result = chiSquareTest(sumDistribution(1, 6), observed);
    // Six faces less one. The number comes from the expected distribution, so neither a face that
    // never came up nor a stray label changes it.
    QCOMPARE(result.degreesOfFreedom, 5);
    QCOMPARE(result.unexpected, strayLabel.isEmpty() ? 0 : 1);
    QCOMPARE(result.pValue >= FailBelow, fair);
}

// A die type added to a list without a model here would go unmeasured.
void TestFairness::everyListedDieTypeIsMeasured()
{
    for (const QString &dieType : GeneralDieSet() + BTechDieSet()) {
        // The text has to match exactly, as it does in RollDieType; the first type without a model
        // ends the test and is named in the message.
        const bool measured =
                std::any_of(DieModels.cbegin(), DieModels.cend(),
                            [&](const DieModel &m) { return dieType == QLatin1String(m.dieType); });
        QVERIFY2(measured, qPrintable(dieType));
    }
}

void TestFairness::dieTypesRollFair_data()
{
    QTest::addColumn<QString>("dieType");
    QTest::addColumn<int>("dice");
    QTest::addColumn<int>("sides");
    QTest::addColumn<LocationTable>("table");
    for (const DieModel &model : DieModels)
        QTest::newRow(model.dieType)
                << QString::fromLatin1(model.dieType) << model.dice << model.sides << model.table;
}

// The engine's totals, and for BTech rolls its location texts, against fair dice.
void TestFairness::dieTypesRollFair()
{
    QFETCH(QString, dieType);
    QFETCH(int, dice);
    QFETCH(int, sides);
    QFETCH(LocationTable, table);

    // Each row starts the generator afresh from the same seed, so its result does not depend on
    // which other rows were run before it.
    Pcg32Random random(FairnessSeed);
    QString pendingLocation;
    DiceEngine engine(random, pendingLocation);
    QHash<qint16, qint64> totals;
    QHash<QString, qint64> locations;
    for (int i = 0; i < FairnessRolls; ++i) {
        ++totals[engine.RollDieType(dieType)];
        if (table != LocationTable::None) {
            ++locations[pendingLocation];
            // The engine leaves an old location in place, so without this a roll that wrote none
            // would be counted under the previous text. Emptied, it is counted under an empty key,
            // which fails the check for angle brackets below.
            pendingLocation.clear();
        }
    }

    QHash<QString, qint64> faces;
    // The distributions name their outcomes by text, so totals become decimal strings. A die type
    // the engine rejects shows up here as "0", a label that no die has.
    for (auto it = totals.cbegin(); it != totals.cend(); ++it)
        faces.insert(QString::number(it.key()), it.value());
    const ChiSquareResult byFace = chiSquareTest(sumDistribution(dice, sides), faces);
    QCOMPARE(byFace.unexpected, 0);
    QVERIFY2(byFace.pValue >= FailBelow,
             qPrintable(QStringLiteral("chi-square %1, p %2")
                                .arg(byFace.statistic)
                                .arg(byFace.pValue)));

    if (table == LocationTable::None)
        return;
    QHash<QString, qint64> texts;
    for (auto it = locations.cbegin(); it != locations.cend(); ++it) {
        // Checked before the cut below, which would otherwise take a letter off each end of a text
        // that came without brackets.
        QVERIFY2(it.key().startsWith(u'<') && it.key().endsWith(u'>'), qPrintable(it.key()));
        // The expected labels carry no brackets: "<Head>" has six characters, and the four from
        // position 1 give "Head".
        texts.insert(it.key().mid(1, it.key().size() - 2), it.value());
    }
    // The totals can be fair while the table that maps them to locations is wrong, so the texts
    // are tested against a distribution of their own.
    const ChiSquareResult byText = chiSquareTest(locationDistribution(dice, sides, table), texts);
    QCOMPARE(byText.unexpected, 0);
    QVERIFY2(byText.pValue >= FailBelow,
             qPrintable(QStringLiteral("chi-square %1, p %2")
                                .arg(byText.statistic)
                                .arg(byText.pValue)));
}

void TestFairness::nearbySeedsGiveDifferentRolls_data()
{
    QTest::addColumn<quint64>("clock");
    QTest::addColumn<quint64>("pid");
    QTest::addColumn<bool>("hasDevice");

    // The clock counts nanoseconds, so 1000 is one microsecond. Every row changes a single input
    // of the three that the first generator is seeded with.
    QTest::newRow("a microsecond later") << Clock + 1000 << Pid << true;
    QTest::newRow("a nanosecond later") << Clock + 1 << Pid << true;
    QTest::newRow("the next process") << Clock << Pid + 1 << true;
    QTest::newRow("no entropy device") << Clock << Pid << false;
}

// Two copies started together differ at once, in the very first rolls.
void TestFairness::nearbySeedsGiveDifferentRolls()
{
    QFETCH(quint64, clock);
    QFETCH(quint64, pid);
    QFETCH(bool, hasDevice);

    Pcg32Random first(Pcg32Random::deriveSeed(Clock, Pid, Device));
    Pcg32Random second(
            Pcg32Random::deriveSeed(clock, pid, hasDevice ? std::optional(Device) : std::nullopt));
    // Both engines can share the string, because a percentile roll writes no location.
    QString pendingLocation;
    DiceEngine firstDice(first, pendingLocation);
    DiceEngine secondDice(second, pendingLocation);
    QList<qint16> firstRolls;
    QList<qint16> secondRolls;
    // Four percentile rolls have 100 million possible sequences, so two unrelated generators would
    // hardly agree by chance. As all the inputs are constants, the outcome is the same on each
    // run.
    for (int i = 0; i < 4; ++i) {
        firstRolls.append(firstDice.RollDieType(QStringLiteral("2d10")));
        secondRolls.append(secondDice.RollDieType(QStringLiteral("2d10")));
    }
    QVERIFY(firstRolls != secondRolls);
}

void TestFairness::sameSeedReplaysTheSequence()
{
    const quint64 seed = Pcg32Random::deriveSeed(Clock, Pid, Device);
    Pcg32Random random(seed);
    const QList<quint32> played = firstOutputs(random, 1000);
    Pcg32Random again(seed);
    QCOMPARE(firstOutputs(again, 1000), played);
    // This generator is 1,000 outputs into its sequence by now. setSeed has to put back its whole
    // state, or the replay would differ from that of a newly built one.
    random.setSeed(seed);
    QCOMPARE(firstOutputs(random, 1000), played);
    QCOMPARE(Pcg32Random::deriveSeed(Clock, Pid, Device), seed);
}

// The clock and the entropy device both move on between two seedings, so two generators seeded
// back to back never share a sequence, nor with one never seeded.
void TestFairness::clockSeedingStartsAFreshSequence()
{
    Pcg32Random unseeded;
    Pcg32Random first;
    Pcg32Random second;
    first.seedFromClock();
    second.seedFromClock();
    // Kept in a list, since asking the first generator again would return its next four outputs
    // and not these.
    const QList<quint32> firstPlayed = firstOutputs(first, 4);
    QVERIFY(firstPlayed != firstOutputs(unseeded, 4));
    QVERIFY(firstPlayed != firstOutputs(second, 4));
}

void TestFairness::largestOutputStaysBelowOne()
{
    const float top = Pcg32Random::toUnitFloat(0xFFFFFFFFu);
    // QCOMPARE lets floats differ by about one part in 100,000 and would accept 1.0 in the next
    // check, so the strict comparison is the one that keeps 1 out.
    QVERIFY(top < 1.0f);
    QCOMPARE(top, 1.0f - 0x1.0p-24f);
    QString pendingLocation;
    ScriptedRandom random(QList<float>{top});
    // A draw of exactly 1 would come out as 101 on this die, one past its highest face.
    QCOMPARE(DiceEngine(random, pendingLocation).RollSides(100), qint16(100));
}

// The first outputs of the reference PCG32 for initial state 42 on stream 54: a damaged output
// stage keeps the faces fair but shows here.
void TestFairness::generatorMatchesTheReferenceOutput()
{
    Pcg32Random generator;
    generator.seedStream(42, 54);
    const QList<quint32> expected{0xa15c02b7, 0x7b47f409, 0xba1d3330,
                                  0x83d2f293, 0xbfa4784b, 0xcbed606e};
    // The raw 32-bit outputs are compared in order, ahead of any conversion to float, so a single
    // wrong bit or a skipped output fails.
    for (quint32 value : expected)
        QCOMPARE(generator.nextUInt32(), value);
}

QTEST_GUILESS_MAIN(TestFairness)
#include "TestFairness.moc"

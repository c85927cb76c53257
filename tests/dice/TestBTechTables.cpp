/*
 * Tests LocationText, which turns a roll and a table into the words for its result. The expected
 * rows are written out in full and checked upwards from each table's lowest roll, while rolls
 * outside a table must give an empty text. A last test holds the left and right tables against
 * each other through mirrored, which shows a slip made on one side only.
 */
#include "dice/BTechTables.h"

#include <QTest>

class TestBTechTables : public QObject
{
    Q_OBJECT

private slots:
    void everyRow_data();
    void everyRow();
    void valuesWithoutARowGiveNothing_data();
    void valuesWithoutARowGiveNothing();
    void leftAndRightTablesMirrorEachOther();
};

// Lets QTest store the enum in a data column and QFETCH read it back.
Q_DECLARE_METATYPE(LocationTable)

namespace {

QString mirrored(QString text)
{
    // The swap goes through "@", which must not occur in a row. Turning "Left" straight into
    // "Right" would make both sides alike, and the next step would then turn them all to "Left".
    // "Left Arm" becomes "@ Arm" and then "Right Arm".
    text.replace(QStringLiteral("Left"), QStringLiteral("@"));
    text.replace(QStringLiteral("Right"), QStringLiteral("Left"));
    text.replace(QStringLiteral("@"), QStringLiteral("Right"));
    // The short form holds neither "Left" nor "Right", so it needs a swap of its own: "L. Torso
    // (critical)" becomes "R. Torso (critical)". "@" is free again by now, and "C. Torso" passes
    // through unchanged.
    text.replace(QStringLiteral("L. Torso"), QStringLiteral("@"));
    text.replace(QStringLiteral("R. Torso"), QStringLiteral("L. Torso"));
    text.replace(QStringLiteral("@"), QStringLiteral("R. Torso"));
    return text;
}

} // namespace

void TestBTechTables::everyRow_data()
{
    QTest::addColumn<LocationTable>("table");
    // The roll that belongs to the first entry of rows; each later entry is one roll higher.
    QTest::addColumn<int>("lowest");
    QTest::addColumn<QStringList>("rows");

    // Eleven rows from 2 cover two dice up to 12; "Center Torso", at index 5, is the row for 7.
    QTest::newRow("HitLoc. Ctr") << LocationTable::HitLocCtr << 2
                                 << QStringList{"C. Torso (critical)",
                                                "Right Arm",
                                                "Right Arm",
                                                "Right Leg",
                                                "Right Torso",
                                                "Center Torso",
                                                "Left Torso",
                                                "Left Leg",
                                                "Left Arm",
                                                "Left Arm",
                                                "Head"};
    // The comparison is exact, so the spelling counts: the centre is "C. Torso" here but "Center
    // Torso" at 7 in the table above.
    QTest::newRow("HitLoc. Lt") << LocationTable::HitLocLt << 2
                                << QStringList{"L. Torso (critical)",
                                               "Left Leg",
                                               "Left Arm",
                                               "Left Arm",
                                               "Left Leg",
                                               "Left Torso",
                                               "C. Torso",
                                               "Right Torso",
                                               "Right Arm",
                                               "Right Leg",
                                               "Head"};
    // Spelt out rather than made with mirrored, so a mistake in that helper cannot hide a wrong
    // row here.
    QTest::newRow("HitLoc. Rt") << LocationTable::HitLocRt << 2
                                << QStringList{"R. Torso (critical)",
                                               "Right Leg",
                                               "Right Arm",
                                               "Right Arm",
                                               "Right Leg",
                                               "Right Torso",
                                               "C. Torso",
                                               "Left Torso",
                                               "Left Arm",
                                               "Left Leg",
                                               "Head"};
    // The punch and kick tables take one die, so their six rows start at 1 and "C. Torso", at
    // index 2, is the row for 3.
    QTest::newRow("Punch Ctr.") << LocationTable::PunchCtr << 1
                                << QStringList{"Left Arm",    "Left Torso", "C. Torso",
                                               "Right Torso", "Right Arm",  "Head"};
    QTest::newRow("Punch Lt") << LocationTable::PunchLt << 1
                              << QStringList{"Left Torso", "Left Torso", "C. Torso",
                                             "Left Arm",   "Left Arm",   "Head"};
    QTest::newRow("Punch Rt") << LocationTable::PunchRt << 1
                              << QStringList{"Right Torso", "Right Torso", "C. Torso",
                                             "Right Arm",   "Right Arm",   "Head"};
    QTest::newRow("Kick Ctr.") << LocationTable::KickCtr << 1
                               << QStringList{"Right Leg", "Right Leg", "Right Leg",
                                              "Left Leg",  "Left Leg",  "Left Leg"};
    // Rolls 2 to 7 give no critical, 8 and 9 one, 10 and 11 two, and 12 the last row.
    QTest::newRow("Critical") << LocationTable::Critical << 2
                              << QStringList{"No Crit",
                                             "No Crit",
                                             "No Crit",
                                             "No Crit",
                                             "No Crit",
                                             "No Crit",
                                             "1 Crit",
                                             "1 Crit",
                                             "2 Crits",
                                             "2 Crits",
                                             "Head/Limb Off or 3 Crits"};
}

void TestBTechTables::everyRow()
{
    QFETCH(LocationTable, table);
    QFETCH(int, lowest);
    QFETCH(QStringList, rows);
    // Only rolls with an expected row are tried here; those beyond the ends are left to
    // valuesWithoutARowGiveNothing.
    for (int i = 0; i < rows.size(); ++i)
        QCOMPARE(LocationText(qint16(lowest + i), table), rows.at(i));
}

void TestBTechTables::valuesWithoutARowGiveNothing_data()
{
    QTest::addColumn<LocationTable>("table");
    QTest::addColumn<int>("roll");
    QTest::newRow("1 on two dice") << LocationTable::HitLocCtr << 1;
    QTest::newRow("13 on two dice") << LocationTable::Critical << 13;
    QTest::newRow("0 on one die") << LocationTable::PunchLt << 0;
    QTest::newRow("7 on one die") << LocationTable::KickCtr << 7;
    QTest::newRow("negative") << LocationTable::HitLocRt << -2;
    // The lowest value a qint16 holds: taking the table's first roll, 1, from it in 16 bits would
    // wrap round to 32767.
    QTest::newRow("most negative") << LocationTable::PunchCtr << -32768;
    // 7 has a row in each two-dice table, so here it is the table alone that leaves the text
    // empty.
    QTest::newRow("no table") << LocationTable::None << 7;
}

void TestBTechTables::valuesWithoutARowGiveNothing()
{
    QFETCH(LocationTable, table);
    QFETCH(int, roll);
    // QString() equals any empty string, so a null and an empty result both pass.
    QCOMPARE(LocationText(qint16(roll), table), QString());
}

void TestBTechTables::leftAndRightTablesMirrorEachOther()
{
    // Only the side tables have a counterpart to compare with. For a 3, "Left Leg" from the left
    // table is mirrored to "Right Leg", which the right table must give.
    for (qint16 roll = 2; roll <= 12; ++roll)
        QCOMPARE(LocationText(roll, LocationTable::HitLocRt),
                 mirrored(LocationText(roll, LocationTable::HitLocLt)));
    for (qint16 roll = 1; roll <= 6; ++roll)
        QCOMPARE(LocationText(roll, LocationTable::PunchRt),
                 mirrored(LocationText(roll, LocationTable::PunchLt)));
}

QTEST_GUILESS_MAIN(TestBTechTables)
#include "TestBTechTables.moc"

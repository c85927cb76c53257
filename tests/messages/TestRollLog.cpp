/*
 * Appends numbered entries to a RollLog in batches of different sizes and checks that it never
 * ends up with more than MaxEntries, losing the oldest first. Each entry's text is its arrival
 * number, so a row's text tells how many were removed before it.
 */
#include "messages/RollLog.h"

#include <QAbstractItemModelTester>
#include <QTest>

class TestRollLog : public QObject
{
    Q_OBJECT

private slots:
    void batchesKeepTheNewestAtTheBound_data();
    void batchesKeepTheNewestAtTheBound();
};

namespace {

QStringList numbered(int first, int count)
{
    QStringList entries;
    for (int n = first; n < first + count; ++n)
        entries.append(QString::number(n));
    return entries;
}

} // namespace

void TestRollLog::batchesKeepTheNewestAtTheBound_data()
{
    constexpr int Max = RollLog::MaxEntries;
    QTest::addColumn<QList<int>>("batches");
    QTest::newRow("one at a time past the bound") << QList<int>{Max - 1, 1, 1, 1, 1};
    QTest::newRow("batch fills to the bound") << QList<int>{Max - 10, 10};
    QTest::newRow("batch crosses the bound") << QList<int>{Max - 10, 25};
    // The batch alone overflows the log: 5 + Max + 100 entries arrive and 105 go, so row 0 reads
    // "105".
    QTest::newRow("batch larger than the bound") << QList<int>{5, Max + 100};
    // An empty batch still returns the last row, here 2.
    QTest::newRow("empty batch") << QList<int>{3, 0};
}

void TestRollLog::batchesKeepTheNewestAtTheBound()
{
    QFETCH(QList<int>, batches);
    RollLog log;
    // Checks that every insertion and removal is announced consistently with the rows.
    QAbstractItemModelTester tester(&log, QAbstractItemModelTester::FailureReportingMode::QtTest);
    int total = 0;
    int lastRow = -1;
    for (int size : batches) {
        // A size of 1 goes through the overload for a single entry, other sizes through the one
        // for a list.
        lastRow =
                size == 1 ? log.append(QString::number(total)) : log.append(numbered(total, size));
        total += size;
    }
    // A new table row needs at least one entry in total, or the checks below would ask for row -1.
    const int expected = qMin(total, int(RollLog::MaxEntries));
    QCOMPARE(log.rowCount(), expected);
    QCOMPARE(lastRow, expected - 1);
    // The oldest entries are the ones that went; the rest are in order, newest last.
    for (int row : {0, expected / 2, expected - 1})
        QCOMPARE(log.entry(row), QString::number(total - expected + row));
}

QTEST_GUILESS_MAIN(TestRollLog)
#include "TestRollLog.moc"

/*
 * Tests how DeliveryLedger classifies arriving sequence numbers and counts those still missing out
 * of the number sent. One test feeds a single pair from a table, arrival by arrival; the other
 * mixes several pairs in one ledger to show that each has its own record.
 */
#include "DeliveryLedger.h"

#include <QTest>

class TestDeliveryLedger : public QObject
{
    Q_OBJECT

private slots:
    void classifiesArrivals_data();
    void classifiesArrivals();
    void keepsPairsApart();
};

using Arrival = DeliveryLedger::Arrival;
Q_DECLARE_METATYPE(QList<quint32>)

void TestDeliveryLedger::classifiesArrivals_data()
{
    QTest::addColumn<QList<quint32>>("arrivals");
    QTest::addColumn<quint32>("sent");
    QTest::addColumn<int>("reordered");
    QTest::addColumn<int>("duplicated");
    QTest::addColumn<int>("missing");

    QTest::newRow("nothing sent") << QList<quint32>{} << 0u << 0 << 0 << 0;
    QTest::newRow("in order") << QList<quint32>{0, 1, 2, 3} << 4u << 0 << 0 << 0;
    QTest::newRow("tail not yet in") << QList<quint32>{0, 1} << 4u << 0 << 0 << 2;
    QTest::newRow("one swapped pair") << QList<quint32>{0, 2, 1, 3} << 4u << 1 << 0 << 0;
    // A jump ahead is itself in order: 3 after 0 reorders nothing, and 1 and 2 are missing.
    QTest::newRow("gap never filled") << QList<quint32>{0, 3} << 4u << 0 << 0 << 2;
    QTest::newRow("first line late") << QList<quint32>{1, 2, 0} << 3u << 1 << 0 << 0;
    QTest::newRow("repeat of the last") << QList<quint32>{0, 1, 1} << 2u << 0 << 1 << 0;
    QTest::newRow("repeat of a late one") << QList<quint32>{0, 2, 1, 1} << 3u << 1 << 1 << 0;
    // 4 comes first and is in order; 1 and 3 then arrive below it, so both are reordered although
    // 3 follows 1. 0 and 2 never come.
    QTest::newRow("gap half filled") << QList<quint32>{4, 1, 3} << 5u << 2 << 0 << 2;
}

void TestDeliveryLedger::classifiesArrivals()
{
    QFETCH(QList<quint32>, arrivals);
    QFETCH(quint32, sent);
    QFETCH(int, reordered);
    QFETCH(int, duplicated);
    QFETCH(int, missing);

    DeliveryLedger ledger(1, 2);
    // Indexed by the Arrival value, so its three kinds must be numbered 0 to 2.
    int counts[3] = {};
    for (const quint32 seq : arrivals)
        ++counts[int(ledger.record(0, 1, seq))];
    QCOMPARE(counts[int(Arrival::Reordered)], reordered);
    QCOMPARE(counts[int(Arrival::Duplicate)], duplicated);
    QCOMPARE(counts[int(Arrival::InOrder)], int(arrivals.size()) - reordered - duplicated);
    QCOMPARE(ledger.missing(0, 1, sent), quint64(missing));
}

void TestDeliveryLedger::keepsPairsApart()
{
    DeliveryLedger ledger(2, 3);
    QCOMPARE(ledger.record(0, 1, 0), Arrival::InOrder);
    QCOMPARE(ledger.record(0, 2, 1), Arrival::InOrder);
    // The same numbers on other pairs are first copies there.
    QCOMPARE(ledger.record(1, 1, 0), Arrival::InOrder);
    QCOMPARE(ledger.record(1, 2, 0), Arrival::InOrder);
    QCOMPARE(ledger.record(0, 1, 0), Arrival::Duplicate);
    // Number 1 came on this pair without 0, so one of two is missing; the last pair below recorded
    // nothing and misses both.
    QCOMPARE(ledger.missing(0, 2, 2), quint64(1));
    QCOMPARE(ledger.missing(1, 2, 2), quint64(1));
    QCOMPARE(ledger.missing(1, 0, 2), quint64(2));
}

QTEST_APPLESS_MAIN(TestDeliveryLedger)
#include "TestDeliveryLedger.moc"

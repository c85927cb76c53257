/*
 * Checks how LineStore numbers its lines, which ones it keeps and when it composes their messages.
 * Lines are numbered from 1 in the order of append(), and a store of n lines keeps the newest n.
 * firstAfter() turns the last number a reader holds into the number to go on from, and message()
 * calls the function given to the constructor the first time a line is asked for.
 */
#include "net/web/LineStore.h"

#include <QTest>

class TestLineStore : public QObject
{
    Q_OBJECT

private slots:
    void firstAfter_data();
    void firstAfter();
    void keptLinesAfterWrapping();
    void messageIsComposedOnceWhenFirstAsked();
};

namespace {

QByteArray numbered(qint64 number, const QString &line)
{
    return QByteArray::number(number) + ' ' + line.toUtf8();
}

} // namespace

void TestLineStore::firstAfter_data()
{
    QTest::addColumn<int>("appended");
    QTest::addColumn<int>("last");
    QTest::addColumn<int>("first");

    // A store of four, so that seven lines wrap it: 4 to 7 are kept.
    QTest::newRow("nothing held, nothing kept") << 0 << 0 << 1;
    QTest::newRow("nothing held") << 3 << 0 << 1;
    // One past the newest line: there is nothing to send yet.
    QTest::newRow("all held") << 3 << 3 << 4;
    QTest::newRow("some missed") << 3 << 1 << 2;
    QTest::newRow("nothing held, wrapped") << 7 << 0 << 4;
    QTest::newRow("held one before the oldest kept") << 7 << 3 << 4;
    QTest::newRow("held older than the oldest kept") << 7 << 1 << 4;
    QTest::newRow("held the oldest kept") << 7 << 4 << 5;
    // Numbers start again with each run, so 9 cannot come from this one; the answer is the oldest
    // kept line, not 10.
    QTest::newRow("held above the newest, a run before") << 7 << 9 << 4;
    QTest::newRow("held above the newest, unwrapped") << 2 << 5 << 1;
}

void TestLineStore::firstAfter()
{
    QFETCH(int, appended);
    QFETCH(int, last);
    QFETCH(int, first);
    LineStore store(4, numbered);
    for (int i = 0; i < appended; ++i)
        store.append(QString::number(i + 1));
    QCOMPARE(store.firstAfter(last), first);
}

void TestLineStore::keptLinesAfterWrapping()
{
    LineStore store(3, numbered);
    QCOMPARE(store.latest(), 0);
    QCOMPARE(store.oldest(), 1);
    for (int n = 1; n <= 8; ++n)
        QCOMPARE(store.append(QStringLiteral("line %1").arg(n)), n);
    QCOMPARE(store.oldest(), 6);
    QCOMPARE(store.latest(), 8);
    for (int n = 6; n <= 8; ++n)
        QCOMPARE(store.message(n), QByteArray::number(n) + " line " + QByteArray::number(n));
}

// A table with no page at it composes nothing; the pages share each line's one message, and a
// slot the ring reuses holds the new line's message, not the old one's.
void TestLineStore::messageIsComposedOnceWhenFirstAsked()
{
    QList<qint64> composed;
    LineStore store(2, [&composed](qint64 number, const QString &line) {
        composed.append(number);
        return numbered(number, line);
    });
    for (const char *line : {"a", "b", "c"})
        store.append(QString::fromLatin1(line));
    QVERIFY(composed.isEmpty());
    QCOMPARE(store.message(2), QByteArray("2 b"));
    QCOMPARE(store.message(2), QByteArray("2 b"));
    QCOMPARE(composed, QList<qint64>{2});
    store.append(QStringLiteral("d"));
    QCOMPARE(store.message(4), QByteArray("4 d"));
    QCOMPARE(store.message(3), QByteArray("3 c"));
    QCOMPARE(composed, (QList<qint64>{2, 4, 3}));
}

QTEST_GUILESS_MAIN(TestLineStore)
#include "TestLineStore.moc"

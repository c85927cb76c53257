/*
 * Feeds text in arbitrary chunks to a LineBuffer and checks which lines come out, how much is held
 * back and what is thrown away. Lines end in a tilde; take() returns the ones completed so far,
 * tildes included, and keeps the unfinished tail for the next call. A line longer than
 * MaxLineLength, its tilde not counted, is missing from the output and counted by droppedLines()
 * instead. QtTest runs the two data-driven tests once for each row of their tables.
 */
#include "messages/LineBuffer.h"

#include <QTest>

class TestLineBuffer : public QObject
{
    Q_OBJECT

private slots:
    void completeLinesComeOutOnce_data();
    void completeLinesComeOutOnce();
    void byteByByteFeedingGivesEachLineWhole();
    void lineLengthLimit_data();
    void lineLengthLimit();
    void clearStartsAfresh();
};

void TestLineBuffer::completeLinesComeOutOnce_data()
{
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<qsizetype>("kept");

    QTest::newRow("line split over two chunks")
            << QStringList{"Ann Rolled 2d", "6 for a 7~"}
            << QStringList{"", "Ann Rolled 2d6 for a 7~"} << qsizetype(0);
    // Lines finished by one chunk come back joined in one string; only the tail "Carl Rol" stays
    // behind, 8 characters.
    QTest::newRow("several lines and a tail")
            << QStringList{"a~b : c~Carl Rol"} << QStringList{"a~b : c~"} << qsizetype(8);
    QTest::newRow("tail finished by the next chunk")
            << QStringList{"a~Carl Rol", "led 1d6 for a 2~b"}
            << QStringList{"a~", "Carl Rolled 1d6 for a 2~"} << qsizetype(1);
    QTest::newRow("no terminator is kept")
            << QStringList{"Ann Rol", "led"} << QStringList{"", ""} << qsizetype(10);
    QTest::newRow("empty chunk changes nothing")
            << QStringList{"ab", "", "~"} << QStringList{"", "", "ab~"} << qsizetype(0);
    // An empty line is still a line: its lone tilde comes out, unlike the empty string that means
    // nothing is complete yet.
    QTest::newRow("terminators alone")
            << QStringList{"~~", "~"} << QStringList{"~~", "~"} << qsizetype(0);
}

void TestLineBuffer::completeLinesComeOutOnce()
{
    QFETCH(QStringList, chunks);
    QFETCH(QStringList, taken);
    QFETCH(qsizetype, kept);

    LineBuffer buffer;
    QStringList got;
    for (const QString &chunk : chunks)
        got.append(buffer.take(chunk));
    QCOMPARE(got, taken);
    QCOMPARE(buffer.keptLength(), kept);
    QCOMPARE(buffer.droppedLines(), 0);
}

void TestLineBuffer::byteByByteFeedingGivesEachLineWhole()
{
    const QString stream = QStringLiteral("Ann Rolled 2d6 for a 7~~Bob Rolled 1d6 for a 3 : x~Ca");
    LineBuffer buffer;
    QStringList got;
    for (const QChar c : stream) {
        const QString lines = buffer.take(QString(c));
        // A character that finishes no line gives an empty string. The second tilde of "~~" gives
        // "~", the empty line between Ann's and Bob's.
        if (!lines.isEmpty())
            got.append(lines);
    }
    QCOMPARE(got, (QStringList{"Ann Rolled 2d6 for a 7~", "~", "Bob Rolled 1d6 for a 3 : x~"}));
    QCOMPARE(buffer.keptLength(), 2);
}

void TestLineBuffer::lineLengthLimit_data()
{
    QTest::addColumn<QString>("stream");
    QTest::addColumn<qsizetype>("pieceSize"); // 0: the whole stream in one call
    QTest::addColumn<QString>("taken");
    QTest::addColumn<int>("dropped");

    const QString longest(LineBuffer::MaxLineLength, u'x');
    const QString oneTooMany(LineBuffer::MaxLineLength + 1, u'x');
    const QString million(1'000'000, u'x');
    const QString next = QStringLiteral("next~");

    QTest::newRow("longest line, one chunk")
            << longest + u'~' << qsizetype(0) << longest + u'~' << 0;
    QTest::newRow("longest line, 1,000-char pieces")
            << longest + u'~' << qsizetype(1000) << longest + u'~' << 0;
    // The first piece is exactly MaxLineLength characters and must be kept, since only one more
    // would pass the limit; the tilde then comes as a piece of its own.
    QTest::newRow("longest line, terminator alone")
            << longest + u'~' << LineBuffer::MaxLineLength << longest + u'~' << 0;
    QTest::newRow("one char too many, one chunk")
            << oneTooMany + u'~' + next << qsizetype(0) << next << 1;
    QTest::newRow("one char too many, 1,000-char pieces")
            << oneTooMany + u'~' + next << qsizetype(1000) << next << 1;
    // The first piece just reaches the limit and the second is "x~next~": its first character
    // makes the line too long, yet "next~" behind the tilde must still come out.
    QTest::newRow("one char too many, last char alone")
            << oneTooMany + u'~' + next << LineBuffer::MaxLineLength << next << 1;
    QTest::newRow("million chars, one chunk") << million + u'~' + next << qsizetype(0) << next << 1;
    QTest::newRow("million chars, 1,000-char pieces")
            << million + u'~' + next << qsizetype(1000) << next << 1;
    QTest::newRow("over-long line between two lines, one chunk")
            << QStringLiteral("a~") + oneTooMany + QStringLiteral("~b~") << qsizetype(0)
            << QStringLiteral("a~b~") << 1;
    QTest::newRow("two over-long lines in a row, 999-char pieces")
            << oneTooMany + u'~' + oneTooMany + u'~' + next << qsizetype(999) << next << 2;
}

void TestLineBuffer::lineLengthLimit()
{
    QFETCH(QString, stream);
    QFETCH(qsizetype, pieceSize);
    QFETCH(QString, taken);
    QFETCH(int, dropped);

    // A piece size of 0 becomes the whole stream; used as it is, the loop would never move on.
    const qsizetype step = pieceSize > 0 ? pieceSize : stream.size();
    LineBuffer buffer;
    QString got;
    for (qsizetype pos = 0; pos < stream.size(); pos += step) {
        got += buffer.take(stream.mid(pos, step));
        // Checked after each piece and not only at the end: a million characters must not pile up
        // while their tilde is awaited.
        QVERIFY2(buffer.keptLength() <= LineBuffer::MaxLineLength,
                 qPrintable(QStringLiteral("kept %1 after offset %2")
                                    .arg(buffer.keptLength())
                                    .arg(pos)));
    }
    QCOMPARE(got, taken);
    QCOMPARE(buffer.droppedLines(), dropped);
    // Each stream in the table ends in a tilde, so no tail may be left.
    QCOMPARE(buffer.keptLength(), 0);
}

void TestLineBuffer::clearStartsAfresh()
{
    LineBuffer buffer;
    QVERIFY(buffer.take(QStringLiteral("Ann Rol")).isEmpty());
    buffer.clear();
    QCOMPARE(buffer.keptLength(), 0);
    QCOMPARE(buffer.take(QStringLiteral("Bob~")), QStringLiteral("Bob~"));

    // Cleared while skipping an over-long line: the next line must not be taken for its end.
    QVERIFY(buffer.take(QString(LineBuffer::MaxLineLength + 1, u'x')).isEmpty());
    // The line counts as dropped as soon as it passes the limit, before its tilde has come.
    QCOMPARE(buffer.droppedLines(), 1);
    buffer.clear();
    QCOMPARE(buffer.droppedLines(), 0);
    QCOMPARE(buffer.take(QStringLiteral("next~")), QStringLiteral("next~"));
}

QTEST_GUILESS_MAIN(TestLineBuffer)
#include "TestLineBuffer.moc"

/*
 * Pins down the exact text that a HostLog writes. The first two tests check its helpers by table:
 * escapedForLog, which spells out characters that could disturb a terminal or fake a line, and
 * logTimestamp, which adds the offset from UTC. The last test puts them together: it sends rolls,
 * events and a message box through one log with a clock it moves by hand, then compares both
 * buffers byte for byte.
 */
#include "host/HostLog.h"

#include <QBuffer>
#include <QTest>
#include <QTimeZone>

// What the host without a window writes: each line's time, and a player's text made harmless.
class TestHostLog : public QObject
{
    Q_OBJECT

private slots:
    void textIsEscaped_data();
    void textIsEscaped();
    void timestampCarriesTheOffset_data();
    void timestampCarriesTheOffset();
    void eachEventIsOneLineOnItsStream();
};

void TestHostLog::textIsEscaped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("logged");
    QTest::newRow("a roll line") << QStringLiteral("Ann Rolled 2d6 for a 7 : Left Torso")
                                 << QStringLiteral("Ann Rolled 2d6 for a 7 : Left Torso");
    QTest::newRow("letters beyond ASCII") << QStringLiteral("Zoë Rolled 1d6 for a 3 : “½” €")
                                          << QStringLiteral("Zoë Rolled 1d6 for a 3 : “½” €");
    QTest::newRow("a character beyond the BMP")
            << QStringLiteral("dice \U0001F3B2") << QStringLiteral("dice \U0001F3B2");
    // The escape character alone is replaced, by the four visible characters \x1b. The rest of the
    // sequence stays as plain text, which a terminal no longer obeys.
    QTest::newRow("clearing the screen and moving the cursor")
            << QStringLiteral("\x1b[2J\x1b[1;1Hx") << QStringLiteral("\\x1b[2J\\x1b[1;1Hx");
    QTest::newRow("a second line")
            << QStringLiteral("a\nb\r\n") << QStringLiteral("a\\x0ab\\x0d\\x0a");
    // The length is given because the text begins with NUL, where fromUtf16 would otherwise stop
    // and return an empty string.
    QTest::newRow("NUL, tab, BEL and DEL")
            << QString::fromUtf16(u"\0\t\a\x7f", 4) << QStringLiteral("\\x00\\x09\\x07\\x7f");
    // The literal is split because a hex escape takes in all the hex digits that follow: unsplit,
    // \x9b31 would be one character.
    QTest::newRow("C1 controls: CSI, NEL, the last") << QString::fromUtf16(u"\x9b"
                                                                           u"31m\x85\x9f")
                                                     << QStringLiteral("\\x9b31m\\x85\\x9f");
    // Space, tilde and U+00A0 sit right beside the control ranges, 00 to 1f and 7f to 9f, so a
    // limit that is off by one shows here.
    QTest::newRow("the first characters past the controls")
            << QString::fromUtf16(u" ~\xa0") << QString::fromUtf16(u" ~\xa0");
    // A player who types \x1b gets it logged with two backslashes, so it reads differently from a
    // real escape character.
    QTest::newRow("a backslash, so an escape cannot be forged")
            << QStringLiteral("\\x1b") << QStringLiteral("\\\\x1b");
    QTest::newRow("line and paragraph separators")
            << QString::fromUtf16(u"a\u2028b\u2029") << QStringLiteral("a\\u2028b\\u2029");
    QTest::newRow("text turned right to left") << QString::fromUtf16(u"\u202etxt\u2066\u200f")
                                               << QStringLiteral("\\u202etxt\\u2066\\u200f");
    // The full stop keeps the halves apart. Side by side they would form the valid character
    // U+1F3B2, which an earlier row expects unchanged.
    QTest::newRow("lone surrogates")
            << QString::fromUtf16(u"\xd83c.\xdfb2", 3) << QStringLiteral("\\ud83c.\\udfb2");
}

void TestHostLog::textIsEscaped()
{
    QFETCH(QString, text);
    QFETCH(QString, logged);
    QCOMPARE(escapedForLog(text), logged);
}

void TestHostLog::timestampCarriesTheOffset_data()
{
    QTest::addColumn<int>("offsetSeconds");
    QTest::addColumn<QString>("timestamp");
    QTest::newRow("UTC") << 0 << QStringLiteral("2026-12-25T19:30:02+00:00");
    QTest::newRow("east, with minutes")
            << 5 * 3600 + 30 * 60 << QStringLiteral("2026-12-25T19:30:02+05:30");
    // -34,200 seconds are 9 hours and 30 minutes west. The sign is written once for the whole
    // offset; rounding the hours down would give -10 instead.
    QTest::newRow("west, with minutes")
            << -(9 * 3600 + 30 * 60) << QStringLiteral("2026-12-25T19:30:02-09:30");
}

void TestHostLog::timestampCarriesTheOffset()
{
    QFETCH(int, offsetSeconds);
    QFETCH(QString, timestamp);
    // The 999 milliseconds must be cut off: rounded, the time would read 19:30:03.
    const QDateTime time(QDate(2026, 12, 25), QTime(19, 30, 2, 999), QTimeZone(offsetSeconds));
    QCOMPARE(logTimestamp(time), timestamp);
}

// Rolls and the window's boxes each reach their own stream, one line per event, however many
// lines the player's text tried to make, each with the time it was written.
void TestHostLog::eachEventIsOneLineOnItsStream()
{
    QBuffer output;
    QBuffer errors;
    QVERIFY(output.open(QIODevice::WriteOnly) && errors.open(QIODevice::WriteOnly));
    // 2026-12-25T19:30:02Z
    qint64 now = 1798227002;
    // The clock is captured by reference, so raising now moves the log's time. The zone lies one
    // hour east, which turns 19:30:02 UTC into 20:30:02+01:00.
    HostLog log(
            output, errors, [&now] { return now; },
            [](qint64 seconds) { return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone(3600)); });
    // One log serves behind both interfaces; rolls and message boxes go through these references,
    // as from callers that know nothing of HostLog.
    RollDisplay &display = log;
    MessageBoxes &boxes = log;

    // The line break in the first entry comes out as \x0a, so the forged "2026 roll" stays inside
    // Ann's line and cannot pass for an entry of its own.
    display.appendLogEntries({QStringLiteral("Ann Rolled 2d6 for a 7\n2026 roll forged"),
                              QStringLiteral("Bo Rolled 1d4 for a 2")},
                             LogSelection::Newest);
    // Writes nothing: the expected output has no line for the caption.
    display.setResultCaption(QStringLiteral("7"));
    log.write(HostLog::Event::Player, QStringLiteral("1: [1812,40000] Ann"));
    // What follows carries second 03 and what came before keeps 02, which shows that the time is
    // read for each write.
    ++now;
    log.write(HostLog::Event::Router, QStringLiteral("Port 1812 is open on the router."));
    display.appendLog(QStringLiteral("Cy Rolled 1d20 for a 20"), LogSelection::Newest);
    boxes.show(QStringLiteral("Socket 1 Errored with: gone\x1b[K"));

    QCOMPARE(output.data(),
             QByteArray("2026-12-25T20:30:02+01:00 roll Ann Rolled 2d6 for a 7\\x0a2026 roll "
                        "forged\n"
                        "2026-12-25T20:30:02+01:00 roll Bo Rolled 1d4 for a 2\n"
                        "2026-12-25T20:30:02+01:00 player 1: [1812,40000] Ann\n"
                        "2026-12-25T20:30:03+01:00 router Port 1812 is open on the router.\n"
                        "2026-12-25T20:30:03+01:00 roll Cy Rolled 1d20 for a 20\n"));
    QCOMPARE(errors.data(),
             QByteArray("2026-12-25T20:30:03+01:00 error Socket 1 Errored with: gone\\x1b[K\n"));
    // Told where the lines that a stream could not keep would have been.
    ++now;
    const LogStream::DroppedNotice dropped = log.droppedNotice();
    // The notice is a function of the number of lost lines, with its own wording for one line and
    // for several.
    QCOMPARE(dropped(1),
             QByteArray("2026-12-25T20:30:04+01:00 log 1 line of the log was dropped: the output "
                        "was not read.\n"));
    QCOMPARE(dropped(400),
             QByteArray("2026-12-25T20:30:04+01:00 log 400 lines of the log were dropped: the "
                        "output was not read.\n"));
}

QTEST_GUILESS_MAIN(TestHostLog)
#include "TestHostLog.moc"

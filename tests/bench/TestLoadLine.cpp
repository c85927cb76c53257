#include "LoadLine.h"

#include <QTest>

#include <string>

Q_DECLARE_METATYPE(LoadLineKind)

class TestLoadLine : public QObject
{
    Q_OBJECT

private slots:
    void checkOfShortTexts_data();
    void checkOfShortTexts();
    void writesTheRollLineShape();
    void roundTrips_data();
    void roundTrips();
    void readsLinesTheHostRolled_data();
    void readsLinesTheHostRolled();
    void refusesDamagedLines_data();
    void refusesDamagedLines();
};

namespace {

std::string written(const LoadLine &line)
{
    std::string text;
    appendLoadLine(text, line);
    return text;
}

// The body with its check and the line end, as a sender closes it.
std::string withCheck(const std::string &body)
{
    char check[16];
    std::snprintf(check, sizeof check, "#%08x~", loadLineCheck(body));
    return body + check;
}

const LoadLine Typical{LoadLineKind::Load, 12, 123, 0x1f3a};
const LoadLine TypicalHostRolled{LoadLineKind::Load, 12, 123, 0x1f3a, LoadRoller::Host};

// The line the host composes for a browser player's roll of 2d6 that came up `face`.
std::string hostComposed(const LoadLine &line, int face)
{
    char name[64];
    std::snprintf(name, sizeof name, "%c%u Rolled 2d6 for a %d : ", static_cast<char>(line.roller),
                  line.sender, face);
    return name + loadComment(line) + "~";
}

} // namespace

void TestLoadLine::checkOfShortTexts_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<quint32>("check");
    // Worked by hand. The state starts at the length; each word of up to eight bytes, read
    // little-endian, is XORed in, the state multiplied by 0x9e3779b97f4a7c15 and XORed with
    // itself shifted right by 29; the check is the state's two halves XORed.
    //   "":  no word, so the state stays 0 and its halves give 0.
    //   "A": 1 ^ 0x41 = 0x40, and 0x40 times the multiplier is it shifted left by 6:
    //        0x9e3779b97f4a7c15 << 6         = 0x8dde6e5fd29f0540 (the low 64 bits)
    //        ^ its own >> 29 (0x46ef372fe)   = 0x8dde6e5bbc6c77be
    //        halves 0x8dde6e5b ^ 0xbc6c77be  = 0x31b219e5
    QTest::newRow("nothing") << QByteArray() << 0x00000000u;
    QTest::newRow("one byte") << QByteArray("A") << 0x31b219e5u;
}

void TestLoadLine::checkOfShortTexts()
{
    QFETCH(QByteArray, text);
    QFETCH(quint32, check);
    QCOMPARE(loadLineCheck(std::string_view(text.constData(), std::size_t(text.size()))), check);
}

void TestLoadLine::writesTheRollLineShape()
{
    const std::string text = written(Typical);
    QCOMPARE(QString::fromStdString(text),
             QString::fromStdString(withCheck("P12 Rolled 2d6 for a 4 : L123@1f3a")));
    // The same line with its check worked out apart from the code, by the steps above over
    // its five words: the face is 2 + 123 % 11 = 4.
    QCOMPARE(QString::fromStdString(text),
             QStringLiteral("P12 Rolled 2d6 for a 4 : L123@1f3a#75aeaa96~"));
}

void TestLoadLine::roundTrips_data()
{
    QTest::addColumn<LoadLineKind>("kind");
    QTest::addColumn<quint32>("sender");
    QTest::addColumn<quint64>("seq");
    QTest::addColumn<quint64>("sentNs");

    QTest::newRow("all zero") << LoadLineKind::Load << 0u << quint64(0) << quint64(0);
    QTest::newRow("sample") << LoadLineKind::Sample << 499u << quint64(7) << quint64(0xabcdef);
    QTest::newRow("face 12") << LoadLineKind::Load << 3u << quint64(10) << quint64(1);
    QTest::newRow("largest") << LoadLineKind::Load << 4294967295u << quint64(UINT64_MAX)
                             << quint64(UINT64_MAX);
}

void TestLoadLine::roundTrips()
{
    QFETCH(LoadLineKind, kind);
    QFETCH(quint32, sender);
    QFETCH(quint64, seq);
    QFETCH(quint64, sentNs);

    const LoadLine line{kind, sender, seq, sentNs};
    const std::optional<LoadLine> read = parseLoadLine(written(line));
    QVERIFY(read.has_value());
    QVERIFY(*read == line);
}

void TestLoadLine::readsLinesTheHostRolled_data()
{
    QTest::addColumn<LoadLineKind>("kind");
    QTest::addColumn<quint32>("sender");
    QTest::addColumn<quint64>("seq");
    QTest::addColumn<int>("face");

    QTest::newRow("lowest face") << LoadLineKind::Load << 0u << quint64(0) << 2;
    QTest::newRow("highest face") << LoadLineKind::Load << 501u << quint64(123) << 12;
    // The face a sender would have written for this number is no different.
    QTest::newRow("sender's own face") << LoadLineKind::Load << 12u << quint64(123) << 4;
    QTest::newRow("sample") << LoadLineKind::Sample << 999u << quint64(7) << 9;
    QTest::newRow("largest") << LoadLineKind::Load << 4294967295u << quint64(UINT64_MAX) << 7;
}

// Whatever the host rolls, the line reads back as the browser sent it.
void TestLoadLine::readsLinesTheHostRolled()
{
    QFETCH(LoadLineKind, kind);
    QFETCH(quint32, sender);
    QFETCH(quint64, seq);
    QFETCH(int, face);

    const LoadLine line{kind, sender, seq, 0xabcdef, LoadRoller::Host};
    const std::optional<LoadLine> read = parseLoadLine(hostComposed(line, face));
    QVERIFY(read.has_value());
    QVERIFY(*read == line);
}

void TestLoadLine::refusesDamagedLines_data()
{
    QTest::addColumn<QString>("text");

    const std::string good = written(Typical);
    const auto with = [&](std::size_t pos, char c) {
        std::string damaged = good;
        damaged[pos] = c;
        return QString::fromStdString(damaged);
    };
    QTest::newRow("empty") << QString();
    QTest::newRow("no tilde") << QString::fromStdString(good.substr(0, good.size() - 1));
    QTest::newRow("front cut off") << QString::fromStdString(good.substr(1));
    QTest::newRow("sender digit changed") << with(1, '3');
    QTest::newRow("sequence digit changed") << with(good.find(":") + 3, '9');
    QTest::newRow("check digit changed")
            << with(good.size() - 2, good[good.size() - 2] == '0' ? '1' : '0');
    QTest::newRow("two lines spliced")
            << QString::fromStdString(good.substr(0, 20) + written({LoadLineKind::Load, 4, 5, 6}));
    // Bodies whose check is right but which no sender writes.
    const auto signedBody = [](const std::string &body) {
        return QString::fromStdString(withCheck(body));
    };
    QTest::newRow("wrong face") << signedBody("P12 Rolled 2d6 for a 3 : L123@1f3a");
    QTest::newRow("leading zero") << signedBody("P012 Rolled 2d6 for a 4 : L123@1f3a");
    QTest::newRow("unknown kind") << signedBody("P12 Rolled 2d6 for a 4 : X123@1f3a");
    QTest::newRow("no time") << signedBody("P12 Rolled 2d6 for a 4 : L123@");
    QTest::newRow("sender too large") << signedBody("P4294967296 Rolled 2d6 for a 3 : L1@1");
    QTest::newRow("host's own roll") << signedBody("Host Rolled 2d6 for a 7");
    // Lines the host composed around a browser's comment.
    const auto hostLine = [](const LoadLine &line, int face) {
        return QString::fromStdString(hostComposed(line, face));
    };
    QTest::newRow("host rolled below 2d6") << hostLine(TypicalHostRolled, 1);
    QTest::newRow("host rolled above 2d6") << hostLine(TypicalHostRolled, 13);
    QTest::newRow("comment under another name") << QString::fromStdString(
            "W13 Rolled 2d6 for a 7 : " + loadComment(TypicalHostRolled) + "~");
    QTest::newRow("comment damaged") << QString::fromStdString(
            "W12 Rolled 2d6 for a 7 : L124@1f3a" + loadComment(TypicalHostRolled).substr(9) + "~");
    // A sender that rolls itself signs the whole line: its name is no licence for any face.
    LoadLine selfRolled = TypicalHostRolled;
    selfRolled.roller = LoadRoller::Sender;
    QTest::newRow("host's check under a sender's name") << hostLine(selfRolled, 7);
    // The name's first letter changed in place: GCC 12 at -O3 takes "W" + std::string for an
    // overlapping copy (-Wrestrict) that cannot happen.
    std::string underBrowserName = written(Typical);
    underBrowserName.front() = 'W';
    QTest::newRow("sender's check under a browser's name")
            << QString::fromStdString(underBrowserName);
}

void TestLoadLine::refusesDamagedLines()
{
    QFETCH(QString, text);
    QVERIFY(!parseLoadLine(text.toStdString()).has_value());
}

QTEST_APPLESS_MAIN(TestLoadLine)
#include "TestLoadLine.moc"

/*
 * Pins down the one-byte text encoding used on the wire, in both directions. Bytes decode and
 * encode back without loss for all 256 values, following the Windows-1252 code page. In the other
 * direction a character that has no byte becomes a question mark, so encoding arbitrary text can
 * lose information while decoding cannot.
 */
#include "net/socket/WireText.h"

#include <QSet>
#include <QTest>

class TestWireText : public QObject
{
    Q_OBJECT

private slots:
    void everyByteRoundTrips();
    void codePageCharacters_data();
    void codePageCharacters();
    void charactersOutsideBecomeQuestionMarks_data();
    void charactersOutsideBecomeQuestionMarks();
    void nulBytesAreKept();
};

void TestWireText::everyByteRoundTrips()
{
    // The array may start uninitialized because the loop writes every element, giving each byte
    // value once.
    QByteArray all(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i)
        all[i] = char(i);

    const QString text = decodeWireText(all);
    QCOMPARE(text.size(), 256);
    // Two bytes decoding to one character would lose one of them on the way back.
    QCOMPARE(QSet<QChar>(text.cbegin(), text.cend()).size(), 256);
    QCOMPARE(encodeWireText(text), all);
}

void TestWireText::codePageCharacters_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("character");

    QTest::newRow("ASCII letter") << 0x41 << 0x0041;
    QTest::newRow("tilde, the line end") << 0x7E << 0x007E;
    QTest::newRow("DEL") << 0x7F << 0x007F;
    QTest::newRow("euro sign") << 0x80 << 0x20AC;
    QTest::newRow("low single quote") << 0x82 << 0x201A;
    QTest::newRow("ellipsis") << 0x85 << 0x2026;
    QTest::newRow("S caron") << 0x8A << 0x0160;
    QTest::newRow("left double quote") << 0x93 << 0x201C;
    QTest::newRow("em dash") << 0x97 << 0x2014;
    QTest::newRow("trade mark") << 0x99 << 0x2122;
    QTest::newRow("Y diaeresis") << 0x9F << 0x0178;
    // The code page leaves five bytes undefined. Each decodes to the control character of the same
    // number, 0x81 to U+0081, so that it still has a way back.
    QTest::newRow("undefined 0x81") << 0x81 << 0x0081;
    QTest::newRow("undefined 0x8D") << 0x8D << 0x008D;
    QTest::newRow("undefined 0x8F") << 0x8F << 0x008F;
    QTest::newRow("undefined 0x90") << 0x90 << 0x0090;
    QTest::newRow("undefined 0x9D") << 0x9D << 0x009D;
    QTest::newRow("no-break space") << 0xA0 << 0x00A0;
    QTest::newRow("e acute") << 0xE9 << 0x00E9;
    QTest::newRow("y diaeresis") << 0xFF << 0x00FF;
}

void TestWireText::codePageCharacters()
{
    QFETCH(int, byte);
    QFETCH(int, character);

    // The int columns are narrowed here: 0x80 becomes the single byte of the euro sign, which must
    // decode to U+20AC and encode back to 0x80.
    const QByteArray bytes(1, char(byte));
    const QString text(1, QChar(char16_t(character)));
    QCOMPARE(decodeWireText(bytes), text);
    QCOMPARE(encodeWireText(text), bytes);
}

void TestWireText::charactersOutsideBecomeQuestionMarks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    // U+0080 may not fall through to byte 0x80, since that byte already means the euro; U+0081
    // may, as its byte is undefined in the code page.
    QTest::newRow("C1 control whose byte is the euro")
            << QString(QChar(char16_t(0x0080))) << QByteArray("?");
    QTest::newRow("C1 control 0x9F") << QString(QChar(char16_t(0x009F))) << QByteArray("?");
    QTest::newRow("A macron, just past Latin-1") << QStringLiteral("\u0100") << QByteArray("?");
    // The euro has a byte, 0x80, and the CJK character has none. In the expected literal the
    // question mark also ends the hex escape, which would otherwise take in the b.
    QTest::newRow("CJK between code page characters")
            << QStringLiteral("a\u20AC\u4E2Db") << QByteArray("a\x80?b");
    // U+1F3B2 is stored as the two units D83C and DFB2, and each is replaced by itself, so four
    // units give four bytes.
    QTest::newRow("die emoji, one per UTF-16 unit")
            << QStringLiteral("x\U0001F3B2y") << QByteArray("x??y");
    QTest::newRow("lone surrogate") << QString(QChar(char16_t(0xD800))) << QByteArray("?");
}

// Only encoding is checked, for a question mark decodes to a question mark and not to the
// character it replaced.
void TestWireText::charactersOutsideBecomeQuestionMarks()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);

    QCOMPARE(encodeWireText(text), bytes);
}

void TestWireText::nulBytesAreKept()
{
    // The explicit length keeps the bytes past the first NUL; without it the array would end after
    // the a. The NULs sit at 1 and 4, in the middle and at the very end.
    const QByteArray bytes("a\0b~\0", 5);
    const QString text = decodeWireText(bytes);
    QCOMPARE(text.size(), 5);
    QCOMPARE(text.at(1), QChar(u'\0'));
    QCOMPARE(text.at(4), QChar(u'\0'));
    QCOMPARE(encodeWireText(text), bytes);
}

QTEST_GUILESS_MAIN(TestWireText)
#include "TestWireText.moc"

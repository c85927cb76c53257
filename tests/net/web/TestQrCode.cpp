#include "net/web/QrCode.h"

#include <QTest>

// The code of the link the host gives: the standard's sizes at level M in byte mode, and the
// modules as a camera reads them.
class TestQrCode : public QObject
{
    Q_OBJECT

private slots:
    void sizeFollowsTheLength_data();
    void sizeFollowsTheLength();
    void findersSitInThreeCorners();
    void everyByteCounts();
};

void TestQrCode::sizeFollowsTheLength_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("size");
    // Byte-mode capacities at level M: version 1 holds 14 bytes, 2 holds 26, 3 holds 42,
    // 40 holds 2331; version v has 17 + 4v modules a side.
    QTest::newRow("version 1 full") << 14 << 21;
    QTest::newRow("one byte into version 2") << 15 << 25;
    QTest::newRow("a link to 192.168.100.200") << 28 << 29;
    QTest::newRow("version 40 full") << 2331 << 177;
    QTest::newRow("past version 40") << 2332 << 0;
    QTest::newRow("empty") << 0 << 0;
}

void TestQrCode::sizeFollowsTheLength()
{
    QFETCH(int, length);
    QFETCH(int, size);
    const QByteArray text =
            QByteArray("http://192.168.100.200:1813/").leftJustified(length, 'x', true);
    const std::optional<QrCode> code = QrCode::encode(text);
    QCOMPARE(code.has_value(), size > 0);
    if (code)
        QCOMPARE(code->size(), size);
}

// A finder is a dark ring of 7 x 7 modules, a light ring inside it and a dark 3 x 3 centre,
// with a light separator outside; the fourth corner has none.
void TestQrCode::findersSitInThreeCorners()
{
    const std::optional<QrCode> code = QrCode::encode("http://192.168.1.20:1813/");
    QVERIFY(code);
    const int last = code->size() - 1;
    const QList<QPoint> corners{{0, 0}, {last - 6, 0}, {0, last - 6}};
    for (const QPoint &corner : corners) {
        const auto dark = [&](int x, int y) {
            return code->isDark(corner.x() + x, corner.y() + y);
        };
        QVERIFY(dark(0, 0) && dark(6, 0) && dark(0, 6) && dark(6, 6));
        QVERIFY(!dark(1, 1) && !dark(5, 1) && !dark(1, 5) && !dark(5, 5));
        QVERIFY(dark(2, 2) && dark(3, 3) && dark(4, 4));
    }
    QVERIFY(!code->isDark(7, 7));
    QVERIFY(!code->isDark(last - 7, 7));
    // Outside the square is the quiet zone.
    QVERIFY(!code->isDark(-1, 0));
    QVERIFY(!code->isDark(0, code->size()));
}

void TestQrCode::everyByteCounts()
{
    const std::optional<QrCode> first = QrCode::encode("http://192.168.1.20:1813/");
    const std::optional<QrCode> again = QrCode::encode("http://192.168.1.20:1813/");
    const std::optional<QrCode> other = QrCode::encode("http://192.168.1.21:1813/");
    QVERIFY(first && again && other);
    QCOMPARE(*first, *again);
    QCOMPARE(other->size(), first->size());
    QVERIFY(*other != *first);
}

QTEST_GUILESS_MAIN(TestQrCode)
#include "TestQrCode.moc"

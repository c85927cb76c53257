#include "ui/AppIcon.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTest>

#include <algorithm>
#include <cstdlib>

// The installed icon files are drawn from an SVG, the window icon by the program's own painter;
// both must show the same die.
class TestIconFiles : public QObject
{
    Q_OBJECT

private slots:
    void filesMatchThePaintedIcon_data();
    void filesMatchThePaintedIcon();
    void scaledScreenGetsTheIconAtItsResolution_data();
    void scaledScreenGetsTheIconAtItsResolution();
};

namespace {

struct Difference
{
    double meanPerChannel = 0; // 0 to 255
    double shareOfPixelsOff = 0; // pixels with a channel more than a quarter of its range off
};

Difference compare(const QImage &first, const QImage &second)
{
    const QImage a = first.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage b = second.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    qint64 sum = 0;
    qint64 off = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto *rowA = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *rowB = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int channels[] = {
                    qRed(rowA[x]) - qRed(rowB[x]), qGreen(rowA[x]) - qGreen(rowB[x]),
                    qBlue(rowA[x]) - qBlue(rowB[x]), qAlpha(rowA[x]) - qAlpha(rowB[x])};
            int worst = 0;
            for (int channel : channels) {
                sum += std::abs(channel);
                worst = std::max(worst, std::abs(channel));
            }
            off += worst > 64 ? 1 : 0;
        }
    }
    const double pixels = double(a.width()) * a.height();
    return {sum / (pixels * 4), off / pixels};
}

// Two renderers antialias edges differently; a changed colour, shape or pip does not pass.
bool looksAlike(const Difference &difference)
{
    return difference.meanPerChannel < 4 && difference.shareOfPixelsOff < 0.01;
}

// The painted icon with a pip-sized hole punched where the lower right pip is.
QImage withoutAPip(int size)
{
    QImage image = appIconPixmap(size).toImage();
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.scale(size / 32.0, size / 32.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawEllipse(QPointF(23, 23), 3, 3);
    return image;
}

} // namespace

void TestIconFiles::filesMatchThePaintedIcon_data()
{
    QTest::addColumn<int>("size");
    for (int size : {ALEACAST_ICON_SIZES})
        QTest::addRow("%dx%d", size, size) << size;
}

void TestIconFiles::filesMatchThePaintedIcon()
{
    QFETCH(int, size);
    const QString path =
            QStringLiteral(ALEACAST_ICON_DIR "/%1x%1/org.aleacast.Aleacast.png").arg(size);
    const QImage file(path);
    QVERIFY2(!file.isNull(), qPrintable(path));
    QCOMPARE(file.size(), QSize(size, size));
    const Difference same = compare(file, appIconPixmap(size).toImage());
    QVERIFY2(looksAlike(same),
             qPrintable(QStringLiteral("mean %1, off %2")
                                .arg(same.meanPerChannel)
                                .arg(same.shareOfPixelsOff)));
    QVERIFY(!looksAlike(compare(file, withoutAPip(size))));
}

void TestIconFiles::scaledScreenGetsTheIconAtItsResolution_data()
{
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<int>("pixels");
    QTest::newRow("scale 1") << 1.0 << 32;
    QTest::newRow("scale 1.5") << 1.5 << 48;
    QTest::newRow("scale 2") << 2.0 << 64;
}

// The About box's 32 x 32 icon on a scaled screen: painted afresh at the screen's pixels, so it
// is as sharp as the icon of that many pixels, not a small one blown up.
void TestIconFiles::scaledScreenGetsTheIconAtItsResolution()
{
    QFETCH(qreal, ratio);
    QFETCH(int, pixels);
    const QPixmap scaled = appIconPixmap(32, ratio);
    QCOMPARE(scaled.deviceIndependentSize(), QSizeF(32, 32));
    QCOMPARE(scaled.size(), QSize(pixels, pixels));
    QImage image = scaled.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(1);
    QCOMPARE(image,
             appIconPixmap(pixels).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

QTEST_MAIN(TestIconFiles)
#include "TestIconFiles.moc"

#include "net/TCPServForm.h"
#include "net/router/PortMapping.h"
#include "support/Controls.h"
#include "support/FakeMappingProtocol.h"
#include "support/TableCopy.h"
#include "windowparts/QrCodeView.h"

#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>

#include <memory>

// The connections window's control for browser players, its links and their code.
class TestWebPlayersControl : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void tickShowsTheLinksWhileServing();
    void portTakenUnticksTheBox();
    void tickWhileTheBoxIsUpShows();
    void codeIsPaintedAsACameraReadsIt();

private:
    [[nodiscard]] QString shownLink(const char *name) const
    {
        auto *box = findControl<QLineEdit>(m_form, name);
        return box && box->isVisible() ? box->text() : QString();
    }

    std::unique_ptr<TableCopy> m_copy;
    FakeRouter m_router;
    TCPServForm *m_form = nullptr;
    QCheckBox *m_box = nullptr;
    QrCodeView *m_code = nullptr;
};

void TestWebPlayersControl::init()
{
    m_copy = std::make_unique<TableCopy>();
    m_router = FakeRouter();
    m_form = &m_copy->window->servForm();
    HostTable &table = m_form->table();
    table.portMapping().setFactory(m_router.factory());
    table.session().setListenPort(0);
    table.setWebPort(0);
    table.setLanAddress([] { return QHostAddress(QStringLiteral("192.168.1.20")); });
    QVERIFY(m_copy->trigger("mnuServerMode"));
    QVERIFY(m_copy->trigger("mnuConnections"));
    m_box = findControl<QCheckBox>(m_form, "chkWebPlayers");
    m_code = findControl<QrCodeView>(m_form, "picWebLink");
    QVERIFY(m_box && m_code);
    QCOMPARE(m_box->text(), QStringLiteral("Players can join from a web browser"));
}

void TestWebPlayersControl::cleanup()
{
    m_copy.reset();
}

// Nothing to give until the box is ticked; then the link on this network with its code, and
// the internet's link beside it once the router forwards the port.
void TestWebPlayersControl::tickShowsTheLinksWhileServing()
{
    QVERIFY(!m_box->isChecked());
    QCOMPARE(shownLink("txtWebLink"), QString());
    QVERIFY(!m_code->isVisible());

    QTest::mouseClick(m_box, Qt::LeftButton);
    QVERIFY(m_box->isChecked());
    QVERIFY(m_form->table().isServingBrowsers());
    const QString port = QString::number(m_form->table().webTable().port());
    const QString local = QStringLiteral("http://192.168.1.20:%1/").arg(port);
    QCOMPARE(shownLink("txtWebLink"), local);
    QCOMPARE(findControl<QLineEdit>(m_form, "txtWebLink")->accessibleName(),
             QStringLiteral("Link for players on this network"));
    QCOMPARE(shownLink("txtWebInternetLink"), QString());
    QVERIFY(m_code->isVisible());
    QCOMPARE(m_code->accessibleName(), QStringLiteral("QR code of the link"));
    QCOMPARE(m_code->code(), QrCode::encode(local.toLatin1()));

    // Both ports are free ones, so their fakes go by them; the web port is asked beside the
    // table's, of the protocol that mapped it.
    for (const quint16 mapped : m_form->table().portMapping().ports()) {
        m_router.mapAnswers[QStringLiteral("PCP:%1").arg(mapped)] = {
                fakeAnswer(MappingAnswer::Outcome::Mapped, QStringLiteral("11.22.33.1"), mapped)};
    }
    findControl<QPushButton>(m_form, "cmdRouterPort")->click();
    QTRY_COMPARE(shownLink("txtWebInternetLink"),
                 QStringLiteral("http://11.22.33.1:%1/").arg(port));
    QCOMPARE(shownLink("txtWebLink"), local);
    QCOMPARE(m_code->code(), QrCode::encode(local.toLatin1()));

    QTest::mouseClick(m_box, Qt::LeftButton);
    QVERIFY(!m_box->isChecked());
    QVERIFY(!m_form->table().isServingBrowsers());
    QCOMPARE(shownLink("txtWebLink"), QString());
    QCOMPARE(shownLink("txtWebInternetLink"), QString());
    QVERIFY(!m_code->isVisible());
    QVERIFY(m_copy->boxes.boxes.isEmpty());
}

void TestWebPlayersControl::portTakenUnticksTheBox()
{
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress::Any, 0));
    m_form->table().setWebPort(other.serverPort());
    QTest::mouseClick(m_box, Qt::LeftButton);
    QCOMPARE(m_copy->boxes.boxes.size(), 1);
    QVERIFY(!m_box->isChecked());
    QVERIFY(!m_code->isVisible());
    QCOMPARE(shownLink("txtWebLink"), QString());
}

// The user ticks again while the first failure's box is up, and the port is free by then: the
// box shows the tick that stands, not the first one's failure.
void TestWebPlayersControl::tickWhileTheBoxIsUpShows()
{
    auto other = std::make_unique<QTcpServer>();
    QVERIFY(other->listen(QHostAddress::Any, 0));
    m_form->table().setWebPort(other->serverPort());
    m_copy->boxes.onShow = [&](const RecordingMessageBoxes::Box &) {
        if (!other)
            return;
        other.reset();
        QTest::mouseClick(m_box, Qt::LeftButton);
    };
    QTest::mouseClick(m_box, Qt::LeftButton);
    QVERIFY(m_form->table().isServingBrowsers());
    QVERIFY(m_box->isChecked());
    QVERIFY(m_code->isVisible());
}

// Read back from the picture as a camera would: the dark modules make one square of whole,
// equal modules, light all round by at least the quiet zone, each module as the code has it.
void TestWebPlayersControl::codeIsPaintedAsACameraReadsIt()
{
    QTest::mouseClick(m_box, Qt::LeftButton);
    QVERIFY(m_code->isVisible() && m_code->code());
    const QrCode &code = *m_code->code();
    const QImage picture = m_code->grab().toImage();
    QRect dark;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb pixel = picture.pixel(x, y);
            QVERIFY2(pixel == qRgb(0, 0, 0) || pixel == qRgb(255, 255, 255),
                     qPrintable(QStringLiteral("grey at %1, %2").arg(x).arg(y)));
            if (pixel == qRgb(0, 0, 0))
                dark |= QRect(x, y, 1, 1);
        }
    }
    QCOMPARE(dark.width(), dark.height());
    QCOMPARE(dark.width() % code.size(), 0);
    const int module = dark.width() / code.size();
    QVERIFY(module >= 2);
    const int quiet = QrCode::QuietModules * module;
    QVERIFY(dark.left() >= quiet && dark.top() >= quiet);
    QVERIFY(picture.width() - 1 - dark.right() >= quiet);
    QVERIFY(picture.height() - 1 - dark.bottom() >= quiet);
    for (int y = 0; y < code.size(); ++y) {
        for (int x = 0; x < code.size(); ++x) {
            const QPoint centre =
                    dark.topLeft() + QPoint(x, y) * module + QPoint(module, module) / 2;
            QCOMPARE(picture.pixel(centre) == qRgb(0, 0, 0), code.isDark(x, y));
        }
    }
}

QTEST_MAIN(TestWebPlayersControl)
#include "TestWebPlayersControl.moc"

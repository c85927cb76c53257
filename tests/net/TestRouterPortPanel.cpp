#include "net/TCPServForm.h"
#include "net/router/PortMapping.h"
#include "support/Controls.h"
#include "support/FakeMappingProtocol.h"
#include "support/TableCopy.h"
#include "windowparts/Twips.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

Q_DECLARE_METATYPE(MappingAnswer)

class TestRouterPortPanel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void routerControlsSitBesideTheWindowsOwn();
    void everyStatusFitsItsLabel_data();
    void everyStatusFitsItsLabel();
    void buttonOpensAndClosesThePort();
    void shutDownClosesThePortFirst_data();
    void shutDownClosesThePortFirst();

private:
    void openPort();

    std::unique_ptr<TableCopy> m_copy;
    FakeRouter m_router;
    TCPServForm *m_form = nullptr;
};

namespace {

constexpr int Timeout = 5000;

} // namespace

void TestRouterPortPanel::init()
{
    m_copy = std::make_unique<TableCopy>();
    m_router = FakeRouter();
    m_form = &m_copy->window->servForm();
    m_form->portMapping().setFactory(m_router.factory());
    QVERIFY(m_copy->open(QStringLiteral("TCPServForm")));
}

void TestRouterPortPanel::cleanup()
{
    m_copy.reset();
}

void TestRouterPortPanel::openPort()
{
    m_router.mapAnswers[QStringLiteral("PCP")] = {
            fakeAnswer(MappingAnswer::Outcome::Mapped, QStringLiteral("11.22.33.1"))};
    findControl<QPushButton>(m_form, "cmdRouterPort")->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_form->portMapping().state(), PortMapping::State::Open, Timeout);
}

// The window's own controls keep their places and sizes; the router's sit to their right and
// the browser players' below both, inside the window. (The keyboard's way through them is in
// TestKeyboard.)
void TestRouterPortPanel::routerControlsSitBesideTheWindowsOwn()
{
    const auto rect = [this](int left, int top, int width, int height) {
        return QRect(twipsToPixelsX(left, m_form), twipsToPixelsY(top, m_form),
                     twipsToPixelsX(width, m_form), twipsToPixelsY(height, m_form));
    };
    QCOMPARE(findControl<QLabel>(m_form, "Label2")->geometry(), rect(120, 360, 2895, 255));
    QCOMPARE(findControl<QLineEdit>(m_form, "Text1")->geometry(), rect(120, 600, 2895, 285));
    QCOMPARE(findControl<QLabel>(m_form, "Label1")->geometry(), rect(120, 1200, 2895, 255));
    auto *list = findControl<QListWidget>(m_form, "List1");
    QCOMPARE(list->geometry(), rect(120, 1560, 2895, 2760));
    QCOMPARE(findControl<QPushButton>(m_form, "Command1")->geometry(), rect(1080, 4440, 1095, 495));
    // 8730 x 7065 twips at the tests' 96 dots per inch.
    QCOMPARE(m_form->size(), QSize(582, 471));
    // With the title bar and frame of a usual desktop (allowed generously here) the whole window
    // fits a 1280 x 720 screen, and so a 2560 x 1440 one at scale 2, which is as large in
    // logical pixels.
    constexpr int TitleBar = 48;
    constexpr int Border = 8;
    QVERIFY(m_form->width() + 2 * Border <= 1280);
    QVERIFY(m_form->height() + TitleBar + 2 * Border <= 720);

    for (const char *name : {"lblRouterWarning", "cmdRouterPort", "lblRouterStatus",
                             "txtPublicAddress", "txtPublicIPv6", "txtRouterDetail"}) {
        auto *control = findControl<QWidget>(m_form, name);
        const QRect place(control->mapTo(m_form, QPoint(0, 0)), control->size());
        QVERIFY2(place.left() > list->geometry().right(), name);
        QVERIFY2(m_form->rect().contains(place), name);
    }
    for (const char *name : {"txtPublicAddress", "txtPublicIPv6"})
        QVERIFY(findControl<QLineEdit>(m_form, name)->isReadOnly());
    QVERIFY(findControl<QPlainTextEdit>(m_form, "txtRouterDetail")->isReadOnly());
    QVERIFY(findControl<QLabel>(m_form, "lblRouterWarning")
                    ->text()
                    .contains(QStringLiteral("anyone on the internet can post lines")));
    // Nothing was asked of the router by showing the window.
    QCOMPARE(m_router.created, 0);
}

void TestRouterPortPanel::everyStatusFitsItsLabel_data()
{
    QTest::addColumn<MappingAnswer>("ipv4");
    QTest::addColumn<QString>("status");
    using O = MappingAnswer::Outcome;
    QTest::newRow("open on both") << fakeAnswer(O::Mapped, QStringLiteral("11.22.33.1"))
                                  << "Players with IPv6 can use the IPv6 address instead.";
    // The three that follow are the longest the window shows.
    QTest::newRow("refused, IPv6 open")
            << fakeAnswer(O::Refused)
            << "to this machine, 192.168.77.10, by hand. Players with IPv6";
    QTest::newRow("shared address, IPv6 open")
            << fakeAnswer(O::NoPublicAddress, QStringLiteral("100.64.0.1"))
            << "let another player host. Players with IPv6";
    QTest::newRow("nobody answers, IPv6 open")
            << fakeAnswer(O::NoAnswer) << "whose router can do it host. Players with IPv6";
}

// A status that does not fit is cut off at the foot of its label, and the user never reads
// what to do next; the warning above the button likewise.
void TestRouterPortPanel::everyStatusFitsItsLabel()
{
    QFETCH(MappingAnswer, ipv4);
    QFETCH(QString, status);
    m_router.ipv6Address = QStringLiteral("2001:db8:77::10");
    for (const char *name : {"PCP", "NAT-PMP", "UPnP"})
        m_router.mapAnswers[QLatin1String(name)] = {ipv4};
    m_router.mapAnswers[QStringLiteral("PCP6")] = {
            fakeAnswer(MappingAnswer::Outcome::Mapped, m_router.ipv6Address)};
    findControl<QPushButton>(m_form, "cmdRouterPort")->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_form->portMapping().state(), PortMapping::State::Open, Timeout);

    for (const char *name : {"lblRouterWarning", "lblRouterStatus"}) {
        auto *label = findControl<QLabel>(m_form, name);
        QVERIFY2(label->heightForWidth(label->width()) <= label->height(),
                 qPrintable(label->text()));
    }
    QVERIFY2(findControl<QLabel>(m_form, "lblRouterStatus")->text().contains(status),
             qPrintable(m_form->portMapping().statusText()));
}

void TestRouterPortPanel::buttonOpensAndClosesThePort()
{
    auto *button = findControl<QPushButton>(m_form, "cmdRouterPort");
    auto *status = findControl<QLabel>(m_form, "lblRouterStatus");
    auto *address = findControl<QLineEdit>(m_form, "txtPublicAddress");
    QCOMPARE(button->text(), QStringLiteral("&Open Port 1812 on Router"));
    QVERIFY(status->text().isEmpty());

    openPort();
    QCOMPARE(button->text(), QStringLiteral("&Close Port 1812 on Router"));
    QVERIFY(status->text().startsWith(QStringLiteral("Port 1812 is open on the router.")));
    QCOMPARE(address->text(), QStringLiteral("11.22.33.1"));
    QVERIFY(findControl<QPlainTextEdit>(m_form, "txtRouterDetail")
                    ->toPlainText()
                    .contains(QStringLiteral("fake")));

    button->click();
    QTRY_COMPARE_WITH_TIMEOUT(button->text(), QStringLiteral("&Open Port 1812 on Router"), Timeout);
    QCOMPARE(m_router.requests(), QStringList({"PCP map", "PCP unmap"}));
    QCOMPARE(status->text(), QStringLiteral("Port 1812 is closed on the router."));
    QVERIFY(address->text().isEmpty());
}

void TestRouterPortPanel::shutDownClosesThePortFirst_data()
{
    QTest::addColumn<bool>("byExit");
    QTest::addColumn<bool>("routerAnswers");
    QTest::newRow("Exit") << true << true;
    QTest::newRow("main window closed") << false << true;
    QTest::newRow("Exit, router silent") << true << false;
}

// The program ends once the router has removed the mapping, or once the bound for that is
// reached, and not before. Meanwhile no window of the copy is left on screen, and a second Exit
// or close (a signal closes the window) starts nothing more.
void TestRouterPortPanel::shutDownClosesThePortFirst()
{
    QFETCH(bool, byExit);
    QFETCH(bool, routerAnswers);
    openPort();
    m_router.pcp->answersUnmap = routerAnswers;
    const QList<QWidget *> windows = {m_copy->window.get(), m_form,
                                      m_copy->open(QStringLiteral("TCPClientForm")),
                                      m_copy->open(QStringLiteral("frmAbout"))};
    for (QWidget *window : windows)
        QVERIFY(window && window->isVisible());
    QSignalSpy ended(m_copy->window.get(), &AleacastMain::programEnded);
    if (byExit)
        findControl<QAction>(m_copy->window.get(), "mnuExit")->trigger();
    else
        QVERIFY(m_copy->window->close());
    QCOMPARE(m_router.requests(), QStringList({"PCP map", "PCP unmap"}));
    QCOMPARE(ended.size(), 0);
    for (QWidget *window : windows)
        QVERIFY2(!window->isVisible(), qPrintable(window->objectName()));
    findControl<QAction>(m_copy->window.get(), "mnuExit")->trigger();
    QVERIFY(m_copy->window->close());
    QCOMPARE(m_router.requests(), QStringList({"PCP map", "PCP unmap"}));
    QCOMPARE(ended.size(), 0);
    if (routerAnswers) {
        QVERIFY(ended.wait(Timeout));
    } else {
        QCoreApplication::processEvents();
        QCOMPARE(ended.size(), 0);
        m_form->portMapping().onCloseDeadline();
    }
    QCOMPARE(ended.size(), 1);
    QCOMPARE(m_form->portMapping().state(), PortMapping::State::Closed);
}

QTEST_MAIN(TestRouterPortPanel)
#include "TestRouterPortPanel.moc"

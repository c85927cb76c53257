/*
 * Checks the box that lets players join from a browser, through a real connections window on a
 * table of its own and a router that only pretends to answer. Each test starts from init, which
 * builds the table, turns server mode on and opens the window, and ends in cleanup, which destroys
 * it all. In between, a test clicks the box and compares the links the window shows with the state
 * of the table behind it.
 */
#include "net/TCPServForm.h"
#include "net/router/PortMapping.h"
#include "support/Controls.h"
#include "support/FakeMappingProtocol.h"
#include "support/TableCopy.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>

#include <memory>

// The connections window's control for browser players and its links.
class TestWebPlayersControl : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void tickShowsTheLinksWhileServing();
    void portTakenUnticksTheBox();

private:
    // Gives an empty string alike for a field that is missing, hidden or blank, so an expected
    // QString() means only that the player is shown no link. A widget counts as visible only while
    // its window is open too, which is why init opens it.
    [[nodiscard]] QString shownLink(const char *name) const
    {
        auto *box = findControl<QLineEdit>(m_form, name);
        return box && box->isVisible() ? box->text() : QString();
    }

    std::unique_ptr<TableCopy> m_copy;
    FakeRouter m_router;
    // Points into the window that m_copy holds, as m_box does: valid from init to cleanup only,
    // and found afresh for each test.
    TCPServForm *m_form = nullptr;
    QCheckBox *m_box = nullptr;
};

void TestWebPlayersControl::init()
{
    m_copy = std::make_unique<TableCopy>();
    // The router outlives a single test, so answers left by an earlier one are dropped here,
    // before its factory is handed to the new table.
    m_router = FakeRouter();
    m_form = &m_copy->window->servForm();
    HostTable &table = m_form->table();
    table.portMapping().setFactory(m_router.factory());
    table.session().setListenPort(0);
    table.setWebPort(0);
    // A fixed address keeps the expected link the same on whatever machine runs the test.
    table.setLanAddress([] { return QHostAddress(QStringLiteral("192.168.1.20")); });
    QVERIFY(m_copy->trigger("mnuServerMode"));
    QVERIFY(m_copy->trigger("mnuConnections"));
    m_box = findControl<QCheckBox>(m_form, "chkWebPlayers");
    QVERIFY(m_box);
    QCOMPARE(m_box->text(), QStringLiteral("Players can join from a web browser"));
}

void TestWebPlayersControl::cleanup()
{
    m_copy.reset();
}

// Nothing to give until the box is ticked; then the link on this network, and
// the internet's link beside it once the router forwards the port.
void TestWebPlayersControl::tickShowsTheLinksWhileServing()
{
    QVERIFY(!m_box->isChecked());
    QCOMPARE(shownLink("txtWebLink"), QString());

    QTest::mouseClick(m_box, Qt::LeftButton);
    QVERIFY(m_box->isChecked());
    QVERIFY(m_form->table().isServingBrowsers());
    // The web port was set to 0, so the real one is known only once the table is serving.
    const QString port = QString::number(m_form->table().webTable().port());
    const QString local = QStringLiteral("http://192.168.1.20:%1/").arg(port);
    QCOMPARE(shownLink("txtWebLink"), local);
    QCOMPARE(findControl<QLineEdit>(m_form, "txtWebLink")->accessibleName(),
             QStringLiteral("Link for players on this network"));
    QCOMPARE(shownLink("txtWebInternetLink"), QString());

    // The answer must be in place before the button is clicked. The mapping finishes later, so the
    // internet link is waited for.
    m_router.mapAnswers[QStringLiteral("PCP")] = {
            fakeAnswer(MappingAnswer::Outcome::Mapped, QStringLiteral("11.22.33.1"))};
    findControl<QPushButton>(m_form, "cmdRouterPort")->click();
    QTRY_COMPARE(shownLink("txtWebInternetLink"),
                 QStringLiteral("http://11.22.33.1:%1/").arg(port));
    QCOMPARE(shownLink("txtWebLink"), local);

    QTest::mouseClick(m_box, Qt::LeftButton);
    QVERIFY(!m_box->isChecked());
    QVERIFY(!m_form->table().isServingBrowsers());
    QCOMPARE(shownLink("txtWebLink"), QString());
    QCOMPARE(shownLink("txtWebInternetLink"), QString());
    QVERIFY(m_copy->boxes.boxes.isEmpty());
}

void TestWebPlayersControl::portTakenUnticksTheBox()
{
    // Holds its port until the test returns, so the table's attempt to listen there fails: one
    // message box, and the tick is taken back.
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress::Any, 0));
    m_form->table().setWebPort(other.serverPort());
    QTest::mouseClick(m_box, Qt::LeftButton);
    QCOMPARE(m_copy->boxes.boxes.size(), 1);
    QVERIFY(!m_box->isChecked());
    QCOMPARE(shownLink("txtWebLink"), QString());
}

QTEST_MAIN(TestWebPlayersControl)
#include "TestWebPlayersControl.moc"

/*
 * Checks which item an access key chooses when two items of a menu share it. Each data row sets
 * which of the two are enabled and gives the caption expected, empty for none; the test then pops
 * the menu up, presses C and compares what QMenu::triggered reported.
 */
#include "ui/AccessKeyMenu.h"

#include <QSignalSpy>
#include <QTest>

class TestAccessKeyMenu : public QObject
{
    Q_OBJECT

private slots:
    void accessKeyChoosesTheOneEnabledItem_data();
    void accessKeyChoosesTheOneEnabledItem();
};

void TestAccessKeyMenu::accessKeyChoosesTheOneEnabledItem_data()
{
    QTest::addColumn<bool>("connectionsEnabled");
    QTest::addColumn<bool>("connectEnabled");
    QTest::addColumn<QString>("chosen");
    // The File menu after a disconnect: the greyed "&Connections..." shares the C.
    QTest::newRow("greyed item shares the key") << false << true << "&Connect!";
    // Two items that can both be chosen: the key moves between them, choosing neither.
    QTest::newRow("both enabled") << true << true << "";
    QTest::newRow("only the greyed one") << false << false << "";
}

void TestAccessKeyMenu::accessKeyChoosesTheOneEnabledItem()
{
    QFETCH(bool, connectionsEnabled);
    QFETCH(bool, connectEnabled);
    QFETCH(QString, chosen);
    AccessKeyMenu menu(QStringLiteral("&File"));
    menu.addAction(QStringLiteral("&Server Mode"));
    menu.addAction(QStringLiteral("&Connections..."))->setEnabled(connectionsEnabled);
    menu.addSeparator();
    menu.addAction(QStringLiteral("&Connect!"))->setEnabled(connectEnabled);
    QSignalSpy triggered(&menu, &QMenu::triggered);
    menu.popup(QPoint(10, 10));
    // The key is sent only once the popup is on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&menu));

    QTest::keyClick(&menu, Qt::Key_C);
    QCOMPARE(triggered.size(), chosen.isEmpty() ? 0 : 1);
    // The recorded signal is read only when one is expected: otherwise the spy is empty, and
    // first() needs an element.
    if (!chosen.isEmpty()) {
        QCOMPARE(triggered.first().first().value<QAction *>()->text(), chosen);
        QVERIFY(!menu.isVisible());
    }
}

QTEST_MAIN(TestAccessKeyMenu)
#include "TestAccessKeyMenu.moc"

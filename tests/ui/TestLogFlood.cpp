/*
 * Floods a hosting main window through a real local socket and checks that its log keeps the
 * newest lines and drops the oldest. The test waits for the last line sent; TCP keeps the order,
 * so all earlier lines have been handled by then and the remaining checks need no waiting.
 */
#include "net/TCPServForm.h"
#include "net/session/HostSession.h"
#include "net/socket/SocketControl.h"
#include "support/Sockets.h"
#include "support/TableCopy.h"
#include "ui/AleacastMain.h"

#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTcpSocket>
#include <QTest>

// A host window taking far more lines over the network than its log holds.
class TestLogFlood : public QObject
{
    Q_OBJECT

private slots:
    void floodKeepsTheNewestLinesAtTheBound();
};

void TestLogFlood::floodKeepsTheNewestLinesAtTheBound()
{
    TableCopy copy;
    AleacastMain &window = *copy.window;
    // Port 0 lets the system pick a free port. It has to be set before server mode starts
    // listening; the number actually given is read back from the socket below.
    window.servForm().session().setListenPort(0);
    QVERIFY(copy.trigger("mnuServerMode"));

    QTcpSocket player;
    player.connectToHost(QHostAddress::LocalHost,
                         quint16(window.servForm().session().socket(0).LocalPort()));
    QVERIFY(player.waitForConnected());
    constexpr int Lines = RollLog::MaxEntries + 7000;
    // The roll runs from 1 to 20 and repeats, so n = 20 gives 1 again, but the flood number makes
    // each line unique.
    const auto line = [](int n) {
        return QStringLiteral("Pat Rolled 1d20 for a %1 : flood %2").arg(1 + n % 20).arg(n);
    };
    // Big writes of whole and split lines, so the host reads many lines at a time.
    QByteArray stream;
    for (int n = 0; n < Lines; ++n)
        stream += line(n).toLatin1() + '~';
    for (qsizetype sent = 0; sent < stream.size(); sent += 100'003)
        player.write(stream.mid(sent, 100'003));

    const RollLog &log = window.log();
    // An empty log has no last row to ask for, so it is compared as an empty text until lines
    // arrive.
    QTRY_COMPARE_WITH_TIMEOUT(log.rowCount() > 0 ? log.entry(log.rowCount() - 1) : QString(),
                              line(Lines - 1), Timeout);
    QCOMPARE(log.rowCount(), int(RollLog::MaxEntries));
    QCOMPARE(log.entry(0), line(Lines - RollLog::MaxEntries));
    QCOMPARE(copy.control<QLineEdit>("txtLastRoll")->text(),
             QStringLiteral("Pat Rolled 1d20 for a %1 ").arg(1 + (Lines - 1) % 20));
    QCOMPARE(copy.control<QLineEdit>("txtLastComment")->text(),
             QStringLiteral("flood %1").arg(Lines - 1));
    // The closed log selects its newest line when it opens.
    auto *list = copy.control<QListView>("List1");
    QCOMPARE(list->currentIndex().row(), -1);
    QTest::mouseClick(copy.control<QPushButton>("Command2"), Qt::LeftButton);
    QCOMPARE(list->currentIndex().row(), int(RollLog::MaxEntries) - 1);
    QVERIFY(copy.boxes.boxes.isEmpty());
}

QTEST_MAIN(TestLogFlood)
#include "TestLogFlood.moc"

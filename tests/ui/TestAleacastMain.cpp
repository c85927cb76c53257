/*
 * Drives the dice roller's main window through its buttons, menu commands, slider and keys, then
 * compares what its fields, log and shared state show. A new TableCopy is built before and
 * destroyed after each test and each data row, so nothing carries over. Controls are looked up by
 * object name in that copy, and its random source gives repeatable rolls, which is why exact
 * results can be written down. The hosting tests also open real sockets, and wait on the event
 * loop for what arrives.
 */
#include "app/AppState.h"
#include "messages/Module1.h"
#include "net/TCPServForm.h"
#include "net/socket/SocketControl.h"
#include "support/TableCopy.h"
#include "ui/AleacastMain.h"
#include "ui/frmAbout.h"
#include "windowparts/Twips.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

class TestAleacastMain : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void startsAsAStandaloneRoller();
    void logToggleSetsOuterWidths();
    void dieSetCommandsReselectTwoDice_data();
    void dieSetCommandsReselectTwoDice();
    void rollShowsInEveryField();
    void sliderLabelFollowsTheValue();
    void ctrlLClearsOnlyTheLog();
    void ownRollComesAfterTheReceivedLinesBeforeIt();
    void centringArithmetic_data();
    void centringArithmetic();
    void dialogsLandOnTheCentreInPixels_data();
    void dialogsLandOnTheCentreInPixels();
    void aboutBoxIsCentredAndLoadedAfresh();
    void exitAndCloseEndTheProgram();
    void serverModeHostsTheTable();
    void serverModeRefusedChangesNothing();

private:
    // Measured on the whole frame, borders included, because the two designed widths are outer
    // widths.
    [[nodiscard]] int outerWidth() const { return m_copy->window->frameGeometry().width(); }
    // Converts with the window itself, so the expected widths follow its resolution. At 96 dots
    // per inch 8805 twips are 587 pixels.
    [[nodiscard]] int twips(int value) const { return twipsToPixelsX(value, m_copy->window.get()); }

    // Owned here. Control pointers taken from it are valid only until cleanup() runs.
    std::unique_ptr<TableCopy> m_copy;
};

void TestAleacastMain::init()
{
    m_copy = std::make_unique<TableCopy>();
}

void TestAleacastMain::cleanup()
{
    // Destroying the copy here, and not by assignment in the next init(), keeps the old and the
    // new copy from existing side by side.
    m_copy.reset();
}

// Pins the state the other tests start from. The result field reads 100 although nothing has been
// rolled yet.
void TestAleacastMain::startsAsAStandaloneRoller()
{
    QCOMPARE(m_copy->window->windowTitle(), QStringLiteral("Aleacast"));
    QCOMPARE(outerWidth(), twips(3385));
    QCOMPARE(m_copy->control<QPushButton>("Command2")->text(), QStringLiteral("Show Log >>"));
    // The height is measured inside the frame, on the central widget, unlike the width above: 6540
    // twips are 436 pixels at 96 dots per inch.
    QCOMPARE(m_copy->window->centralWidget()->height(), twipsToPixelsY(6540, m_copy->window.get()));

    auto *dieCombo = m_copy->control<QComboBox>("DieCombo");
    QCOMPARE(dieCombo->count(), 9);
    QCOMPARE(dieCombo->currentText(), QStringLiteral("2d6"));
    QVERIFY(!dieCombo->isEditable());
    QCOMPARE(m_copy->control<QLabel>("ResultLabel")->text(), QStringLiteral("100"));
    // A QLabel left at its default guesses whether its text is markup; plain text shows it
    // character for character.
    QCOMPARE(m_copy->control<QLabel>("ResultLabel")->textFormat(), Qt::PlainText);
    QCOMPARE(m_copy->control<QLabel>("Label2")->text(), QStringLiteral("2d6"));

    auto *serverMode = m_copy->control<QAction>("mnuServerMode");
    QVERIFY(serverMode->isEnabled() && !serverMode->isChecked());
    QVERIFY(!m_copy->control<QAction>("mnuConnections")->isEnabled());
    QCOMPARE(m_copy->control<QAction>("mnuConnect")->text(), QStringLiteral("Co&nnect!"));
    QVERIFY(m_copy->control<QAction>("mnuConnect")->isEnabled());
    QVERIFY(m_copy->control<QAction>("mnuGeneralConfig")->isChecked());
    QVERIFY(!m_copy->control<QAction>("mnuBTechConfig")->isChecked());
    QCOMPARE(m_copy->control<QAction>("mnuClearLog")->shortcut(),
             QKeySequence(QStringLiteral("Ctrl+L")));
    QCOMPARE(m_copy->control<QAction>("mnuAbout")->text(), QStringLiteral("&About.."));

    QCOMPARE(m_copy->state.LinkMode, ModeStandalone);
    QVERIFY(!m_copy->state.LogShown && !m_copy->state.ClientConnected);
    QCOMPARE(m_copy->state.SocketCount, qint16(0));
    // The random source is seeded exactly once in the whole start.
    QCOMPARE(m_copy->random.seedings(), 1);
}

void TestAleacastMain::logToggleSetsOuterWidths()
{
    auto *toggle = m_copy->control<QPushButton>("Command2");
    // 400 gives neither of the two outer widths, so the toggle has to set a fixed width; adding
    // the log's share to the current width would fail here.
    m_copy->window->resize(400, m_copy->window->height());
    // Read after the resize, because the toggle must keep the height it finds, both on opening and
    // on closing the log.
    const int height = m_copy->window->height();
    QTest::mouseClick(toggle, Qt::LeftButton);
    QCOMPARE(outerWidth(), twips(8805));
    QCOMPARE(toggle->text(), QStringLiteral("Hide Log <<"));
    QVERIFY(m_copy->state.LogShown);

    // Again a width the toggle did not choose, this time with the log open.
    m_copy->window->resize(700, height);
    QTest::mouseClick(toggle, Qt::LeftButton);
    QCOMPARE(outerWidth(), twips(3385));
    QCOMPARE(toggle->text(), QStringLiteral("Show Log >>"));
    QVERIFY(!m_copy->state.LogShown);
    QCOMPARE(m_copy->window->height(), height);
}

// The selected column is the zero-based place of 2d6 in the list each command loads: second of 10
// for BTech, seventh of 9 for the general set.
void TestAleacastMain::dieSetCommandsReselectTwoDice_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("checked");
    QTest::addColumn<QString>("unchecked");
    QTest::newRow("BTech") << "mnuBTechConfig" << 10 << 1 << "mnuBTechConfig"
                           << "mnuGeneralConfig";
    QTest::newRow("general") << "mnuGeneralConfig" << 9 << 6 << "mnuGeneralConfig"
                             << "mnuBTechConfig";
}

void TestAleacastMain::dieSetCommandsReselectTwoDice()
{
    QFETCH(QString, command);
    QFETCH(int, entries);
    QFETCH(int, selected);
    QFETCH(QString, checked);
    QFETCH(QString, unchecked);
    auto *dieCombo = m_copy->control<QComboBox>("DieCombo");
    // The second pass gives the command while its die set is already loaded. The list must not
    // grow, the check mark must not flip off, and 2d6 must be selected again.
    for (int pass = 0; pass < 2; ++pass) {
        QVERIFY(m_copy->trigger(command.toLatin1().constData()));
        QCOMPARE(dieCombo->count(), entries);
        QCOMPARE(dieCombo->currentIndex(), selected);
        QCOMPARE(dieCombo->currentText(), QStringLiteral("2d6"));
        QVERIFY(m_copy->control<QAction>(checked.toLatin1().constData())->isChecked());
        QVERIFY(!m_copy->control<QAction>(unchecked.toLatin1().constData())->isChecked());
        // Entry 0 is not 2d6 in either set, so the next pass can only succeed if the command
        // itself moves the selection.
        dieCombo->setCurrentIndex(0);
    }
}

// Follows one location roll with a comment through the result, the die type, the two last-roll
// fields and the log. The log line is the last-roll text, a colon, a space and the last comment.
void TestAleacastMain::rollShowsInEveryField()
{
    // The punch entry belongs to the BTech set, so that set has to be loaded before the entry is
    // looked up.
    QVERIFY(m_copy->trigger("mnuBTechConfig"));
    auto *dieCombo = m_copy->control<QComboBox>("DieCombo");
    dieCombo->setCurrentIndex(dieCombo->findText(QStringLiteral("Punch Lt")));
    m_copy->control<QLineEdit>("txtComment")->setText(QStringLiteral("jab"));
    QTest::mouseClick(m_copy->control<QPushButton>("Command1"), Qt::LeftButton);

    QCOMPARE(m_copy->control<QLabel>("ResultLabel")->text(), QStringLiteral("4"));
    QCOMPARE(m_copy->control<QLabel>("Label2")->text(), QStringLiteral("Punch Lt"));
    // The trailing blank is expected: it is the one that stands before the colon in the log line.
    QCOMPARE(m_copy->control<QLineEdit>("txtLastRoll")->text(),
             QStringLiteral("Rolled Punch Lt for a 4 "));
    // The rolled location goes in front of the typed comment, so the field holds more than the
    // player entered.
    QCOMPARE(m_copy->control<QLineEdit>("txtLastComment")->text(),
             QStringLiteral("<Left Arm> jab"));
    auto *list = m_copy->control<QListView>("List1");
    QCOMPARE(list->model()->rowCount(), 1);
    QCOMPARE(list->model()->index(0, 0).data().toString(),
             QStringLiteral("Rolled Punch Lt for a 4 : <Left Arm> jab"));
    // The location must be used up by the roll that produced it, or it would still be waiting at
    // the next one.
    QCOMPARE(m_copy->state.PendingLocation, QString());
    QTest::mouseClick(m_copy->control<QPushButton>("Command2"), Qt::LeftButton);
    // The selection may reach the newest line only after the log has opened, so this waits for it.
    QTRY_COMPARE(list->currentIndex().row(), 0);
}

// Moves the slider by keyboard and reads the label after the moves: End goes to 10, Page Down
// takes off 5, and Left takes off 1, which leaves 4.
void TestAleacastMain::sliderLabelFollowsTheValue()
{
    auto *slider = m_copy->control<QSlider>("Slider1");
    auto *label = m_copy->control<QLabel>("lblRepeat");
    QCOMPARE(slider->minimum(), 1);
    QCOMPARE(slider->maximum(), 10);
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_End);
    QCOMPARE(label->text(), QStringLiteral("Repeat: 10"));
    QTest::keyClick(slider, Qt::Key_PageDown);
    QCOMPARE(slider->value(), 5);
    QTest::keyClick(slider, Qt::Key_Left);
    QCOMPARE(label->text(), QStringLiteral("Repeat: 4"));

    QTest::mouseClick(m_copy->control<QPushButton>("Command1"), Qt::LeftButton);
    // A roll puts the repeat count back to 1, so a long series is not repeated by accident at the
    // next click.
    QCOMPARE(slider->value(), 1);
    QCOMPARE(label->text(), QStringLiteral("Repeat: 1"));
    // Four rolls make five lines, because the heading checked below takes a line of its own.
    QCOMPARE(m_copy->window->log().rowCount(), 5);
    QCOMPARE(m_copy->window->log().entry(0), QStringLiteral("Rolling 4 times..."));
}

void TestAleacastMain::ctrlLClearsOnlyTheLog()
{
    auto *roll = m_copy->control<QPushButton>("Command1");
    QTest::mouseClick(roll, Qt::LeftButton);
    QTest::mouseClick(roll, Qt::LeftButton);
    QCOMPARE(m_copy->window->log().rowCount(), 2);
    // The key goes to the window and not to a menu action, so the shortcut itself is exercised.
    QTest::keyClick(m_copy->window.get(), Qt::Key_L, Qt::ControlModifier);
    QCOMPARE(m_copy->window->log().rowCount(), 0);
    // The result and the last roll outlive the log lines they came from.
    QCOMPARE(m_copy->control<QLabel>("ResultLabel")->text(), QStringLiteral("8"));
    QCOMPARE(m_copy->control<QLineEdit>("txtLastRoll")->text(),
             QStringLiteral("Rolled 2d6 for a 8"));
    // A cleared log must still accept lines, starting again from row 0.
    QTest::mouseClick(roll, Qt::LeftButton);
    QCOMPARE(m_copy->window->log().rowCount(), 1);
}

// Received text is shown a pass later; a roll made meanwhile must not overtake it.
void TestAleacastMain::ownRollComesAfterTheReceivedLinesBeforeIt()
{
    // A tilde ends each line, so this text holds two complete ones. The click follows without a
    // wait, while both are still due to be shown.
    ShowReceivedText(QStringLiteral("Ann Rolled 1d20 for a 12~Bob Rolled 1d4 for a 3 : hi~"),
                     m_copy->window->display());
    QTest::mouseClick(m_copy->control<QPushButton>("Command1"), Qt::LeftButton);
    const RollLog &log = m_copy->window->log();
    QCOMPARE(log.rowCount(), 3);
    QCOMPARE(log.entry(0), QStringLiteral("Ann Rolled 1d20 for a 12"));
    QCOMPARE(log.entry(1), QStringLiteral("Bob Rolled 1d4 for a 3 : hi"));
    QCOMPARE(log.entry(2), QStringLiteral("Rolled 2d6 for a 8"));
    QCOMPARE(m_copy->control<QLabel>("ResultLabel")->text(), QStringLiteral("8"));
    // Bob's line carried a comment and the own roll has none. An empty field shows that the own
    // roll was displayed last.
    QCOMPARE(m_copy->control<QLineEdit>("txtLastComment")->text(), QString());
    QTest::mouseClick(m_copy->control<QPushButton>("Command2"), Qt::LeftButton);
    // Row 2 is the newest line; the list must follow the end of the log, not its first entry.
    QTRY_COMPARE(m_copy->control<QListView>("List1")->currentIndex().row(), 2);
    QCOMPARE(m_copy->control<QLabel>("Label2")->text(), QStringLiteral("2d6"));
    // Still three lines after the log was opened, so the received ones were not added a second
    // time.
    QCOMPARE(log.rowCount(), 3);
}

// Each corner is the main window's corner plus half the difference in size. In the first row that
// is 3030 + (8805 - 4875) / 2 = 4995 across and 2850 + (7000 - 2400) / 2 = 5150 down.
void TestAleacastMain::centringArithmetic_data()
{
    QTest::addColumn<QRectF>("main");
    QTest::addColumn<QSizeF>("dialog");
    QTest::addColumn<QPointF>("topLeft");
    QTest::newRow("smaller dialog")
            << QRectF(3030, 2850, 8805, 7000) << QSizeF(4875, 2400) << QPointF(4995, 5150);
    // Half twips must survive, as in (3385 - 1000) / 2 = 1192.5. Rounding here and once more on
    // the way to pixels could move a dialog by a pixel.
    QTest::newRow("halves kept") << QRectF(0, 0, 3385, 7001) << QSizeF(1000, 1000)
                                 << QPointF(1192.5, 3000.5);
    // The difference is negative here and the result is not held at the screen's edge: 100 + (3385
    // - 6000) / 2 = -1207.5.
    QTest::newRow("larger dialog starts above and left")
            << QRectF(100, 100, 3385, 2000) << QSizeF(6000, 5000) << QPointF(-1207.5, -1400);
}

void TestAleacastMain::centringArithmetic()
{
    QFETCH(QRectF, main);
    QFETCH(QSizeF, dialog);
    QFETCH(QPointF, topLeft);
    QCOMPARE(centredTopLeft(main, dialog), topLeft);
}

void TestAleacastMain::dialogsLandOnTheCentreInPixels_data()
{
    QTest::addColumn<QString>("windowName");
    QTest::addColumn<QRect>("frame");
    // Worked by hand for the offscreen platform the tests run on: 96 dots per inch, so 15 twips
    // a pixel, and a frame of 2 pixels each side. The main window's frame is 300, 200 and
    // 604 x 504, its centre 602, 452. A dialog's frame is its designed size plus 4, its corner
    // the centre less half the frame, a half pixel rounded up:
    //   About        5730 x 3555 twips = 382 x 237 px: 602 - 386 / 2, 452 - 241 / 2 = 331.5
    //   Settings     4875 x 1950 twips = 325 x 130 px: 602 - 329 / 2 = 437.5, 452 - 134 / 2
    //   Connecting   5130 x 1305 twips = 342 x 87 px:  602 - 346 / 2, 452 - 91 / 2 = 406.5
    //   connections  8730 x 7065 twips = 582 x 471 px: 602 - 586 / 2, 452 - 475 / 2 = 214.5
    //                (its own 3210 twips and the router's port to their right, the browser
    //                players' below both)
    QTest::newRow("About") << "frmAbout" << QRect(409, 332, 386, 241);
    QTest::newRow("Settings") << "TCPClientForm" << QRect(438, 385, 329, 134);
    QTest::newRow("Connecting") << "frmConnecting" << QRect(429, 407, 346, 91);
    QTest::newRow("connections") << "TCPServForm" << QRect(309, 215, 586, 475);
}

// The whole way from the windows' pixels to twips and back, against positions worked out
// apart from the code; the centring checks of the other tests compute theirs as it does.
void TestAleacastMain::dialogsLandOnTheCentreInPixels()
{
    QFETCH(QString, windowName);
    QFETCH(QRect, frame);
    // resize() sets the size inside the frame while move() places the frame's corner, which is why
    // 600 x 500 becomes 604 x 504 at 300, 200.
    m_copy->window->resize(600, 500);
    m_copy->window->move(300, 200);
    // Checks the premise of the table's figures first, so a platform with other borders fails here
    // and not on a dialog's position.
    QCOMPARE(m_copy->window->frameGeometry(), QRect(300, 200, 604, 504));
    QWidget *dialog = m_copy->open(windowName);
    QVERIFY(dialog);
    QCOMPARE(dialog->frameGeometry(), frame);
}

void TestAleacastMain::aboutBoxIsCentredAndLoadedAfresh()
{
    QVERIFY(m_copy->trigger("mnuAbout"));
    // A QPointer turns null when the box is destroyed, which the wait after OK depends on.
    QPointer<frmAbout> about = m_copy->window->findChild<frmAbout *>();
    QVERIFY(about && about->isVisible());
    QCOMPARE(about->windowTitle(), QStringLiteral("About Aleacast"));
    const QPointF expected =
            centredTopLeft(outerRectInTwips(m_copy->window.get()), outerRectInTwips(about).size());
    // The corner is worked out in twips and converted once, at the very end, with the box's own
    // resolution.
    QCOMPARE(about->frameGeometry().topLeft(),
             QPoint(twipsToPixelsX(expected.x(), about), twipsToPixelsY(expected.y(), about)));

    // A second About while it is open shows the same box again.
    QVERIFY(m_copy->trigger("mnuAbout"));
    QCOMPARE(m_copy->window->findChildren<frmAbout *>().size(), 1);

    QTest::mouseClick(about->findChild<QPushButton *>(QStringLiteral("cmdOK")), Qt::LeftButton);
    // OK has to destroy the box, not just hide it. The wait allows for a deletion that comes a
    // little after the click.
    QTRY_VERIFY(!about);
    QVERIFY(m_copy->trigger("mnuAbout"));
    about = m_copy->window->findChild<frmAbout *>();
    QVERIFY(about && about->isVisible());
    // The box is a new object by now, so its version text must have been filled in again.
    QCOMPARE(about->findChild<QLabel *>(QStringLiteral("lblVersion"))->text(),
             QStringLiteral("Version 1.4.0"));
}

// Exit only reports the end through a signal and leaves the window alive, so the same copy can be
// closed as well. The About box open at that moment must not hold up the close.
void TestAleacastMain::exitAndCloseEndTheProgram()
{
    QSignalSpy ended(m_copy->window.get(), &AleacastMain::programEnded);
    QVERIFY(m_copy->trigger("mnuExit"));
    QCOMPARE(ended.size(), 1);
    QVERIFY(m_copy->trigger("mnuAbout"));
    QVERIFY(m_copy->window->close());
    QCOMPARE(ended.size(), 2);
}

// Hosts a table and joins it with a bare socket, so the bytes on the wire are checked without the
// program's own client in between.
void TestAleacastMain::serverModeHostsTheTable()
{
    HostSession &session = m_copy->window->servForm().session();
    // Port 0 lets the system pick a free one, which keeps test runs from colliding. It must be set
    // before Server Mode starts listening.
    session.setListenPort(0);
    QVERIFY(m_copy->trigger("mnuServerMode"));
    QCOMPARE(m_copy->window->windowTitle(), QStringLiteral("Aleacast - Server Mode"));
    QCOMPARE(m_copy->state.LinkMode, ModeHost);
    QVERIFY(m_copy->control<QAction>("mnuServerMode")->isChecked());
    QVERIFY(m_copy->control<QAction>("mnuServerMode")->isEnabled());
    QVERIFY(!m_copy->control<QAction>("mnuConnect")->isEnabled());
    QVERIFY(m_copy->control<QAction>("mnuConnections")->isEnabled());
    QVERIFY(!m_copy->window->servForm().isVisible());

    QTcpSocket player;
    // Slot 0 is the listening socket, and it knows the port the system chose.
    player.connectToHost(QHostAddress::LocalHost, quint16(session.socket(0).LocalPort()));
    QVERIFY(player.waitForConnected());
    // The player counts as connected before the host has taken the connection in. A roll made
    // before this wait could go to nobody.
    QTRY_COMPARE(session.entries().size(), 1);
    QTest::mouseClick(m_copy->control<QPushButton>("Command1"), Qt::LeftButton);
    QByteArray received;
    // The text may come in pieces, so each try appends what has arrived. The comparison is with
    // the whole text, so anything sent beyond the tilde fails too.
    QTRY_VERIFY((received += player.readAll()) == "Server Rolled 2d6 for a 8~");

    QVERIFY(m_copy->trigger("mnuConnections"));
    QVERIFY(m_copy->window->servForm().isVisible());
    QCOMPARE(m_copy->window->servForm().findChild<QLabel *>(QStringLiteral("Label1"))->text(),
             QStringLiteral("Connections:  1"));
    // Its close box only hides it; the table goes on.
    QVERIFY(!m_copy->window->servForm().close());
    QVERIFY(!m_copy->window->servForm().isVisible());

    // A second Server Mode is told, and leaves everything as it is.
    QVERIFY(m_copy->trigger("mnuServerMode"));
    // One box in total, so the successful start above showed none.
    QCOMPARE(m_copy->boxes.boxes.size(), 1);
    // Choosing a checkable menu entry flips its mark, so the refusal has to leave it set.
    QVERIFY(m_copy->control<QAction>("mnuServerMode")->isChecked());

    // Closing the main window closes every player's connection.
    QVERIFY(m_copy->window->close());
    QTRY_COMPARE(player.state(), QAbstractSocket::UnconnectedState);
}

void TestAleacastMain::serverModeRefusedChangesNothing()
{
    // Holds a port open for the whole test, so that the host's attempt to listen on the same one
    // fails.
    QTcpServer squatter;
    QVERIFY(squatter.listen(QHostAddress::Any, 0));
    m_copy->window->servForm().session().setListenPort(squatter.serverPort());
    QVERIFY(m_copy->trigger("mnuServerMode"));
    QCOMPARE(m_copy->boxes.boxes.size(), 1);
    QCOMPARE(m_copy->boxes.boxes.first().icon, MessageBoxes::Icon::Critical);
    // Just the beginning is compared, because the reason after it depends on the system.
    QVERIFY(m_copy->boxes.boxes.first().text.startsWith(
            QStringLiteral("Server Mode could not start: ")));
    QCOMPARE(m_copy->window->windowTitle(), QStringLiteral("Aleacast"));
    QCOMPARE(m_copy->state.LinkMode, ModeStandalone);
    // The click may have set the check mark already; a failed start must not leave it on.
    QVERIFY(!m_copy->control<QAction>("mnuServerMode")->isChecked());
    QVERIFY(m_copy->control<QAction>("mnuConnect")->isEnabled());
}

QTEST_MAIN(TestAleacastMain)
#include "TestAleacastMain.moc"

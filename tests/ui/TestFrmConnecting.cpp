/*
 * Checks the connecting dialog's countdown from 60, its switch to the connected state and its
 * requests to be destroyed. Every test gets a new dialog that is already on screen, and the longer
 * countdowns are stepped by hand through tick instead of waiting for real seconds. Dismissing or
 * closing the dialog is expected to emit destroyRequested once; the fixture still owns the dialog
 * and deletes it in cleanup.
 */
#include "support/Controls.h"
#include "ui/frmConnecting.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

class TestFrmConnecting : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void startsFullAndCounting();
    void countdownStopsAtZero_data();
    void countdownStopsAtZero();
    void connectedFreezesTheBar();
    void dismissAndCloseBoxAskToBeDestroyed_data();
    void dismissAndCloseBoxAskToBeDestroyed();

private:
    template <typename T>
    T *control(const char *name)
    {
        return findControl<T>(m_dialog.get(), name);
    }
    void tick(int times);

    std::unique_ptr<frmConnecting> m_dialog;
};

void TestFrmConnecting::init()
{
    m_dialog = std::make_unique<frmConnecting>();
    m_dialog->show();
    // The visibility checks depend on this: isVisible on a child is true only when its window is
    // shown as well.
    QVERIFY(QTest::qWaitForWindowExposed(m_dialog.get()));
}

void TestFrmConnecting::cleanup()
{
    m_dialog.reset();
}

// Calls the timer's step directly. The loop itself runs no events, so the live timer cannot slip
// in a step of its own between two calls.
void TestFrmConnecting::tick(int times)
{
    for (int i = 0; i < times; ++i)
        m_dialog->Timer1_Timer();
}

void TestFrmConnecting::startsFullAndCounting()
{
    QCOMPARE(m_dialog->windowTitle(), QStringLiteral("Connecting"));
    QCOMPARE(control<QLabel>("Label1")->text(), QStringLiteral("Connecting..."));
    QVERIFY(control<QLabel>("Label1")->font().bold());
    auto *bar = control<QProgressBar>("ProgressBar1");
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 60);
    QCOMPARE(bar->value(), 60);
    QVERIFY(!control<QPushButton>("cmdDismiss")->isVisible());
    auto *timer = control<QTimer>("Timer1");
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 1000);
    // The real timer drives the same step the tests call.
    QSignalSpy valueChanged(bar, &QProgressBar::valueChanged);
    // A new interval restarts a running timer, so the step comes after about a millisecond. The
    // wait ends on the first change, hence 60 - 1 = 59.
    timer->setInterval(1);
    QVERIFY(valueChanged.wait());
    QCOMPARE(bar->value(), 59);
}

void TestFrmConnecting::countdownStopsAtZero_data()
{
    QTest::addColumn<int>("ticks");
    QTest::addColumn<int>("value");
    QTest::newRow("ten seconds") << 10 << 50;
    QTest::newRow("a minute") << 60 << 0;
    // 100 ticks from 60 would lead to -40; the bar has to stay at its minimum of 0.
    QTest::newRow("long after") << 100 << 0;
}

void TestFrmConnecting::countdownStopsAtZero()
{
    QFETCH(int, ticks);
    QFETCH(int, value);
    QSignalSpy destroyRequested(m_dialog.get(), &frmConnecting::destroyRequested);
    tick(ticks);
    QCOMPARE(control<QProgressBar>("ProgressBar1")->value(), value);
    // Running out ends nothing: the dialog stays up, still counting, and asks for nothing.
    QVERIFY(m_dialog->isVisible());
    QVERIFY(control<QTimer>("Timer1")->isActive());
    QCOMPARE(control<QLabel>("Label1")->text(), QStringLiteral("Connecting..."));
    QCOMPARE(destroyRequested.size(), 0);
}

void TestFrmConnecting::connectedFreezesTheBar()
{
    // Ten ticks bring the bar from 60 to 50, neither full nor empty, so a reset to either end by
    // Connected would show below.
    tick(10);
    m_dialog->Connected();
    QCOMPARE(control<QLabel>("Label1")->text(), QStringLiteral("Connected!"));
    QVERIFY(control<QPushButton>("cmdDismiss")->isVisible());
    QVERIFY(!control<QTimer>("Timer1")->isActive());
    QCOMPARE(control<QProgressBar>("ProgressBar1")->value(), 50);
}

void TestFrmConnecting::dismissAndCloseBoxAskToBeDestroyed_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Dismiss clicked") << "click";
    QTest::newRow("Enter on Dismiss") << "enter";
    QTest::newRow("close box") << "close";
}

void TestFrmConnecting::dismissAndCloseBoxAskToBeDestroyed()
{
    QFETCH(QString, how);
    QSignalSpy destroyRequested(m_dialog.get(), &frmConnecting::destroyRequested);
    // This has to come first for the click and Enter rows, because cmdDismiss is hidden until the
    // dialog is connected.
    m_dialog->Connected();
    auto *dismiss = control<QPushButton>("cmdDismiss");
    if (how == u"click") {
        QTest::mouseClick(dismiss, Qt::LeftButton);
    } else if (how == u"enter") {
        dismiss->setFocus();
        QTest::keyClick(dismiss, Qt::Key_Return);
    } else {
        QVERIFY(m_dialog->close());
    }
    QCOMPARE(destroyRequested.size(), 1);
}

QTEST_MAIN(TestFrmConnecting)
#include "TestFrmConnecting.moc"

#include "messages/Module1.h"
#include "messages/RollLog.h"
#include "messages/ThrottledDisplay.h"
#include "support/FakeRollPanel.h"

#include <QTest>
#include <QTimer>

#include <memory>

using namespace std::chrono_literals;

// The hold in front of the window: received text reaches the display behind once a frame, and
// nothing written since is ever overtaken by it.
class TestThrottledDisplay : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void receivedTextWaitsForTheFrame();
    void writeOfOurOwnShowsWhatIsHeldFirst_data();
    void writeOfOurOwnShowsWhatIsHeldFirst();
    void holdsNoMoreThanTheLogKeeps();
    void frameComesAtMostOnceEveryFrameMs_data();
    void frameComesAtMostOnceEveryFrameMs();

private:
    // Die type, result, "Last Roll", "Last Comment", and the log with the selected row.
    [[nodiscard]] QStringList shown() const;
    [[nodiscard]] QTimer *frame() const;

    FakeRollPanel m_panel;
    std::unique_ptr<ThrottledDisplay> m_display;
    std::chrono::steady_clock::time_point m_now;
};

namespace {

enum class OwnWrite { DieType, Result, LastRoll, LastComment, LogEntry };

} // namespace

Q_DECLARE_METATYPE(OwnWrite)

void TestThrottledDisplay::init()
{
    m_panel = FakeRollPanel();
    m_display = std::make_unique<ThrottledDisplay>(m_panel);
    m_now = {};
    m_display->setClock([this] { return m_now; });
}

QStringList TestThrottledDisplay::shown() const
{
    return {m_panel.dieTypeCaption, m_panel.result,         m_panel.lastRoll,
            m_panel.lastComment,    m_panel.log.join(u'|'), QString::number(m_panel.selected)};
}

QTimer *TestThrottledDisplay::frame() const
{
    return m_display->findChild<QTimer *>(QStringLiteral("frame"));
}

// Two texts in one pass reach the display behind together, on the frame's own timer, as the
// last readable line left them.
void TestThrottledDisplay::receivedTextWaitsForTheFrame()
{
    ShowReceivedText(QStringLiteral("Ann Rolled 2d6 for a 7~Bob Rolled 1d20 for a 12 : hi~"),
                     *m_display);
    ShowReceivedText(QStringLiteral("Cy Rolled 3d6 for a 11~"), *m_display);
    QCOMPARE(shown(), QStringList({{}, {}, {}, {}, {}, "-1"}));

    QTRY_COMPARE(m_panel.log.size(), 3);
    const QString log = QStringLiteral(
            "Ann Rolled 2d6 for a 7|Bob Rolled 1d20 for a 12 : hi|Cy Rolled 3d6 for a 11");
    QCOMPARE(shown(), QStringList({" 3d6 ", "11", "Cy Rolled 3d6 for a 11", {}, log, "2"}));
    QCOMPARE(m_panel.logBatches, 1);
}

void TestThrottledDisplay::writeOfOurOwnShowsWhatIsHeldFirst_data()
{
    QTest::addColumn<OwnWrite>("write");
    // The place in shown() of what the write changes.
    QTest::addColumn<int>("field");
    QTest::newRow("die type") << OwnWrite::DieType << 0;
    QTest::newRow("result") << OwnWrite::Result << 1;
    QTest::newRow("last roll") << OwnWrite::LastRoll << 2;
    QTest::newRow("last comment") << OwnWrite::LastComment << 3;
    QTest::newRow("log entry") << OwnWrite::LogEntry << 4;
}

// What the copy writes itself lands at once, after the received text held before it; the
// frame that comes later has nothing older left to put over it.
void TestThrottledDisplay::writeOfOurOwnShowsWhatIsHeldFirst()
{
    QFETCH(OwnWrite, write);
    QFETCH(int, field);
    const QString line = QStringLiteral("Ann Rolled 2d6 for a 7 : hi");
    ShowReceivedText(line + u'~', *m_display);
    QVERIFY(m_panel.log.isEmpty());

    const QString mine = QStringLiteral("mine");
    switch (write) {
    case OwnWrite::DieType:
        m_display->setDieTypeCaption(mine);
        break;
    case OwnWrite::Result:
        m_display->setResultCaption(mine);
        break;
    case OwnWrite::LastRoll:
        m_display->setLastRoll(mine);
        break;
    case OwnWrite::LastComment:
        m_display->setLastComment(mine);
        break;
    case OwnWrite::LogEntry:
        m_display->appendLog(mine, LogSelection::Keep);
        break;
    }
    QStringList expected = {" 2d6 ", " 7 ", "Ann Rolled 2d6 for a 7 ", "hi", line, "0"};
    expected[field] = write == OwnWrite::LogEntry ? line + u'|' + mine : mine;
    QCOMPARE(shown(), expected);
    QVERIFY(!frame()->isActive());
    m_display->flush();
    QCOMPARE(shown(), expected);
}

// A flood held for a frame keeps only what the log would keep of it, the newest entries.
void TestThrottledDisplay::holdsNoMoreThanTheLogKeeps()
{
    const auto line = [](int n) { return QStringLiteral("Pat Rolled 1d20 for a 1 : %1").arg(n); };
    QString first;
    for (int n = 0; n < RollLog::MaxEntries; ++n)
        first += line(n) + u'~';
    ShowReceivedText(first, *m_display);
    ShowReceivedText(line(RollLog::MaxEntries) + u'~' + line(RollLog::MaxEntries + 1) + u'~',
                     *m_display);

    m_display->flush();
    QCOMPARE(m_panel.log.size(), RollLog::MaxEntries);
    QCOMPARE(m_panel.log.first(), line(2));
    QCOMPARE(m_panel.log.last(), line(RollLog::MaxEntries + 1));
    QCOMPARE(m_panel.selected, RollLog::MaxEntries - 1);
}

void TestThrottledDisplay::frameComesAtMostOnceEveryFrameMs_data()
{
    QTest::addColumn<int>("sinceShownMs");
    QTest::addColumn<int>("waitMs");
    // -1: nothing has been shown yet.
    QTest::newRow("first text") << -1 << 0;
    QTest::newRow("just after a frame") << 0 << 50;
    QTest::newRow("within a frame") << 20 << 30;
    QTest::newRow("a frame later") << 50 << 0;
    QTest::newRow("long after") << 5000 << 0;
}

// The frame is due a whole frame after the last one; text that comes while it is due joins it
// and does not put it off.
void TestThrottledDisplay::frameComesAtMostOnceEveryFrameMs()
{
    QFETCH(int, sinceShownMs);
    QFETCH(int, waitMs);
    if (sinceShownMs >= 0) {
        m_display->flush();
        m_now += std::chrono::milliseconds(sinceShownMs);
    }
    ShowReceivedText(QStringLiteral("Ann Rolled 2d6 for a 7~"), *m_display);
    QTimer *due = frame();
    QVERIFY(due && due->isActive());
    QCOMPARE(due->interval(), waitMs);

    m_now += 10ms;
    ShowReceivedText(QStringLiteral("Bob Rolled 2d6 for a 5~"), *m_display);
    QVERIFY(due->isActive());
    QCOMPARE(due->interval(), waitMs);
    QVERIFY(m_panel.log.isEmpty());
}

QTEST_GUILESS_MAIN(TestThrottledDisplay)
#include "TestThrottledDisplay.moc"

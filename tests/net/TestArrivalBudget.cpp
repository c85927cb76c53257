#include "net/socket/ArrivalBudget.h"

#include <QCoreApplication>
#include <QTest>

#include <memory>

// The budget on its own: its clock and its passes are the test's, and posted arrivals are
// delivered by hand, so nothing depends on how fast the machine is.
class TestArrivalBudget : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void loneArrivalOnAQuietTableRunsAtOnce();
    void busyPassSendsOnceItsLastArrivalHasRun();
    void busyPassPostsOneEventForItsArrivals();
    void arrivalsGoOnWhileOneWaitsInALoop();
    void spentBudgetPutsTheRestOffInOrder();
    void eventLoopTakesThePutOffUp();
    void sendsTakeTheirTimeOffTheBudget_data();
    void sendsTakeTheirTimeOffTheBudget();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // An arrival that logs its name and takes the given time, while those named behind it come.
    void arrive(const QString &name, qint64 takesNs = 0, const QStringList &behind = {});
    // Runs the arrivals posted so far, without starting a pass of the event loop.
    void runPosted() { QCoreApplication::sendPostedEvents(m_budget.get(), QEvent::MetaCall); }

    std::unique_ptr<ArrivalBudget> m_budget;
    qint64 m_now = 0;
    // Arrivals by name as they run, and "sends" for every sendsDue.
    QStringList m_log;
    // Posted calls the budget has received.
    int m_metaCalls = 0;
};

void TestArrivalBudget::init()
{
    m_budget = std::make_unique<ArrivalBudget>();
    m_now = 1'000'000'000;
    m_budget->setClock([this] { return m_now; });
    m_log.clear();
    m_metaCalls = 0;
    m_budget->installEventFilter(this);
    connect(m_budget.get(), &ArrivalBudget::sendsDue, this, [this] { m_log.append("sends"); });
}

bool TestArrivalBudget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_budget.get() && event->type() == QEvent::MetaCall)
        ++m_metaCalls;
    return false;
}

void TestArrivalBudget::arrive(const QString &name, qint64 takesNs, const QStringList &behind)
{
    m_budget->arrive([this, name, takesNs, behind] {
        m_log.append(name);
        m_now += takesNs;
        for (const QString &next : behind)
            arrive(next);
    });
}

void TestArrivalBudget::loneArrivalOnAQuietTableRunsAtOnce()
{
    arrive("ann");
    QCOMPARE(m_log, QStringList({"ann", "sends"}));

    // A second in the same pass waits for its turn.
    arrive("bob");
    QCOMPARE(m_log, QStringList({"ann", "sends"}));
    QCOMPARE(m_budget->queued(), 1);
    runPosted();
    QCOMPARE(m_log, QStringList({"ann", "sends", "bob", "sends"}));

    // After a pass of two, the table is not quiet yet: the next waits too.
    m_budget->startPass();
    arrive("cat");
    QCOMPARE(m_log.size(), 4);
    runPosted();
    QCOMPARE(m_log.mid(4), QStringList({"cat", "sends"}));

    // After a pass of one it is.
    m_budget->startPass();
    arrive("dee");
    QCOMPARE(m_log.mid(6), QStringList({"dee", "sends"}));
    QCOMPARE(m_budget->queued(), 0);
}

void TestArrivalBudget::busyPassSendsOnceItsLastArrivalHasRun()
{
    // Two arrive while the first runs, as on a busy table.
    arrive("ann", 0, {"bob", "cat"});
    QCOMPARE(m_log, QStringList{"ann"});
    QCOMPARE(m_budget->queued(), 2);
    runPosted();
    QCOMPARE(m_log, QStringList({"ann", "bob", "cat", "sends"}));
    QCOMPARE(m_budget->queued(), 0);
}

// Each posted event wakes the event loop's thread once more; a busy pass needs one for all.
void TestArrivalBudget::busyPassPostsOneEventForItsArrivals()
{
    arrive("ann", 0, {"bob", "cat", "dee"});
    runPosted();
    QCOMPARE(m_log, QStringList({"ann", "bob", "cat", "dee", "sends"}));
    QCOMPARE(m_metaCalls, 1);
}

// As behind a message box: the loop an arrival waits in takes up the arrivals behind it.
void TestArrivalBudget::arrivalsGoOnWhileOneWaitsInALoop()
{
    m_budget->arrive([this] {
        m_log.append("ann");
        m_budget->arrive([this] {
            m_log.append("bob");
            QTRY_VERIFY(m_log.contains("cat"));
            m_log.append("bob done");
        });
        arrive("cat");
    });
    runPosted();
    QCOMPARE(m_log, QStringList({"ann", "bob", "cat", "bob done", "sends"}));
    QCOMPARE(m_budget->queued(), 0);
}

void TestArrivalBudget::spentBudgetPutsTheRestOffInOrder()
{
    arrive("ann", ArrivalBudget::BudgetNs + 1, {"bob", "cat"});
    runPosted();
    // What the pass sent goes out; the rest waits, still counted.
    QCOMPARE(m_log.first(), QStringLiteral("ann"));
    QVERIFY(!m_log.contains("bob") && !m_log.contains("cat"));
    QCOMPARE(m_log.last(), QStringLiteral("sends"));
    QCOMPARE(m_budget->queued(), 2);

    // Within the same pass, their turn puts them off again.
    m_budget->takePutOff();
    QVERIFY(!m_log.contains("bob"));

    // In the next pass they go first, before one that comes meanwhile.
    m_log.clear();
    m_budget->startPass();
    arrive("dee");
    runPosted();
    QVERIFY(!m_log.contains("dee"));
    m_log.clear();
    m_budget->takePutOff();
    QCOMPARE(m_log, QStringList({"bob", "cat", "dee", "sends"}));
    QCOMPARE(m_budget->queued(), 0);
}

// In the program nobody calls startPass() or takePutOff(): the event loop's waking starts a pass
// and a timer of the budget's takes the put-off arrivals up in it.
void TestArrivalBudget::eventLoopTakesThePutOffUp()
{
    arrive("ann", ArrivalBudget::BudgetNs + 1, {"bob"});
    runPosted();
    QVERIFY(!m_log.contains("bob"));
    QTRY_VERIFY(m_log.contains("bob"));
    QCOMPARE(m_log.last(), QStringLiteral("sends"));
    QCOMPARE(m_budget->queued(), 0);
}

void TestArrivalBudget::sendsTakeTheirTimeOffTheBudget_data()
{
    QTest::addColumn<qint64>("sendsNs");
    QTest::addColumn<QStringList>("ran");
    const qint64 ms = 1'000'000;
    const QStringList everyone{"ann", "bob", "cat", "dee"};
    QTest::newRow("sends cost nothing") << qint64(0) << everyone;
    QTest::newRow("sends within the rest of the budget") << 4 * ms << everyone;
    QTest::newRow("sends take half the budget") << 8 * ms << QStringList{"ann", "bob", "cat"};
    // However long they took, the pass still takes one arrival up.
    QTest::newRow("sends take more than the budget")
            << 2 * ArrivalBudget::BudgetNs << QStringList{"ann"};
}

// A pass of arrivals whose sends took a while: the next pass leaves room for as long again.
void TestArrivalBudget::sendsTakeTheirTimeOffTheBudget()
{
    QFETCH(qint64, sendsNs);
    QFETCH(QStringList, ran);
    const qint64 ms = 1'000'000;
    connect(m_budget.get(), &ArrivalBudget::sendsDue, this, [this, sendsNs] { m_now += sendsNs; });
    arrive("first");
    QCOMPARE(m_log, QStringList({"first", "sends"}));

    m_log.clear();
    m_budget->startPass();
    // Four arrivals of 4 ms each come at once: without the sends, all fit in the budget.
    m_budget->arrive([this, ms] {
        m_log.append("ann");
        m_now += 4 * ms;
        for (const char *name : {"bob", "cat", "dee"})
            arrive(name, 4 * ms);
    });
    runPosted();
    QStringList shown = m_log;
    shown.removeAll("sends");
    QCOMPARE(shown, ran);
}

QTEST_GUILESS_MAIN(TestArrivalBudget)
#include "TestArrivalBudget.moc"

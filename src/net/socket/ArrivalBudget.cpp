#include "net/socket/ArrivalBudget.h"

#include <QAbstractEventDispatcher>

#include <chrono>

namespace {

qint64 steadyNanoseconds()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
}

} // namespace

ArrivalBudget::ArrivalBudget(QObject *parent)
    : QObject(parent)
    , m_clock(&steadyNanoseconds)
{
    m_putOffTimer.setSingleShot(true);
    m_putOffTimer.setInterval(0);
    connect(&m_putOffTimer, &QTimer::timeout, this, &ArrivalBudget::takePutOff);
}

void ArrivalBudget::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

void ArrivalBudget::arrive(Arrival arrival)
{
    ++m_queued;
    watchPasses();
    const int earlierInPass = m_readyInPass++;
    // A lone line on a quiet table is taken at once, which spares it a turn of the event loop;
    // under load arrivals are posted, so the lines of a pass reach each player in one send.
    if (m_queued == 1 && m_putOff.isEmpty() && earlierInPass == 0 && m_readyInLastPass <= 1) {
        run(arrival, Turn::New);
        return;
    }
    m_posted.append(std::move(arrival));
    postTurns();
}

void ArrivalBudget::postTurns()
{
    // One event for all the arrivals of a pass: each posted event costs the loop a wake-up.
    if (m_turnsPosted || m_posted.isEmpty())
        return;
    m_turnsPosted = true;
    QMetaObject::invokeMethod(this, &ArrivalBudget::takeTurns, Qt::QueuedConnection);
}

void ArrivalBudget::takeTurns()
{
    m_turnsPosted = false;
    // One at a time off the front: an arrival that waits in a loop of its own leaves the rest
    // to that loop, which posts them again when it runs (watchPasses).
    while (!m_posted.isEmpty()) {
        const Arrival arrival = m_posted.takeFirst();
        run(arrival, Turn::New);
    }
}

void ArrivalBudget::run(const Arrival &arrival, Turn turn)
{
    if (!m_passStarted) {
        m_passStarted = true;
        m_passStart = m_clock();
        watchPasses();
    }
    // Put-off arrivals go first, in order, so a player once put off is not put off for good.
    const bool behindOthers = turn == Turn::New && !m_putOff.isEmpty();
    // At a crowded table sending what the arrivals relayed takes as long as the arrivals
    // themselves (a system call for every player), and the window waits for both.
    const bool spent = m_ranInPass > 0 && m_clock() - m_passStart + m_sendsNs > BudgetNs;
    if (behindOthers || spent) {
        // What this pass relayed goes out now; the rest comes after the loop has seen to input.
        dueSends();
        m_putOff.append(arrival);
        m_putOffTimer.start();
        return;
    }
    ++m_ranInPass;
    arrival();
    // The last arrival queued sends what the arrivals made: a relay's lines go out before any
    // other work of the pass, a window's layout or painting, can run.
    if (--m_queued == 0)
        dueSends();
}

void ArrivalBudget::dueSends()
{
    const qint64 start = m_clock();
    emit sendsDue();
    m_sendsNs = m_clock() - start;
}

void ArrivalBudget::startPass()
{
    m_passStarted = false;
    m_ranInPass = 0;
    m_readyInLastPass = std::exchange(m_readyInPass, 0);
    postTurns();
}

void ArrivalBudget::takePutOff()
{
    const QList<Arrival> putOff = std::exchange(m_putOff, {});
    for (const Arrival &arrival : putOff)
        run(arrival, Turn::PutOff);
}

// Connected once the loop that runs the arrivals is known: the budget may be made before it.
void ArrivalBudget::watchPasses()
{
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    if (m_watched == dispatcher)
        return;
    m_watched = dispatcher;
    connect(dispatcher, &QAbstractEventDispatcher::awake, this, &ArrivalBudget::startPass);
    // A loop that starts inside an arrival takes up those still to run, whether it wakes first
    // or waits first.
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &ArrivalBudget::postTurns);
}

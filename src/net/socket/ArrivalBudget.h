#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

class QAbstractEventDispatcher;

/**
 * How long one pass of the event loop may spend on the arrivals of one copy's connections. An
 * arrival that comes once the pass has spent its budget is put off, in order, to a later pass,
 * so the window goes on answering its user while a crowd of players sends.
 *
 * A lone arrival on a quiet table (none queued, none put off, none earlier in this pass and at
 * most one in the last) runs at once, inside arrive(); any other is posted and runs later in the
 * pass. When the last queued arrival has run, or the budget is spent, sendsDue() says that what
 * the arrivals sent may go out: a relay's lines leave before the window's own work of the pass.
 * Those sends are part of the pass as well, so what the last of them took comes off the budget
 * of the arrivals; the first arrival of a pass runs whatever they took.
 *
 * The event loop's waking starts a pass, and a timer takes the put-off arrivals up; a test may
 * call startPass() and takePutOff() itself and set the clock.
 */
class ArrivalBudget : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 BudgetNs = 16'000'000;

    // What an arrival does when its turn comes; it checks itself that its connection is still
    // there.
    using Arrival = std::function<void()>;
    // Nanoseconds since any fixed moment.
    using Clock = std::function<qint64()>;

    explicit ArrivalBudget(QObject *parent = nullptr);

    // A connection has become readable.
    void arrive(Arrival arrival);
    // Arrivals that came and have not run yet, the running and the put-off ones included.
    [[nodiscard]] int queued() const { return m_queued; }

    void setClock(Clock clock);
    // The event loop woke: a new pass begins, with its budget whole.
    void startPass();
    // The put-off arrivals' turn, in the order they came.
    void takePutOff();

signals:
    void sendsDue();

private:
    enum class Turn { New, PutOff };
    void run(const Arrival &arrival, Turn turn);
    void postTurns();
    void takeTurns();
    void dueSends();
    void watchPasses();

    Clock m_clock;
    QPointer<QAbstractEventDispatcher> m_watched;
    QList<Arrival> m_putOff;
    // Arrivals of this pass waiting for their turn, and whether an event will take them up.
    QList<Arrival> m_posted;
    bool m_turnsPosted = false;
    // A timer, not a posted event: posted events run in the pass that posts them.
    QTimer m_putOffTimer;
    qint64 m_passStart = 0;
    bool m_passStarted = false;
    int m_queued = 0;
    int m_readyInPass = 0;
    int m_readyInLastPass = 0;
    int m_ranInPass = 0;
    // How long the handlers of the last sendsDue took.
    qint64 m_sendsNs = 0;
};

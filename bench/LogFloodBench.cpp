// Floods the main window of a host with roll lines from loopback players and measures how the
// window keeps up: the lines its log takes per second and the worst lateness of a probe timer
// posted every 10 ms. The reference beside it is the same probe over the same window with no
// flood, measured first in the same run.
// Run under a display (Xvfb is fine) or with QT_QPA_PLATFORM=offscreen:
//   bench/aleacast_log_flood_bench [lines-per-second [seconds [players]]]

#include "BenchSupport.h"
#include "Loopback.h"
#include "app/AppState.h"
#include "dice/Pcg32Random.h"
#include "net/TCPServForm.h"
#include "net/session/HostSession.h"
#include "net/socket/OpenFileLimit.h"
#include "net/socket/SocketContext.h"
#include "net/socket/SocketControl.h"
#include "ui/AleacastMain.h"
#include "ui/Fonts.h"
#include "ui/core/SystemServices.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Players on plain sockets in a thread of their own, so the window's thread does only the
// host's work. Each sends its share of the rate in 1 ms ticks and reads whatever comes back.
class Flood
{
public:
    Flood(quint16 port, int players, int linesPerSecond)
        : m_port(port)
        , m_players(players)
        , m_rate(linesPerSecond)
    {
    }

    bool connectPlayers()
    {
        for (int p = 0; p < m_players; ++p) {
            const int fd = startLoopbackConnect(m_port);
            if (fd < 0 || !awaitConnected(fd, 20000))
                return false;
            m_fds.push_back(fd);
        }
        return true;
    }

    void start(double seconds)
    {
        m_thread = std::thread([this, seconds] { run(seconds); });
    }

    // Ends the players once the host has taken what they sent; they read until then, so
    // none is closed with unread lines (which would reset the connection and lose what the
    // host had not read yet).
    void stop()
    {
        m_stop = true;
        m_thread.join();
        for (int fd : m_fds)
            ::close(fd);
    }

    [[nodiscard]] bool sendingDone() const { return m_sendingDone; }
    [[nodiscard]] long long sent() const { return m_sent; }

private:
    void run(double seconds)
    {
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        std::vector<std::string> pending(m_fds.size());
        std::vector<pollfd> polls(m_fds.size());
        char sink[65536];
        long long due = 0;
        while (!m_stop) {
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            if (elapsed >= seconds && !m_sendingDone) {
                // What is still unsent is not counted: the count is of lines handed to the host.
                m_sent = due;
                for (std::string &rest : pending)
                    m_sent -= std::count(rest.begin(), rest.end(), '~');
                pending.assign(pending.size(), {});
                m_sendingDone = true;
            }
            for (; !m_sendingDone && due < static_cast<long long>(elapsed * m_rate); ++due) {
                const auto player = std::size_t(due % m_players);
                appendPlayerLine(pending[player], player, due, "line");
            }
            for (std::size_t p = 0; p < m_fds.size(); ++p) {
                while (::read(m_fds[p], sink, sizeof sink) > 0) { }
                if (pending[p].empty())
                    continue;
                const ssize_t n =
                        ::send(m_fds[p], pending[p].data(), pending[p].size(), MSG_NOSIGNAL);
                if (n > 0)
                    pending[p].erase(0, std::size_t(n));
            }
            for (std::size_t p = 0; p < m_fds.size(); ++p)
                polls[p] = {m_fds[p], POLLIN, 0};
            ::poll(polls.data(), polls.size(), 1);
        }
    }

    quint16 m_port;
    int m_players;
    int m_rate;
    std::vector<int> m_fds;
    std::thread m_thread;
    std::atomic<long long> m_sent = 0;
    std::atomic<bool> m_sendingDone = false;
    std::atomic<bool> m_stop = false;
};

// Posts itself every 10 ms and keeps the worst lateness seen.
class Probe
{
public:
    Probe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 late = m_clock.nsecsElapsed() - 10'000'000;
            m_worst = qMax(m_worst, late);
            m_clock.restart();
        });
    }

    void start()
    {
        m_worst = 0;
        m_clock.start();
        m_timer.start();
    }

    double stop()
    {
        m_timer.stop();
        return double(m_worst) / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_worst = 0;
};

void runFor(double seconds)
{
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    raiseOpenFileLimit();
    QApplication app(argc, argv);
    installFontSubstitutions();
    const QStringList args = QCoreApplication::arguments();
    const int rate = args.size() > 1 ? args.at(1).toInt() : 50000;
    const double seconds = args.size() > 2 ? args.at(2).toDouble() : 10;
    const int players = args.size() > 3 ? args.at(3).toInt() : 10;

    AppState state;
    Pcg32Random random;
    PrintedMessages messages;
    DesktopServices services;
    SocketContext socketContext;
    AleacastMain window(state, random, messages, services, socketContext);
    window.servForm().session().setListenPort(0);
    window.show();
    window.findChild<QAction *>(QStringLiteral("mnuServerMode"))->trigger();
    const auto port = quint16(window.servForm().session().socket(0).LocalPort());

    Probe probe;
    probe.start();
    runFor(2);
    const double idleWorst = probe.stop();

    Flood flood(port, players, rate);
    if (!flood.connectPlayers()) {
        std::fprintf(stderr, "cannot connect the players to port %u\n", port);
        return 1;
    }
    long long shown = 0;
    QObject::connect(
            &window.log(), &RollLog::rowsInserted,
            [&shown](const QModelIndex &, int first, int last) { shown += last - first + 1; });
    QElapsedTimer clock;
    clock.start();
    probe.start();
    flood.start(seconds);
    runFor(seconds);
    while (!flood.sendingDone())
        runFor(0.01);
    // Let the host take what is still in flight, then stop the probe and the players.
    const long long goal = flood.sent();
    while (shown < goal && clock.elapsed() < qint64(seconds * 1000) + 5000)
        runFor(0.05);
    const double floodWorst = probe.stop();
    flood.stop();
    const double taken = double(clock.nsecsElapsed()) / 1e9;

    const QString lastRoll = window.findChild<QLineEdit *>(QStringLiteral("txtLastRoll"))->text();
    const int rows = window.log().rowCount();
    const bool bounded = rows == qMin<long long>(shown, RollLog::MaxEntries);
    std::printf("offered %d lines/s from %d players for %.1f s\n", rate, players, seconds);
    std::printf("lines sent %lld, shown %lld (%.0f lines/s), log rows %d, last roll \"%s\"\n", goal,
                shown, double(shown) / taken, rows, qPrintable(lastRoll));
    std::printf("probe worst lateness: %.1f ms under the flood, %.1f ms idle (reference)\n",
                floodWorst, idleWorst);
    std::printf("RESULT rate=%d shown_per_s=%.0f lost=%lld worst_ms=%.1f idle_worst_ms=%.1f\n",
                rate, double(shown) / taken, goal - shown, floodWorst, idleWorst);
    return shown == goal && bounded ? 0 : 1;
}

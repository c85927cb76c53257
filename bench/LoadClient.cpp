// A loopback load client for a host table: it connects N players to 127.0.0.1:PORT, and with
// --web-players M browser players to the host's web port beside them, measures the fan-out
// latency of single lines and the relay rate under a sustained load, checks every line copy for
// loss, duplication, reordering and corruption, and prints one RESULT line for each kind of
// sender. A line from either kind must reach every other player of both kinds.
// Run: aleacast_load_client -p PORT -n PLAYERS [-W BROWSERS --web-port PORT] [-s SAMPLES] ...
// (-h lists every option). Exits 0 when every line arrived whole, once and in order.

#include "LoadTable.h"
#include "Loopback.h"
#include "ProcessProbe.h"
#include "WebLoadWorker.h"
#include "net/socket/OpenFileLimit.h"
#include "net/socket/SocketControl.h"
#include "net/web/WebPlayer.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Status 0 is the answer to -h and goes to stdout; any other status goes to stderr. It never
// returns, so callers need no return of their own after it.
[[noreturn]] void usage(int status)
{
    std::fprintf(status == 0 ? stdout : stderr,
                 "usage: aleacast_load_client [options]\n"
                 "  -p, --port PORT        host port on 127.0.0.1 (default 1812)\n"
                 "  -n, --players N        TCP players to connect, 2..2000 (default 10)\n"
                 "  -W, --web-players M    browser players to connect, 0..2000 (default 0)\n"
                 "      --web-port PORT    the host's web port on 127.0.0.1, for browser players\n"
                 "  -s, --samples K        fan-out samples, 0 to skip (default 200)\n"
                 "  -g, --gap MS           pause between samples (default 5)\n"
                 "      --sample-timeout S give up on one sample after S s (default 2)\n"
                 "  -d, --duration S       load phase, 0 to skip (default 5)\n"
                 "  -w, --window W         lines a sender may have undelivered (default 8)\n"
                 "  -r, --rate R           load lines a second each TCP sender sends at most,\n"
                 "                         0 for as many as its window allows (default 0)\n"
                 "      --web-rate R       the same for each browser sender, 1..19: the host\n"
                 "                         closes a page past 20 messages a second (default 19)\n"
                 "  -T, --threads T        worker threads for TCP players, 1..16 (default 2)\n"
                 "      --web-threads T    worker threads for browser players, 1..16 (default 2)\n"
                 "      --drain S          wait at most S s for lines in flight (default 5)\n"
                 "  -L, --time-limit S     hard limit for the whole run (default 120)\n"
                 "      --server-pid PID   report that process's CPU share during the load\n"
                 "      --label TEXT       name of the server, echoed in the RESULT line\n");
    std::exit(status);
}

// Starts from the defaults and overwrites one field for each option given. A wrong option ends the
// process with status 2, so the caller gets only values inside the ranges below.
LoadOptions parseOptions(int argc, char **argv)
{
    // One row for each integer option: its spellings, the field it fills through a pointer to
    // member, and the inclusive range accepted. A new integer option needs only a row here and a
    // line in usage().
    struct IntFlag
    {
        // An empty short name marks an option that has only the long spelling.
        std::string_view shortName, longName;
        int LoadOptions::*field;
        int min, max;
    };
    static constexpr IntFlag intFlags[] = {
            {"-p", "--port", &LoadOptions::port, 1, 65535},
            {"-n", "--players", &LoadOptions::players, 2, 2000},
            {"-W", "--web-players", &LoadOptions::webPlayers, 0, 2000},
            {"", "--web-port", &LoadOptions::webPort, 1, 65535},
            {"-s", "--samples", &LoadOptions::samples, 0, 1'000'000},
            {"-g", "--gap", &LoadOptions::gapMs, 0, 10'000},
            {"", "--sample-timeout", &LoadOptions::sampleTimeoutS, 1, 60},
            {"-d", "--duration", &LoadOptions::seconds, 0, 3600},
            {"-w", "--window", &LoadOptions::window, 1, 4096},
            {"-r", "--rate", &LoadOptions::rate, 0, 1'000'000},
            {"", "--web-rate", &LoadOptions::webRate, 1, WebPlayer::FloodRate - 1},
            {"-T", "--threads", &LoadOptions::threads, 1, 16},
            {"", "--web-threads", &LoadOptions::webThreads, 1, 16},
            {"", "--drain", &LoadOptions::drainS, 0, 600},
            {"-L", "--time-limit", &LoadOptions::timeLimitS, 1, 86'400},
            {"", "--server-pid", &LoadOptions::serverPid, 1, 1 << 30},
    };
    LoadOptions options;
    // The default is the same bound the table sets as the maximum, one below the host's flood
    // rate.
    options.webRate = WebPlayer::FloodRate - 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help")
            usage(0);
        // Apart from the help flags every option takes a value, so a lone last argument is an
        // error.
        if (i + 1 >= argc)
            usage(2);
        // This steps onto the value, and the loop's own increment then moves to the next option:
        // for "-n 50", i ends on "50". The error message below therefore finds the option's name
        // at i - 1.
        const char *value = argv[++i];
        if (arg == "--label") {
            options.label = value;
            continue;
        }
        // Without the test for an empty short name, an empty argument would match the first row
        // that has only a long name.
        const auto flag = std::find_if(std::begin(intFlags), std::end(intFlags), [&](auto &f) {
            return arg == f.longName || (!f.shortName.empty() && arg == f.shortName);
        });
        char *end = nullptr;
        const long number = std::strtol(value, &end, 10);
        // The missing row is tested first, because the range tests dereference flag. "12x" fails
        // since parsing stops at the x, and a number too big for long is clamped by strtol and
        // then fails the maximum. What passes fits an int.
        if (flag == std::end(intFlags) || *end != '\0' || number < flag->min
            || number > flag->max) {
            std::fprintf(stderr, "aleacast_load_client: bad option %s %s\n", argv[i - 1], value);
            usage(2);
        }
        options.*(flag->field) = int(number);
    }
    // The table accepts no port below 1, so 0 here means that the option was not given.
    if (options.webPlayers > 0 && options.webPort == 0) {
        std::fprintf(stderr, "aleacast_load_client: browser players need --web-port\n");
        usage(2);
    }
    return options;
}

// Reports errno, so it must be called straight after the call that failed, before anything else
// can overwrite it.
[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "aleacast_load_client: %s: %s\n", what, std::strerror(errno));
    std::exit(3);
}

// TCP players on epoll: each worker thread reads and writes its own players' sockets.
class TcpWorker : public LoadWorker
{
public:
    TcpWorker(LoadTable &table, std::size_t id)
        : LoadWorker(table, id)
    {
        // One epoll set for each worker holds its players' sockets and one eventfd, through which
        // other threads can cut its wait short.
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
        m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (m_epoll < 0 || m_wake < 0)
            fail("epoll");
        epoll_event event{};
        event.events = EPOLLIN;
        // Sockets carry their player index as the key, so the wake descriptor takes the one value
        // no index reaches.
        event.data.u64 = UINT64_MAX;
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &event);
    }

    // Call it only before start(): m_connections has no lock, and push_back may move the entries
    // the worker thread would be using.
    void adoptConnection(std::size_t index, int fd)
    {
        adopt(index);
        // connection() finds this entry by the player's `local`, so entries must be appended in
        // the same order as the players are adopted.
        m_connections.push_back({fd, {}, {}, 0, false});
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = index;
        if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0)
            fail("epoll_ctl");
    }

    void start() override
    {
        // The ledger is opened on the caller's thread before the worker exists, so the worker
        // never runs without it.
        openLedger();
        m_thread = std::thread(&TcpWorker::run, this);
    }
    // Returns only once run() has seen the Stop phase, so the phase must be stored before this is
    // called.
    void join() override { m_thread.join(); }

    // From the worker's own thread the flag is enough: it looks at it before it waits again.
    void poke(bool fromOwnThread = false) override
    {
        // Only the poke that turns the flag from false to true writes to the eventfd. Later ones
        // cost no system call until run() clears the flag, just before it calls sendLoad().
        if (!m_wakePending.exchange(true) && !fromOwnThread) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(m_wake, &one, sizeof one);
        }
    }

    // No load is running, so the sender's worker has nothing of its own queued on the socket.
    void sendSample(std::size_t sender, std::uint64_t id) override
    {
        // This runs on the caller's thread and writes straight to the socket, past
        // Connection::out. The time stamp is taken just before the send, so that the latency holds
        // little besides the trip itself. A partial send counts as a failure, since the rest of
        // the line would be missing from the stream.
        std::string text;
        appendLoadLine(text,
                       {LoadLineKind::Sample, std::uint32_t(sender), id, std::uint64_t(nowNs())});
        if (::send(connection(sender).fd, text.data(), text.size(), MSG_NOSIGNAL)
            != ssize_t(text.size()))
            fail("send sample");
    }

private:
    // `in` holds received bytes until takeLines() has dealt with them; `out` holds queued lines,
    // of which the bytes before outPos are already sent.
    struct Connection
    {
        int fd = -1;
        std::string in;
        std::string out;
        std::size_t outPos = 0;
        // Mirrors whether EPOLLOUT is registered for the socket, so that flush() calls epoll_ctl
        // only on a change.
        bool wantsOut = false;
    };

    // Takes the index in the whole table, but is valid only for players this worker has adopted:
    // `local` is a position in this worker's own list.
    Connection &connection(std::size_t index)
    {
        return m_connections[m_table.players[index].local];
    }

    // Each pass waits for events, serves the sockets, then sends load if a poke or a due time asks
    // for it. The wait is at most 20 ms, which bounds how long a change to Stop can go unseen.
    void run()
    {
        // One read buffer serves all of this worker's players, since receive() copies what it
        // reads into the player's own string.
        std::vector<char> buffer(1 << 16);
        epoll_event events[256];
        // The time sendLoad() last gave for the next paced line; 0 means that no line is waiting
        // for its time.
        std::int64_t dueNs = 0;
        while (m_table.phase.load() != LoadPhase::Stop) {
            // A paced sender's next line is due before the usual look at the phase.
            const int timeoutMs = dueNs == 0
                    ? 20
                    : int(std::clamp<std::int64_t>((dueNs - nowNs() + NsPerMs - 1) / NsPerMs, 0,
                                                   20));
            // The timeout is rounded up to whole milliseconds: a line due in 3.2 ms gives 4.
            // Rounded down, the last fraction of a millisecond would be spent spinning with a
            // timeout of 0. A time already past clamps to 0.
            const int ready = epoll_wait(m_epoll, events, 256, timeoutMs);
            for (int i = 0; i < ready; ++i) {
                if (events[i].data.u64 == UINT64_MAX) {
                    // Reading resets the eventfd's counter. Left unread, it would stay readable
                    // and end every later wait at once.
                    std::uint64_t count = 0;
                    [[maybe_unused]] const auto got = ::read(m_wake, &count, sizeof count);
                    continue;
                }
                const std::size_t index = events[i].data.u64;
                // Errors and hang-ups go to receive() too, where read() meets the failure and the
                // player is counted as dropped.
                if (events[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP))
                    receive(index, buffer);
                if (events[i].events & EPOLLOUT)
                    flush(index);
            }
            // The phase is tested first, so a poke that comes before the load stays pending
            // instead of being used up. The flag is cleared before sendLoad() runs, so a poke made
            // meanwhile brings another pass.
            if (m_table.phase.load() == LoadPhase::Load
                && (m_wakePending.exchange(false) || (dueNs != 0 && nowNs() >= dueNs)))
                dueNs = sendLoad();
        }
    }

    // Collects all that is waiting on the socket and hands it to takeLines() once, including bytes
    // that came just before a close.
    void receive(std::size_t index, std::vector<char> &buffer)
    {
        Connection &player = connection(index);
        for (;;) {
            const ssize_t got = ::read(player.fd, buffer.data(), buffer.size());
            if (got > 0) {
                player.in.append(buffer.data(), std::size_t(got));
                // A short read emptied the socket; epoll reports what comes next, so asking
                // again now would only cost a system call.
                if (std::size_t(got) < buffer.size())
                    break;
                // A full buffer may have left more behind, so read again.
                continue;
            }
            // errno is looked at only after a negative result; an end of stream returns 0 and
            // leaves an old errno in place. After EINTR epoll reports the socket again, so leaving
            // the loop loses nothing.
            if (got < 0 && (errno == EAGAIN || errno == EINTR))
                break;
            // The host closed this player or the connection failed: it is out of the run.
            m_table.dropped.fetch_add(1);
            // A closed socket stays readable, so without this each wait would report it and count
            // the same player as dropped again.
            epoll_ctl(m_epoll, EPOLL_CTL_DEL, player.fd, nullptr);
            break;
        }
        takeLines(index, player.in);
    }

    // Only appends; the bytes leave in sendQueued(), so several lines can share one send call.
    void queueLoad(std::size_t sender, const LoadLine &line) override
    {
        appendLoadLine(connection(sender).out, line);
    }
    void sendQueued(std::size_t sender) override { flush(sender); }

    // Sends until the queue is empty or the socket is full. In the second case it asks for
    // EPOLLOUT, and run() comes back here when there is room.
    void flush(std::size_t index)
    {
        Connection &player = connection(index);
        while (player.outPos < player.out.size()) {
            const ssize_t put = ::send(player.fd, player.out.data() + player.outPos,
                                       player.out.size() - player.outPos, MSG_NOSIGNAL);
            if (put > 0) {
                // A partial send only moves the position; erasing the front of the string would
                // shift the remaining bytes each time.
                player.outPos += std::size_t(put);
                continue;
            }
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0 && errno != EAGAIN)
                return; // the read side reports the failure
            break;
        }
        const bool pending = player.outPos < player.out.size();
        if (!pending) {
            player.out.clear();
            player.outPos = 0;
        }
        // EPOLLOUT is registered only while bytes are pending. An idle socket is nearly always
        // writable, so leaving it on would keep epoll_wait from sleeping.
        if (pending != player.wantsOut) {
            player.wantsOut = pending;
            epoll_event event{};
            event.events = EPOLLIN | (pending ? EPOLLOUT : 0u);
            event.data.u64 = index;
            epoll_ctl(m_epoll, EPOLL_CTL_MOD, player.fd, &event);
        }
    }

    int m_epoll = -1;
    int m_wake = -1;
    std::atomic<bool> m_wakePending{false};
    std::vector<Connection> m_connections;
    std::thread m_thread;
};

// Blocks until the connection stands or the deadline passes, and ends the process if it fails, so
// the caller always gets a connected descriptor.
int connectPlayer(int port, std::int64_t deadlineNs)
{
    const int fd = startLoopbackConnect(port);
    const auto leftMs = int(std::max<std::int64_t>(0, deadlineNs - nowNs()) / NsPerMs);
    if (fd < 0 || !awaitConnected(fd, leftMs))
        fail("connect");
    return fd;
}

// User plus system time of all threads together, so a share worked out from it can pass 100
// percent.
double ownCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Nearest-rank percentile of sorted values.
double percentileMs(const std::vector<std::int64_t> &sorted, double fraction)
{
    // Marks a kind without samples; the RESULT line then shows -1.000.
    if (sorted.empty())
        return -1;
    // With 10 values, 0.5 gives rank 5 and so index 4, and 0.99 gives 9.9, rounded up to rank 10
    // and index 9. The clamp keeps a fraction of 0 from running below the first value.
    const auto rank = std::size_t(std::ceil(fraction * double(sorted.size())));
    return double(sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1]) / double(NsPerMs);
}

void sleepUntil(std::int64_t ns)
{
    std::this_thread::sleep_for(std::chrono::nanoseconds(std::max<std::int64_t>(0, ns - nowNs())));
}

// While the workers run this is a moving figure, since they are read one after another.
std::uint64_t totalDelivered(const LoadTable &table)
{
    std::uint64_t total = 0;
    for (const auto &worker : table.workers)
        total += worker->delivered();
    return total;
}

const char *kindName(PlayerKind kind)
{
    return kind == PlayerKind::Web ? "web" : "tcp";
}

// What one kind of sender got: its fan-out samples and its load phase.
struct KindFigures
{
    std::vector<std::int64_t> latencies;
    int timeouts = 0;
    double loadS = 0;
    std::uint64_t deliveries = 0;
    // Stays at -1 when no load ran, no server pid was given or its CPU time could not be read.
    double serverCpu = -1;
    double clientCpu = -1;
    // Starts true, so a run without a load phase prints drained=1.
    bool drained = true;
};

// Every sender of `kind` sends as fast as its window and pace allow until the time is up, then
// what is in flight drains.
void runLoad(LoadTable &table, PlayerKind kind, std::int64_t limitNs, KindFigures &figures)
{
    const LoadOptions &options = table.options;
    const double serverBefore = options.serverPid ? cpuSecondsOf(options.serverPid) : -1;
    const double clientBefore = ownCpuSeconds();
    // The baseline keeps samples and the other kind's load out of this kind's deliveries.
    const std::uint64_t before = totalDelivered(table);
    const std::int64_t loadStartNs = nowNs();
    const std::int64_t loadEndNs =
            std::min(limitNs, loadStartNs + std::int64_t(options.seconds) * NsPerS);
    // The kind first: a worker that sees the new end sees the new kind.
    table.loadKind.store(kind);
    table.loadEndNs.store(loadEndNs);
    // For a second kind the phase is Load already, as nothing sets it back between the runs.
    table.phase.store(LoadPhase::Load);
    // The poke is needed, not just quicker: a TCP worker calls sendLoad() only on a poke or at a
    // due time.
    for (const auto &worker : table.workers)
        worker->poke();
    sleepUntil(loadEndNs);
    // Taken before the drain, so that stragglers do not raise the rate. The time is measured
    // rather than taken from the options, since the sleep may overrun or the limit may cut it
    // short.
    figures.deliveries = totalDelivered(table) - before;
    figures.loadS = double(nowNs() - loadStartNs) / double(NsPerS);
    const double serverAfter = options.serverPid ? cpuSecondsOf(options.serverPid) : -1;
    // For example, 2.5 CPU seconds over a load of 5 seconds give 50.
    if (serverBefore >= 0 && serverAfter >= 0)
        figures.serverCpu = 100 * (serverAfter - serverBefore) / figures.loadS;
    figures.clientCpu = 100 * (ownCpuSeconds() - clientBefore) / figures.loadS;

    // Stragglers: wait until every copy of every line sent is in, or the drain time is up.
    std::uint64_t expected = 0;
    // The sent counts are never reset between kinds, so the sum is compared with the whole
    // delivered total and not with the difference from `before`.
    for (const LoadPlayer &player : table.players)
        expected += std::uint64_t(player.sent.load()) * table.receivers();
    const std::int64_t drainEndNs =
            std::min(limitNs, nowNs() + std::int64_t(options.drainS) * NsPerS);
    while (totalDelivered(table) < expected && nowNs() < drainEndNs)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    figures.drained = totalDelivered(table) >= expected;
}

} // namespace

int main(int argc, char **argv)
{
    const LoadOptions options = parseOptions(argc, argv);
    const int everyone = options.players + options.webPlayers;
    // What waits on the host for one TCP receiver is at most every other player's window; past
    // the host's bound it would drop that receiver, and the run would measure the drop.
    std::string widest;
    appendLoadLine(
            widest,
            {LoadLineKind::Load, std::uint32_t(everyone - 1), 99'999'999, std::uint64_t(nowNs())});
    // With 100 players and a window of 8 that is 99 * 8 = 792 lines, times the line's length.
    const auto queued = std::uint64_t(everyone - 1) * std::uint64_t(options.window) * widest.size();
    if (queued > std::uint64_t(SocketControl::MaxSendBacklog)) {
        std::fprintf(stderr,
                     "aleacast_load_client: %d players with a window of %d could queue %llu "
                     "bytes for one player, more than the host's bound of %lld\n",
                     everyone, options.window, static_cast<unsigned long long>(queued),
                     static_cast<long long>(SocketControl::MaxSendBacklog));
        return 2;
    }
    // The browser players' sockets run in Qt's event loops, one a thread.
    QCoreApplication application(argc, argv);
    const std::int64_t startNs = nowNs();
    const std::int64_t limitNs = startNs + std::int64_t(options.timeLimitS) * NsPerS;
    // The backstop for a host that stops answering altogether; every wait below is bounded too.
    std::signal(SIGALRM, [](int) {
        // A signal handler may use only async-signal-safe calls, hence write and _exit in place of
        // printf and exit.
        static constexpr char message[] = "aleacast_load_client: time limit reached\n";
        [[maybe_unused]] const auto written = ::write(2, message, sizeof message - 1);
        _exit(3);
    });
    // Five seconds past the limit, so the bounded waits can run out first and the RESULT lines
    // still get printed.
    alarm(unsigned(options.timeLimitS) + 5);
    // Must come before the players connect, since each one takes a descriptor of its own.
    raiseOpenFileLimit();

    std::int64_t latestLine = 0;
    if (options.webPlayers > 0) {
        latestLine = latestWebLine(options.webPort, 5000);
        if (latestLine < 0) {
            std::fprintf(stderr, "aleacast_load_client: no web table on port %d\n",
                         options.webPort);
            return 3;
        }
        std::printf("PACE browser senders send at most %d load lines a second each, under the "
                    "host's bound of %d messages a second (bursts of %d); TCP senders %s\n",
                    options.webRate, WebPlayer::FloodRate, WebPlayer::FloodBurst,
                    options.rate > 0 ? qPrintable(
                            QStringLiteral("at most %1 a second each").arg(options.rate))
                                     : "as fast as their windows allow");
    }

    // TCP players take the indices from 0 and browser players follow from options.players on; the
    // arithmetic below relies on that order.
    LoadTable table(options);
    // Never more threads than players, so each TCP worker gets at least one, and player 0 belongs
    // to worker 0.
    const auto threads = std::size_t(std::min(options.threads, options.players));
    // Plain pointers beside the owning list, because adoptConnection() belongs to TcpWorker and
    // not to the base class.
    std::vector<TcpWorker *> tcpWorkers;
    for (std::size_t t = 0; t < threads; ++t) {
        auto worker = std::make_unique<TcpWorker>(table, table.workers.size());
        tcpWorkers.push_back(worker.get());
        table.workers.push_back(std::move(worker));
    }
    // The web workers hold a reference to this count, and the main thread waits below until it
    // reaches the number of browser players.
    std::atomic<int> joined{0};
    // This is 0 without browser players; the modulo by it below is reached only for a browser
    // player, so it never divides by zero.
    const auto webThreads = std::size_t(std::min(options.webThreads, options.webPlayers));
    const std::size_t firstWebWorker = table.workers.size();
    for (std::size_t t = 0; t < webThreads; ++t)
        table.workers.push_back(
                std::make_unique<WebLoadWorker>(table, table.workers.size(), latestLine, joined));
    // Players are dealt out in turn. With 10 TCP and 5 browser players on 2 threads each, player
    // 12 is browser 2 and goes to worker 2 + 2 % 2 = 2.
    for (std::size_t i = 0; i < table.players.size(); ++i) {
        if (table.players[i].kind == PlayerKind::Tcp)
            tcpWorkers[i % threads]->adoptConnection(i, connectPlayer(options.port, limitNs));
        else
            table.workers[firstWebWorker + (i - std::size_t(options.players)) % webThreads]->adopt(
                    i);
    }
    for (const auto &worker : table.workers)
        worker->start();
    // A dropped player ends the wait early. If browsers are still missing then, the seating loop
    // is skipped, `seated` stays false and the run reports ok=0.
    while (joined.load() < options.webPlayers && table.dropped.load() == 0 && nowNs() < limitNs)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    // Every player is connected once one line from player 0 reaches all the others; until the
    // host has taken every connection, a line misses the ones it has not.
    std::uint64_t sampleId = 0;
    const std::int64_t sampleTimeoutNs = std::int64_t(options.sampleTimeoutS) * NsPerS;
    bool seated = false;
    while (joined.load() == options.webPlayers && !seated && nowNs() < limitNs) {
        // The sample is opened before it is sent, so no copy can arrive ahead of it. Each attempt
        // takes a new id.
        table.samples.open(++sampleId);
        table.workers[0]->sendSample(0, sampleId);
        // Waits at most half a second for each attempt, so a line that missed a late connection is
        // soon followed by another.
        seated = table.samples.wait(std::min<std::int64_t>(sampleTimeoutNs, 500 * NsPerMs))
                         .has_value();
    }
    const double seatS = double(nowNs() - startNs) / double(NsPerS);

    // Samples take turns between the kinds, and within a kind between its players.
    std::vector<PlayerKind> kinds{PlayerKind::Tcp};
    if (options.webPlayers > 0)
        kinds.push_back(PlayerKind::Web);
    KindFigures figures[PlayerKinds];
    for (int k = 0; seated && k < options.samples && nowNs() < limitNs; ++k) {
        const PlayerKind kind = kinds[std::size_t(k) % kinds.size()];
        // With both kinds, k = 5 is a browser turn (5 % 2 = 1) with turn 5 / 2 = 2. With 10 TCP
        // and 3 browser players the sender is then 10 + 2 = 12.
        const auto turn = std::size_t(k) / kinds.size();
        const std::size_t sender = kind == PlayerKind::Tcp
                ? turn % std::size_t(options.players)
                : std::size_t(options.players) + turn % std::size_t(options.webPlayers);
        KindFigures &kindFigures = figures[std::size_t(kind)];
        table.samples.open(++sampleId);
        table.workers[table.players[sender].worker]->sendSample(sender, sampleId);
        // The percentiles cover only samples that reached everyone; a timeout is counted apart and
        // fails the run.
        if (const auto latency = table.samples.wait(sampleTimeoutNs))
            kindFigures.latencies.push_back(*latency);
        else
            ++kindFigures.timeouts;
        std::this_thread::sleep_for(std::chrono::milliseconds(options.gapMs));
    }

    // The kinds load the host one after the other, so each set of figures belongs to one kind of
    // sender. The sort is what percentileMs() requires.
    for (const PlayerKind kind : kinds) {
        std::sort(figures[std::size_t(kind)].latencies.begin(),
                  figures[std::size_t(kind)].latencies.end());
        if (seated && options.seconds > 0)
            runLoad(table, kind, limitNs, figures[std::size_t(kind)]);
    }
    // A short wait lets a copy that should not come at all (a duplicate, an echo) show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Stop must be stored before the joins, as it is what ends the workers' loops. The counts
    // below are read after the joins, when the workers no longer change them.
    table.phase.store(LoadPhase::Stop);
    for (const auto &worker : table.workers)
        worker->join();

    // Corrupt lines have one total for both kinds, so each RESULT line shows the same number.
    std::uint64_t sentLines[PlayerKinds] = {}, lost[PlayerKinds] = {}, duplicated[PlayerKinds] = {},
                  reordered[PlayerKinds] = {}, corrupt = 0;
    for (const LoadPlayer &player : table.players)
        sentLines[std::size_t(player.kind)] += player.sent.load();
    for (const auto &worker : table.workers) {
        corrupt += worker->corrupt();
        for (const PlayerKind kind : kinds) {
            duplicated[std::size_t(kind)] += worker->duplicated(kind);
            reordered[std::size_t(kind)] += worker->reordered(kind);
        }
        for (const std::size_t receiver : worker->mine()) {
            for (std::size_t sender = 0; sender < table.players.size(); ++sender) {
                // A player is not sent its own line back, so that pair has nothing to miss.
                if (sender != receiver)
                    lost[std::size_t(table.players[sender].kind)] +=
                            worker->missing(receiver, sender);
            }
        }
    }
    const std::uint64_t dropped = table.dropped.load();
    // The verdict covers the whole run and is complete before printing starts, so both RESULT
    // lines carry the same ok. A drain that ran out of time does not fail the run by itself; lines
    // still missing at the end do.
    bool ok = seated && corrupt == 0 && dropped == 0;
    for (const PlayerKind kind : kinds) {
        const std::size_t k = std::size_t(kind);
        ok = ok && figures[k].timeouts == 0 && lost[k] == 0 && duplicated[k] == 0
                && reordered[k] == 0;
    }
    for (const PlayerKind kind : kinds) {
        const std::size_t k = std::size_t(kind);
        const KindFigures &f = figures[k];
        std::printf("RESULT label=%s kind=%s n=%d web_n=%d threads=%zu web_threads=%zu "
                    "seat_s=%.2f samples=%zu fanout_timeouts=%d fanout_p50_ms=%.3f "
                    "fanout_p99_ms=%.3f load_s=%.2f rate=%d lines_sent=%llu deliveries=%llu "
                    "deliveries_per_s=%.0f drained=%d lost=%llu dup=%llu reordered=%llu "
                    "corrupt=%llu dropped=%llu server_cpu_pct=%.0f client_cpu_pct=%.0f ok=%d\n",
                    options.label.c_str(), kindName(kind), options.players, options.webPlayers,
                    threads, webThreads, seatS, f.latencies.size(), f.timeouts,
                    percentileMs(f.latencies, 0.5), percentileMs(f.latencies, 0.99), f.loadS,
                    kind == PlayerKind::Web ? options.webRate : options.rate,
                    static_cast<unsigned long long>(sentLines[k]),
                    static_cast<unsigned long long>(f.deliveries),
                    f.loadS > 0 ? double(f.deliveries) / f.loadS : 0.0, f.drained ? 1 : 0,
                    static_cast<unsigned long long>(lost[k]),
                    static_cast<unsigned long long>(duplicated[k]),
                    static_cast<unsigned long long>(reordered[k]),
                    static_cast<unsigned long long>(corrupt),
                    static_cast<unsigned long long>(dropped), f.serverCpu, f.clientCpu, ok ? 1 : 0);
    }
    // 1 means the run finished but failed a check; 2 stands for refused options and 3 for a failed
    // setup or the time limit.
    return ok ? 0 : 1;
}

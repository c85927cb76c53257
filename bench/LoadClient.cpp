// A loopback load client for a host table: it connects N players to 127.0.0.1:PORT, measures
// the fan-out latency of single lines and the relay rate under a sustained load, checks every
// line copy for loss, duplication, reordering and corruption, and prints one RESULT line.
// Run: aleacast_load_client -p PORT -n PLAYERS [-s SAMPLES] [-d SECONDS] [-w WINDOW] ...
// (-h lists every option). Exits 0 when every line arrived whole, once and in order.

#include "DeliveryLedger.h"
#include "LoadLine.h"
#include "Loopback.h"
#include "ProcessProbe.h"
#include "net/socket/OpenFileLimit.h"
#include "net/socket/SocketControl.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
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

struct Options
{
    int port = 1812;
    int players = 10;
    int samples = 200;
    int gapMs = 5;
    int sampleTimeoutS = 2;
    int seconds = 5;
    int window = 8;
    int threads = 2;
    int drainS = 5;
    int timeLimitS = 120;
    int serverPid = 0;
    std::string label = "host";
};

[[noreturn]] void usage(int status)
{
    std::fprintf(status == 0 ? stdout : stderr,
                 "usage: aleacast_load_client [options]\n"
                 "  -p, --port PORT        host port on 127.0.0.1 (default 1812)\n"
                 "  -n, --players N        players to connect, 2..2000 (default 10)\n"
                 "  -s, --samples K        fan-out samples, 0 to skip (default 200)\n"
                 "  -g, --gap MS           pause between samples (default 5)\n"
                 "      --sample-timeout S give up on one sample after S s (default 2)\n"
                 "  -d, --duration S       load phase, 0 to skip (default 5)\n"
                 "  -w, --window W         lines a sender may have undelivered (default 8)\n"
                 "  -T, --threads T        worker threads, 1..16 (default 2)\n"
                 "      --drain S          wait at most S s for lines in flight (default 5)\n"
                 "  -L, --time-limit S     hard limit for the whole run (default 120)\n"
                 "      --server-pid PID   report that process's CPU share during the load\n"
                 "      --label TEXT       name of the server, echoed in the RESULT line\n");
    std::exit(status);
}

Options parseOptions(int argc, char **argv)
{
    struct IntFlag
    {
        std::string_view shortName, longName;
        int Options::*field;
        int min, max;
    };
    static constexpr IntFlag intFlags[] = {
            {"-p", "--port", &Options::port, 1, 65535},
            {"-n", "--players", &Options::players, 2, 2000},
            {"-s", "--samples", &Options::samples, 0, 1'000'000},
            {"-g", "--gap", &Options::gapMs, 0, 10'000},
            {"", "--sample-timeout", &Options::sampleTimeoutS, 1, 60},
            {"-d", "--duration", &Options::seconds, 0, 3600},
            {"-w", "--window", &Options::window, 1, 4096},
            {"-T", "--threads", &Options::threads, 1, 16},
            {"", "--drain", &Options::drainS, 0, 600},
            {"-L", "--time-limit", &Options::timeLimitS, 1, 86'400},
            {"", "--server-pid", &Options::serverPid, 1, 1 << 30},
    };
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help")
            usage(0);
        if (i + 1 >= argc)
            usage(2);
        const char *value = argv[++i];
        if (arg == "--label") {
            options.label = value;
            continue;
        }
        const auto flag = std::find_if(std::begin(intFlags), std::end(intFlags), [&](auto &f) {
            return arg == f.longName || (!f.shortName.empty() && arg == f.shortName);
        });
        char *end = nullptr;
        const long number = std::strtol(value, &end, 10);
        if (flag == std::end(intFlags) || *end != '\0' || number < flag->min
            || number > flag->max) {
            std::fprintf(stderr, "aleacast_load_client: bad option %s %s\n", argv[i - 1], value);
            usage(2);
        }
        options.*(flag->field) = int(number);
    }
    return options;
}

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "aleacast_load_client: %s: %s\n", what, std::strerror(errno));
    std::exit(3);
}

// One connection. The worker that owns it reads and writes it; other threads only touch the
// atomics: `sent` to check a sequence number, `copies` to count a line's receivers.
struct Player
{
    int fd = -1;
    std::size_t worker = 0;
    std::size_t local = 0; // index among the worker's own players
    std::string in;
    std::string out;
    std::size_t outPos = 0;
    bool wantsOut = false;
    // The oldest of this sender's load lines that has not reached everyone yet.
    std::uint32_t oldest = 0;
    // The last fan-out sample this player received, to spot a second copy.
    std::uint64_t lastSample = 0;

    // What other workers read goes on a cache line of its own, away from the owner's writes.
    // Load lines numbered below `sent` exist.
    alignas(64) std::atomic<std::uint32_t> sent{0};
    // Receivers of each line in the window, by sequence number modulo the window.
    std::unique_ptr<std::atomic<std::uint32_t>[]> copies;
};

enum class Phase { Sampling, Load, Stop };

struct Worker;

// Fan-out samples: one at a time, its id and its receiver count packed into one word so that a
// late copy of an earlier sample can never count for the current one.
class SampleGate
{
public:
    static constexpr int CountBits = 24;

    void open(std::uint64_t id)
    {
        const std::lock_guard lock(m_mutex);
        m_state.store(id << CountBits);
        m_doneNs = 0;
    }

    // A receiver's copy of sample `id`; the copy that completes it records the latency.
    void arrived(std::uint64_t id, std::uint32_t receivers, std::int64_t latencyNs)
    {
        std::uint64_t state = m_state.load();
        do {
            if (state >> CountBits != id)
                return;
        } while (!m_state.compare_exchange_weak(state, state + 1));
        if ((state & ((1u << CountBits) - 1)) + 1 != receivers)
            return;
        const std::lock_guard lock(m_mutex);
        // The main thread may have given up on this sample and opened the next one meanwhile.
        if (m_state.load() >> CountBits != id)
            return;
        m_doneNs = std::max<std::int64_t>(latencyNs, 1);
        m_done.notify_all();
    }

    // The sample's latency, or nothing when it did not reach everyone in time.
    std::optional<std::int64_t> wait(std::int64_t timeoutNs)
    {
        std::unique_lock lock(m_mutex);
        m_done.wait_for(lock, std::chrono::nanoseconds(timeoutNs),
                        [this] { return m_doneNs != 0; });
        if (m_doneNs == 0)
            return std::nullopt;
        return m_doneNs;
    }

private:
    std::atomic<std::uint64_t> m_state{0};
    std::mutex m_mutex;
    std::condition_variable m_done;
    std::int64_t m_doneNs = 0;
};

struct Table
{
    Options options;
    std::vector<Player> players;
    std::vector<std::unique_ptr<Worker>> workers;
    std::atomic<Phase> phase{Phase::Sampling};
    std::atomic<std::int64_t> loadEndNs{0};
    SampleGate samples;
    std::atomic<std::uint64_t> dropped{0};

    explicit Table(const Options &o)
        : options(o)
        , players(std::size_t(o.players))
    {
    }
    [[nodiscard]] std::uint32_t receivers() const { return std::uint32_t(players.size() - 1); }
};

struct Worker
{
    Table &table;
    std::size_t id;
    int epoll = -1;
    int wake = -1;
    std::atomic<bool> wakePending{false};
    std::vector<std::size_t> mine;
    std::optional<DeliveryLedger> ledger;
    // Load line copies that arrived first time (in order or late), read by the main thread.
    std::atomic<std::uint64_t> delivered{0};
    std::uint64_t reordered = 0;
    std::uint64_t duplicated = 0;
    std::uint64_t corrupt = 0;
    std::thread thread;

    Worker(Table &t, std::size_t index)
        : table(t)
        , id(index)
    {
        epoll = epoll_create1(EPOLL_CLOEXEC);
        wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (epoll < 0 || wake < 0)
            fail("epoll");
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = UINT64_MAX;
        epoll_ctl(epoll, EPOLL_CTL_ADD, wake, &event);
    }

    void adopt(std::size_t index)
    {
        Player &player = table.players[index];
        player.worker = id;
        player.local = mine.size();
        mine.push_back(index);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = index;
        if (epoll_ctl(epoll, EPOLL_CTL_ADD, player.fd, &event) != 0)
            fail("epoll_ctl");
    }

    // A line of one of this worker's senders reached everyone, so its window has room. From
    // the worker's own thread the flag is enough: it looks at it before it waits again.
    void poke(bool fromOwnThread = false)
    {
        if (!wakePending.exchange(true) && !fromOwnThread) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(wake, &one, sizeof one);
        }
    }

    void run()
    {
        ledger.emplace(mine.size(), table.players.size());
        std::vector<char> buffer(1 << 16);
        epoll_event events[256];
        while (table.phase.load() != Phase::Stop) {
            const int ready = epoll_wait(epoll, events, 256, 20);
            for (int i = 0; i < ready; ++i) {
                if (events[i].data.u64 == UINT64_MAX) {
                    std::uint64_t count = 0;
                    [[maybe_unused]] const auto got = ::read(wake, &count, sizeof count);
                    continue;
                }
                Player &player = table.players[events[i].data.u64];
                if (events[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP))
                    receive(player, events[i].data.u64, buffer);
                if (events[i].events & EPOLLOUT)
                    flush(player, events[i].data.u64);
            }
            if (table.phase.load() == Phase::Load && wakePending.exchange(false))
                sendLoad();
        }
    }

    void receive(Player &player, std::size_t index, std::vector<char> &buffer)
    {
        for (;;) {
            const ssize_t got = ::read(player.fd, buffer.data(), buffer.size());
            if (got > 0) {
                player.in.append(buffer.data(), std::size_t(got));
                // A short read emptied the socket; epoll reports what comes next, so asking
                // again now would only cost a system call.
                if (std::size_t(got) < buffer.size())
                    break;
                continue;
            }
            if (got < 0 && (errno == EAGAIN || errno == EINTR))
                break;
            // The host closed this player or the connection failed: it is out of the run.
            table.dropped.fetch_add(1);
            epoll_ctl(epoll, EPOLL_CTL_DEL, player.fd, nullptr);
            break;
        }
        // Counted once a read, not once a line: the main thread only samples the total.
        std::uint64_t firstCopies = 0;
        takeWholeLines(player.in,
                       [&](std::string_view line) { firstCopies += take(player, index, line); });
        delivered.fetch_add(firstCopies, std::memory_order_relaxed);
    }

    // Returns 1 for the first copy of a load line, 0 for anything else.
    int take(Player &receiver, std::size_t index, std::string_view text)
    {
        const std::optional<LoadLine> line = parseLoadLine(text);
        if (!line || line->sender >= table.players.size()) {
            ++corrupt;
            return 0;
        }
        if (line->sender == index) {
            // The host sent a player's own line back: one copy too many.
            ++duplicated;
            return 0;
        }
        if (line->kind == LoadLineKind::Sample) {
            if (line->seq <= receiver.lastSample) {
                ++duplicated;
                return 0;
            }
            receiver.lastSample = line->seq;
            table.samples.arrived(line->seq, table.receivers(),
                                  nowNs() - std::int64_t(line->sentNs));
            return 0;
        }
        Player &sender = table.players[line->sender];
        if (line->seq >= sender.sent.load(std::memory_order_acquire)) {
            ++corrupt;
            return 0;
        }
        const auto seq = std::uint32_t(line->seq);
        switch (ledger->record(receiver.local, line->sender, seq)) {
        case DeliveryLedger::Arrival::Duplicate:
            ++duplicated;
            return 0;
        case DeliveryLedger::Arrival::Reordered:
            ++reordered;
            break;
        case DeliveryLedger::Arrival::InOrder:
            break;
        }
        const std::uint32_t had =
                sender.copies[seq % std::uint32_t(table.options.window)].fetch_add(
                        1, std::memory_order_acq_rel);
        if (had + 1 == table.receivers())
            table.workers[sender.worker]->poke(sender.worker == id);
        return 1;
    }

    // Every own sender sends as many lines as its window allows, until the load phase ends.
    void sendLoad()
    {
        const bool sending = nowNs() < table.loadEndNs.load();
        const auto window = std::uint32_t(table.options.window);
        for (const std::size_t index : mine) {
            Player &player = table.players[index];
            std::uint32_t sent = player.sent.load(std::memory_order_relaxed);
            while (player.oldest < sent
                   && player.copies[player.oldest % window].load(std::memory_order_acquire)
                           == table.receivers()) {
                player.copies[player.oldest % window].store(0, std::memory_order_relaxed);
                ++player.oldest;
            }
            if (!sending || sent - player.oldest >= window)
                continue;
            for (; sent - player.oldest < window; ++sent)
                appendLoadLine(
                        player.out,
                        {LoadLineKind::Load, std::uint32_t(index), sent, std::uint64_t(nowNs())});
            player.sent.store(sent, std::memory_order_release);
            flush(player, index);
        }
    }

    void flush(Player &player, std::size_t index)
    {
        while (player.outPos < player.out.size()) {
            const ssize_t put = ::send(player.fd, player.out.data() + player.outPos,
                                       player.out.size() - player.outPos, MSG_NOSIGNAL);
            if (put > 0) {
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
        if (pending != player.wantsOut) {
            player.wantsOut = pending;
            epoll_event event{};
            event.events = EPOLLIN | (pending ? EPOLLOUT : 0u);
            event.data.u64 = index;
            epoll_ctl(epoll, EPOLL_CTL_MOD, player.fd, &event);
        }
    }
};

int connectPlayer(int port, std::int64_t deadlineNs)
{
    const int fd = startLoopbackConnect(port);
    const auto leftMs = int(std::max<std::int64_t>(0, deadlineNs - nowNs()) / NsPerMs);
    if (fd < 0 || !awaitConnected(fd, leftMs))
        fail("connect");
    return fd;
}

// A fan-out sample goes out from the main thread; no load is running then, so the sender's
// worker has nothing of its own queued on the socket.
void sendSample(Table &table, std::size_t sender, std::uint64_t id)
{
    std::string text;
    appendLoadLine(text, {LoadLineKind::Sample, std::uint32_t(sender), id, std::uint64_t(nowNs())});
    if (::send(table.players[sender].fd, text.data(), text.size(), MSG_NOSIGNAL)
        != ssize_t(text.size()))
        fail("send sample");
}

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
    if (sorted.empty())
        return -1;
    const auto rank = std::size_t(std::ceil(fraction * double(sorted.size())));
    return double(sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1]) / double(NsPerMs);
}

std::uint64_t totalDelivered(const Table &table)
{
    std::uint64_t total = 0;
    for (const auto &worker : table.workers)
        total += worker->delivered.load(std::memory_order_relaxed);
    return total;
}

void sleepUntil(std::int64_t ns)
{
    std::this_thread::sleep_for(std::chrono::nanoseconds(std::max<std::int64_t>(0, ns - nowNs())));
}

} // namespace

int main(int argc, char **argv)
{
    const Options options = parseOptions(argc, argv);
    // What waits on the host for one receiver is at most every other player's window; past the
    // host's bound it would drop that receiver, and the run would measure the drop.
    std::string widest;
    appendLoadLine(widest,
                   {LoadLineKind::Load, std::uint32_t(options.players - 1), 99'999'999,
                    std::uint64_t(nowNs())});
    const auto queued =
            std::uint64_t(options.players - 1) * std::uint64_t(options.window) * widest.size();
    if (queued > std::uint64_t(SocketControl::MaxSendBacklog)) {
        std::fprintf(stderr,
                     "aleacast_load_client: %d players with a window of %d could queue %llu "
                     "bytes for one player, more than the host's bound of %lld\n",
                     options.players, options.window, static_cast<unsigned long long>(queued),
                     static_cast<long long>(SocketControl::MaxSendBacklog));
        return 2;
    }
    const std::int64_t startNs = nowNs();
    const std::int64_t limitNs = startNs + std::int64_t(options.timeLimitS) * NsPerS;
    // The backstop for a host that stops answering altogether; every wait below is bounded too.
    std::signal(SIGALRM, [](int) {
        static constexpr char message[] = "aleacast_load_client: time limit reached\n";
        [[maybe_unused]] const auto written = ::write(2, message, sizeof message - 1);
        _exit(3);
    });
    alarm(unsigned(options.timeLimitS) + 5);
    raiseOpenFileLimit();

    Table table(options);
    const auto threads = std::size_t(std::min(options.threads, options.players));
    for (std::size_t t = 0; t < threads; ++t)
        table.workers.push_back(std::make_unique<Worker>(table, t));
    for (std::size_t i = 0; i < table.players.size(); ++i) {
        Player &player = table.players[i];
        player.fd = connectPlayer(options.port, limitNs);
        player.copies = std::make_unique<std::atomic<std::uint32_t>[]>(std::size_t(options.window));
        table.workers[i % threads]->adopt(i);
    }
    for (const auto &worker : table.workers)
        worker->thread = std::thread(&Worker::run, worker.get());

    // Every player is connected once one line from player 0 reaches all the others; until the
    // host has taken every connection, a line misses the ones it has not.
    std::uint64_t sampleId = 0;
    const std::int64_t sampleTimeoutNs = std::int64_t(options.sampleTimeoutS) * NsPerS;
    bool seated = false;
    while (!seated && nowNs() < limitNs) {
        table.samples.open(++sampleId);
        sendSample(table, 0, sampleId);
        seated = table.samples.wait(std::min<std::int64_t>(sampleTimeoutNs, 500 * NsPerMs))
                         .has_value();
    }
    const double seatS = double(nowNs() - startNs) / double(NsPerS);

    std::vector<std::int64_t> latencies;
    int timeouts = 0;
    for (int k = 0; seated && k < options.samples && nowNs() < limitNs; ++k) {
        table.samples.open(++sampleId);
        sendSample(table, std::size_t(k) % table.players.size(), sampleId);
        if (const auto latency = table.samples.wait(sampleTimeoutNs))
            latencies.push_back(*latency);
        else
            ++timeouts;
        std::this_thread::sleep_for(std::chrono::milliseconds(options.gapMs));
    }
    std::sort(latencies.begin(), latencies.end());

    double loadS = 0;
    std::uint64_t loadDeliveries = 0;
    double serverCpu = -1;
    double clientCpu = -1;
    bool drained = true;
    if (seated && options.seconds > 0) {
        const double serverBefore = options.serverPid ? cpuSecondsOf(options.serverPid) : -1;
        const double clientBefore = ownCpuSeconds();
        const std::uint64_t before = totalDelivered(table);
        const std::int64_t loadStartNs = nowNs();
        const std::int64_t loadEndNs =
                std::min(limitNs, loadStartNs + std::int64_t(options.seconds) * NsPerS);
        table.loadEndNs.store(loadEndNs);
        table.phase.store(Phase::Load);
        for (const auto &worker : table.workers)
            worker->poke();
        sleepUntil(loadEndNs);
        loadDeliveries = totalDelivered(table) - before;
        loadS = double(nowNs() - loadStartNs) / double(NsPerS);
        const double serverAfter = options.serverPid ? cpuSecondsOf(options.serverPid) : -1;
        if (serverBefore >= 0 && serverAfter >= 0)
            serverCpu = 100 * (serverAfter - serverBefore) / loadS;
        clientCpu = 100 * (ownCpuSeconds() - clientBefore) / loadS;

        // Stragglers: wait until every copy of every line sent is in, or the drain time is up.
        std::uint64_t expected = 0;
        for (const Player &player : table.players)
            expected += std::uint64_t(player.sent.load()) * table.receivers();
        const std::int64_t drainEndNs =
                std::min(limitNs, nowNs() + std::int64_t(options.drainS) * NsPerS);
        while (totalDelivered(table) < expected && nowNs() < drainEndNs)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        drained = totalDelivered(table) >= expected;
    }
    // A short wait lets a copy that should not come at all (a duplicate, an echo) show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    table.phase.store(Phase::Stop);
    for (const auto &worker : table.workers)
        worker->thread.join();

    std::uint64_t sentLines = 0, lost = 0, duplicated = 0, reordered = 0, corrupt = 0;
    for (const Player &player : table.players)
        sentLines += player.sent.load();
    for (const auto &worker : table.workers) {
        duplicated += worker->duplicated;
        reordered += worker->reordered;
        corrupt += worker->corrupt;
        for (const std::size_t receiver : worker->mine) {
            for (std::size_t sender = 0; sender < table.players.size(); ++sender) {
                if (sender != receiver)
                    lost += worker->ledger->missing(table.players[receiver].local, sender,
                                                    table.players[sender].sent.load());
            }
        }
    }
    const std::uint64_t dropped = table.dropped.load();
    const bool ok = seated && timeouts == 0 && lost == 0 && duplicated == 0 && reordered == 0
            && corrupt == 0 && dropped == 0;
    std::printf("RESULT label=%s n=%d threads=%zu seat_s=%.2f samples=%zu fanout_timeouts=%d "
                "fanout_p50_ms=%.3f fanout_p99_ms=%.3f load_s=%.2f lines_sent=%llu "
                "deliveries=%llu deliveries_per_s=%.0f drained=%d lost=%llu dup=%llu "
                "reordered=%llu corrupt=%llu dropped=%llu server_cpu_pct=%.0f "
                "client_cpu_pct=%.0f ok=%d\n",
                options.label.c_str(), options.players, threads, seatS, latencies.size(), timeouts,
                percentileMs(latencies, 0.5), percentileMs(latencies, 0.99), loadS,
                static_cast<unsigned long long>(sentLines),
                static_cast<unsigned long long>(loadDeliveries),
                loadS > 0 ? double(loadDeliveries) / loadS : 0.0, drained ? 1 : 0,
                static_cast<unsigned long long>(lost), static_cast<unsigned long long>(duplicated),
                static_cast<unsigned long long>(reordered),
                static_cast<unsigned long long>(corrupt), static_cast<unsigned long long>(dropped),
                serverCpu, clientCpu, ok ? 1 : 0);
    return ok ? 0 : 1;
}

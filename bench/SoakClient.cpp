// A soak load for a host table: N steady players each send R roll lines a second for a given
// time while churn players connect, send a line and leave (half of them by a reset) beside
// them. It prints the relay latency of every steady line copy (p50, p99, worst), what was lost,
// duplicated or reordered, and the host's CPU, resident memory and open descriptors at the
// start and at the end, read from /proc.
// Run: aleacast_soak_client -p PORT --server-pid PID [-n 32] [-r 20] [-d 600] [-c 10]
// Exits 0 when every steady line reached every other steady player whole, once and in order.

#include "DeliveryLedger.h"
#include "LoadLine.h"
#include "Loopback.h"
#include "ProcessProbe.h"
#include "WholeOptions.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Steady players receive this line too. take() compares each received line with the whole text
// before parsing, so churn traffic counts neither as corrupt nor as a steady copy.
constexpr std::string_view ChurnLine = "Churn Rolled 1d6 for a 1~";

// The same defaults are written out in the text of usage(), so a change here needs one there.
struct Options
{
    int port = 1812;
    // Zero stands for "not given", and parseOptions() refuses it.
    int serverPid = 0;
    int players = 32;
    int rate = 20;
    int seconds = 600;
    // Zero runs the load without churn; run() tests for it before dividing by it.
    int churn = 10;
    int churnLifeMs = 300;
};

// Asked-for help (status 0) goes to stdout, a complaint about the options to stderr.
[[noreturn]] void usage(int status)
{
    std::fprintf(status == 0 ? stdout : stderr,
                 "usage: aleacast_soak_client -p PORT --server-pid PID [options]\n"
                 "  -n N   steady players (default 32)\n"
                 "  -r R   lines a second each steady player sends (default 20)\n"
                 "  -d S   how long the load runs, in seconds (default 600)\n"
                 "  -c C   churn players started a second (default 10)\n"
                 "  -l MS  how long a churn player stays (default 300)\n");
    std::exit(status);
}

Options parseOptions(int argc, char **argv)
{
    Options options;
    readWholeOptions(argc, argv,
                     {{"-p", &options.port},
                      {"--server-pid", &options.serverPid},
                      {"-n", &options.players},
                      {"-r", &options.rate},
                      {"-d", &options.seconds},
                      {"-c", &options.churn},
                      {"-l", &options.churnLifeMs}},
                     usage);
    // Two players are the least that can relay to one another, and run() divides a second by the
    // rate, so zero must not get through.
    if (options.serverPid == 0 || options.players < 2 || options.rate < 1)
        usage(2);
    return options;
}

[[noreturn]] void fail(const char *what)
{
    failWithErrno("aleacast_soak_client", what);
}

// Relay latencies in microsecond buckets up to a second, the rest counted above it.
class LatencyHistogram
{
public:
    // A latency is cut down to whole microseconds, so 2,500 ns lands in bucket 2, and a negative
    // one counts as 0. From a second upwards a sample has no bucket and shows only in the count
    // and the worst.
    void add(std::int64_t ns)
    {
        const std::int64_t us = std::max<std::int64_t>(0, ns / NsPerUs);
        ++m_count;
        m_worstUs = std::max(m_worstUs, us);
        if (us < std::int64_t(m_buckets.size()))
            ++m_buckets[std::size_t(us)];
    }
    [[nodiscard]] std::uint64_t count() const { return m_count; }
    [[nodiscard]] double worstMs() const { return double(m_worstUs) / 1000; }
    // Nearest rank; a rank past the last bucket reads as the worst.
    [[nodiscard]] double percentileMs(double fraction) const
    {
        // Adding just under one rounds the rank up: 0.99 of 250 samples is 247.5 and gives rank
        // 248, while 0.5 of 4 stays at rank 2.
        const auto rank = std::uint64_t(fraction * double(m_count) + 0.999999);
        std::uint64_t seen = 0;
        for (std::size_t us = 0; us < m_buckets.size(); ++us) {
            seen += m_buckets[us];
            // With no samples the rank is 0; the loop then finds nothing and the answer is the
            // worst, also 0.
            if (seen >= rank && rank > 0)
                return double(us) / 1000;
        }
        return worstMs();
    }

private:
    // Bucket i holds the samples of i microseconds, from 0 to 999,999, which takes about 4 MB.
    std::vector<std::uint32_t> m_buckets = std::vector<std::uint32_t>(1'000'000);
    std::uint64_t m_count = 0;
    std::int64_t m_worstUs = 0;
};

// One of the players whose lines are measured. Its index in m_steady is its sender number in the
// lines, its row and column in the ledger and its epoll tag, so the vector must keep its size and
// order.
struct Steady
{
    int fd = -1;
    std::string in;
    // Bytes the socket has not taken yet; flush() sends them from the front.
    std::string out;
    // The sequence number of the next load line and so also the number of load lines made so far,
    // which is what missing() measures the ledger against.
    std::uint32_t sent = 0;
    std::int64_t nextSendNs = 0;
    // Name lines received from others; seat() waits until this is one less than the number of
    // players.
    int namesSeen = 0;
};

// A reusable slot for a short-lived player: fd is -1 while the slot is free. Its index is part of
// the epoll tag, so entries are never erased from m_churners.
struct Churner
{
    int fd = -1;
    bool connected = false;
    bool reset = false;
    // Counted from the start of the connect, but looked at only once connected is set.
    std::int64_t leaveNs = 0;
};

// One reading of the host; -1 stands for a figure that could not be read.
struct HostFigures
{
    double cpuSeconds = -1;
    std::int64_t residentKiB = -1;
    int descriptors = -1;
};

HostFigures probe(int pid)
{
    return {cpuSecondsOf(pid), residentKiBOf(pid), openDescriptorsOf(pid)};
}

// Runs the whole load on one thread around one epoll set. run() seats the steady players, then
// loops over sending, churn and poll() until time is up, drains late copies and reports. Arrivals
// go from poll() through receive() to take(), which feeds the histogram and the ledger; missing()
// later compares that ledger with what each player sent.
class Soak
{
public:
    explicit Soak(const Options &options)
        : m_options(options)
        , m_steady(std::size_t(options.players))
        , m_ledger(std::size_t(options.players), std::size_t(options.players))
    {
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
        if (m_epoll < 0)
            fail("epoll");
    }

    int run()
    {
        // Seating comes before the first probe, and the steady sockets stay open past the last
        // one, so both descriptor counts include these players.
        seat();
        const HostFigures start = probe(m_options.serverPid);
        const std::int64_t startNs = nowNs();
        const std::int64_t endNs = startNs + std::int64_t(m_options.seconds) * NsPerS;
        const std::int64_t period = NsPerS / m_options.rate;
        // First sends are spread over one period so that the players do not all send at once: with
        // 32 players at 20 lines a second the period is 50 ms and player 16 starts 25 ms after
        // player 0.
        for (std::size_t i = 0; i < m_steady.size(); ++i)
            m_steady[i].nextSendNs = startNs + period * std::int64_t(i) / m_options.players;
        const std::int64_t churnGap = m_options.churn > 0 ? NsPerS / m_options.churn : 0;
        std::int64_t nextChurnNs = startNs;
        // CPU in the first and the last window of the run, besides its average.
        const std::int64_t window = std::min<std::int64_t>(60 * NsPerS, (endNs - startNs) / 4);
        // A negative value means "not read yet" and lets the loop take each reading once. The
        // window is a quarter of the run but at most a minute: 60 s of a 600 s run, 25 s of a 100
        // s one.
        double firstWindowCpu = -1, lastWindowStartCpu = -1;
        std::int64_t lastWindowStartNs = 0;

        // Each pass sends what is due, starts and ends churn players, then sleeps in poll() until
        // the next thing is due or a socket is ready.
        for (std::int64_t now = nowNs(); now < endNs; now = nowNs()) {
            for (std::size_t i = 0; i < m_steady.size(); ++i) {
                Steady &player = m_steady[i];
                if (now < player.nextSendNs)
                    continue;
                // The line carries this pass's clock reading, so time it then spends waiting in
                // player.out counts as latency.
                appendLoadLine(
                        player.out,
                        {LoadLineKind::Load, std::uint32_t(i), player.sent++, std::uint64_t(now)});
                // Stepping from the due time and not from now keeps the rate: after a stall the
                // due time is still in the past, and the following passes send one line each until
                // the player has caught up.
                player.nextSendNs += period;
                flush(player);
            }
            if (churnGap > 0 && now >= nextChurnNs) {
                startChurner(now);
                nextChurnNs += churnGap;
            }
            leaveChurners(now, false);
            if (firstWindowCpu < 0 && now - startNs >= window)
                firstWindowCpu = cpuSecondsOf(m_options.serverPid) - start.cpuSeconds;
            // This keeps the host's CPU total as the last window opens; the difference from endCpu
            // is taken after the loop.
            if (lastWindowStartCpu < 0 && endNs - now <= window) {
                lastWindowStartCpu = cpuSecondsOf(m_options.serverPid);
                lastWindowStartNs = now;
            }
            // The earliest thing due decides how long to sleep; without churn, endNs takes the
            // place of the next churn start.
            std::int64_t wakeNs = std::min(endNs, churnGap > 0 ? nextChurnNs : endNs);
            for (const Steady &player : m_steady)
                wakeNs = std::min(wakeNs, player.nextSendNs);
            for (const Churner &churner : m_churners) {
                // A churn player still connecting is left out: leaveChurners() would not close it
                // yet, and its overdue time would make every poll return at once.
                if (churner.fd >= 0 && churner.connected)
                    wakeNs = std::min(wakeNs, churner.leaveNs);
            }
            // When something is already overdue the wait is zero, and poll() only collects what is
            // ready.
            poll(std::max<std::int64_t>(0, wakeNs - nowNs()));
        }
        const std::int64_t loadEndNs = nowNs();
        // CPU is read before the drain and the pause, so the idle time after the load does not
        // dilute the averages.
        const double endCpu = cpuSecondsOf(m_options.serverPid);
        // At the end everyone leaves, including those whose connect has not finished.
        leaveChurners(loadEndNs, true);
        drain(loadEndNs + 5 * NsPerS);
        // Let the host take in the last leaving players before its descriptors are counted.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // Only the memory and descriptors of this probe are reported; the CPU figures rest on
        // endCpu.
        const HostFigures end = probe(m_options.serverPid);
        return report(start, end, double(loadEndNs - startNs) / double(NsPerS), firstWindowCpu,
                      double(window) / double(NsPerS), endCpu - lastWindowStartCpu,
                      double(loadEndNs - lastWindowStartNs) / double(NsPerS), endCpu);
    }

private:
    // Marks an epoll tag as a churn player's. The low 32 bits hold the index, so churn slot 3 has
    // the tag 0x100000003, while a steady player's tag is its bare index.
    static constexpr std::uint64_t ChurnTag = std::uint64_t(1) << 32;

    // Every steady player connects and names its slot; seated once each has every name.
    void seat()
    {
        for (std::size_t i = 0; i < m_steady.size(); ++i) {
            Steady &player = m_steady[i];
            player.fd = startLoopbackConnect(m_options.port);
            if (player.fd < 0 || !awaitConnected(player.fd, 5000))
                fail("connect");
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u64 = i;
            epoll_ctl(m_epoll, EPOLL_CTL_ADD, player.fd, &event);
        }
        // The host names a slot from its first line, so the names go out once all are in.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (std::size_t i = 0; i < m_steady.size(); ++i) {
            // Name lines are of the Sample kind, which take() counts apart. They do not advance
            // sent, so the load lines still begin at sequence 0.
            appendLoadLine(m_steady[i].out,
                           {LoadLineKind::Sample, std::uint32_t(i), 0, std::uint64_t(nowNs())});
            flush(m_steady[i]);
        }
        const std::int64_t deadline = nowNs() + 10 * NsPerS;
        const auto seated = [this] {
            return std::all_of(m_steady.begin(), m_steady.end(), [this](const Steady &p) {
                return p.namesSeen == m_options.players - 1;
            });
        };
        while (!seated()) {
            if (nowNs() > deadline) {
                std::fprintf(stderr, "aleacast_soak_client: the players were not all seated\n");
                // Status 3 means the run could not be carried through, as when the host drops a
                // steady player; status 1 is left for a finished run with faulty delivery.
                std::exit(3);
            }
            // Waiting in slices of at most 100 ms brings the deadline check round even when
            // nothing arrives.
            poll(100 * NsPerMs);
        }
    }

    void startChurner(std::int64_t now)
    {
        // The first free slot is used again, so the vector grows only to the largest number of
        // churn players present at once.
        const auto slot = std::find_if(m_churners.begin(), m_churners.end(),
                                       [](const Churner &c) { return c.fd < 0; });
        const std::size_t index = slot == m_churners.end() ? m_churners.size()
                                                           : std::size_t(slot - m_churners.begin());
        if (index == m_churners.size())
            m_churners.emplace_back();
        Churner &churner = m_churners[index];
        churner.fd = startLoopbackConnect(m_options.port);
        churner.connected = false;
        // Players with an odd start number leave by a reset: the second, the fourth and so on.
        churner.reset = m_churnStarted++ % 2 == 1;
        churner.leaveNs = now + std::int64_t(m_options.churnLifeMs) * NsPerMs;
        // The negative descriptor leaves the slot free for the next start.
        if (churner.fd < 0) {
            ++m_churnFailed;
            return;
        }
        epoll_event event{};
        // Writability tells that the connect has ended, well or badly; churnEvent() finds out
        // which.
        event.events = EPOLLOUT | EPOLLIN;
        event.data.u64 = ChurnTag | index;
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, churner.fd, &event);
    }

    // Closes the connected players whose time is up or, with all set, every open one. Closing the
    // descriptor also takes it out of the epoll set.
    void leaveChurners(std::int64_t now, bool all)
    {
        for (Churner &churner : m_churners) {
            if (churner.fd < 0 || (!all && (!churner.connected || now < churner.leaveNs)))
                continue;
            if (churner.reset) {
                // A zero linger ends the connection with a reset instead of a normal close.
                const linger abortive{1, 0};
                setsockopt(churner.fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
            }
            ::close(churner.fd);
            churner.fd = -1;
            ++m_churnDone;
        }
    }

    void poll(std::int64_t timeoutNs)
    {
        epoll_event events[256];
        // The wait is rounded up to whole milliseconds, 1.5 ms becoming 2. Rounded down, the last
        // part of a wait would turn into a run of zero timeouts. A failed wait handles no events,
        // and the callers simply loop again.
        const int ready =
                epoll_wait(m_epoll, events, 256, int((timeoutNs + NsPerMs - 1) / NsPerMs));
        for (int i = 0; i < ready; ++i) {
            const std::uint64_t tag = events[i].data.u64;
            // The tag bit is cleared to get back the index into m_churners.
            if (tag & ChurnTag)
                churnEvent(m_churners[std::size_t(tag & ~ChurnTag)], events[i].events);
            else
                receive(std::size_t(tag), events[i].events);
        }
    }

    // The first event settles the connect and sends the player's one line; later events only empty
    // the socket.
    void churnEvent(Churner &churner, std::uint32_t events)
    {
        if (churner.fd < 0)
            return;
        if (!churner.connected && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
            int error = 0;
            socklen_t length = sizeof error;
            // A failed connect also makes the socket writable, so its result has to be fetched
            // before sending.
            getsockopt(churner.fd, SOL_SOCKET, SO_ERROR, &error, &length);
            // A line taken only in part counts as a failure too. MSG_NOSIGNAL turns a broken
            // connection into an error instead of a SIGPIPE that would end the client.
            if (error != 0
                || ::send(churner.fd, ChurnLine.data(), ChurnLine.size(), MSG_NOSIGNAL)
                        != ssize_t(ChurnLine.size())) {
                ++m_churnFailed;
                ::close(churner.fd);
                churner.fd = -1;
                return;
            }
            churner.connected = true;
            epoll_event event{};
            // Writability is no longer asked for: an idle connected socket is nearly always
            // writable and would wake every epoll_wait.
            event.events = EPOLLIN;
            // The index comes from the element's address, so the argument must be a reference into
            // m_churners.
            event.data.u64 = ChurnTag | std::uint64_t(&churner - m_churners.data());
            epoll_ctl(m_epoll, EPOLL_CTL_MOD, churner.fd, &event);
            return;
        }
        // What the host relays to a churn player is read and thrown away.
        char buffer[65536];
        // Unread input would keep the socket ready, and closing with input left would send a reset
        // even for a player meant to leave normally.
        while (::read(churner.fd, buffer, sizeof buffer) > 0) { }
    }

    // Sends what was held back if there is room, reads the socket until it is empty, then handles
    // the whole lines; an unfinished one waits in player.in for the next read.
    void receive(std::size_t index, std::uint32_t events)
    {
        Steady &player = m_steady[index];
        if (events & EPOLLOUT)
            flush(player);
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(player.fd, buffer, sizeof buffer);
            if (got > 0) {
                player.in.append(buffer, std::size_t(got));
                continue;
            }
            // An interrupted read may leave data behind, but the level-triggered epoll reports the
            // socket again. End of stream or another error ends the run.
            if (got < 0 && (errno == EAGAIN || errno == EINTR))
                break;
            std::fprintf(stderr, "aleacast_soak_client: the host dropped steady player %zu\n",
                         index);
            std::exit(3);
        }
        // One arrival time serves every line of this batch, so the time spent parsing earlier
        // lines is not added to later ones.
        const std::int64_t now = nowNs();
        takeWholeLines(player.in, [&](std::string_view line) { take(player, index, line, now); });
    }

    void take(Steady &receiver, std::size_t index, std::string_view text, std::int64_t now)
    {
        if (text == ChurnLine)
            return;
        const std::optional<LoadLine> line = parseLoadLine(text);
        // The sender is checked before it is used as a ledger index. A player's own line coming
        // back counts as corrupt, since the host is expected to relay only to the others.
        if (!line || line->sender >= m_steady.size() || line->sender == index) {
            ++m_corrupt;
            return;
        }
        if (line->kind == LoadLineKind::Sample) {
            ++receiver.namesSeen;
            return;
        }
        // Both times come from this process's nowNs(), so they can be subtracted directly. The
        // sample is added before the ledger looks at the line, so a duplicate is in the latency
        // figures too.
        m_latency.add(now - std::int64_t(line->sentNs));
        // The ledger is asked by receiver first, then sender, the same order missing() uses.
        switch (m_ledger.record(index, line->sender, std::uint32_t(line->seq))) {
        case DeliveryLedger::Arrival::Duplicate:
            ++m_duplicated;
            break;
        case DeliveryLedger::Arrival::Reordered:
            ++m_reordered;
            break;
        case DeliveryLedger::Arrival::InOrder:
            break;
        }
    }

    // Sends as much as the socket takes and then sets which events to wait for. The player must be
    // an element of m_steady already added to the epoll set, because its tag is worked out from
    // its address and the set is only modified here.
    void flush(Steady &player)
    {
        while (!player.out.empty()) {
            const ssize_t put =
                    ::send(player.fd, player.out.data(), player.out.size(), MSG_NOSIGNAL);
            // The rest stays in player.out; with a full socket, the next EPOLLOUT brings receive()
            // back here to go on.
            if (put <= 0)
                break;
            player.out.erase(0, std::size_t(put));
        }
        epoll_event event{};
        // EPOLLOUT is asked for only while bytes are waiting; otherwise the writable socket would
        // make every poll return at once.
        event.events = EPOLLIN | (player.out.empty() ? 0u : unsigned(EPOLLOUT));
        event.data.u64 = std::uint64_t(&player - m_steady.data());
        epoll_ctl(m_epoll, EPOLL_CTL_MOD, player.fd, &event);
    }

    // Gives late copies until the deadline and stops as soon as none is missing. Polling also
    // sends what is still held in the out buffers.
    void drain(std::int64_t untilNs)
    {
        while (missing() > 0 && nowNs() < untilNs)
            poll(50 * NsPerMs);
    }

    // Adds up the losses over each ordered pair of different players: 32 players make 32 x 31 =
    // 992 pairs. Copies still on their way count as missing, so the figure is final only after the
    // drain.
    [[nodiscard]] std::uint64_t missing() const
    {
        std::uint64_t lost = 0;
        for (std::size_t r = 0; r < m_steady.size(); ++r) {
            for (std::size_t s = 0; s < m_steady.size(); ++s) {
                if (r != s)
                    lost += m_ledger.missing(r, s, m_steady[s].sent);
            }
        }
        return lost;
    }

    // Prints the figures and returns the exit status.
    int report(const HostFigures &start, const HostFigures &end, double loadS,
               double firstWindowCpu, double windowS, double lastWindowCpu, double lastWindowS,
               double endCpu) const
    {
        std::uint64_t sent = 0;
        for (const Steady &player : m_steady)
            sent += player.sent;
        const std::uint64_t lost = missing();
        // 100 % is one core kept busy: 30 CPU seconds in a 60 s window are 50 %, and several busy
        // threads can pass 100. A negative CPU time or an empty window gives -1.
        const auto pct = [](double cpu, double seconds) {
            return cpu >= 0 && seconds > 0 ? 100 * cpu / seconds : -1.0;
        };
        std::printf("soak: %d players x %d lines/s for %.0f s, %llu churn cycles (%llu failed)\n",
                    m_options.players, m_options.rate, loadS,
                    static_cast<unsigned long long>(m_churnDone),
                    static_cast<unsigned long long>(m_churnFailed));
        std::printf("relay latency: p50 %.3f ms, p99 %.3f ms, worst %.3f ms over %llu copies\n",
                    m_latency.percentileMs(0.5), m_latency.percentileMs(0.99), m_latency.worstMs(),
                    static_cast<unsigned long long>(m_latency.count()));
        std::printf("host CPU: %.1f %% in the first %.0f s, %.1f %% in the last %.0f s, "
                    "%.1f %% overall\n",
                    pct(firstWindowCpu, windowS), windowS, pct(lastWindowCpu, lastWindowS),
                    lastWindowS, pct(endCpu - start.cpuSeconds, loadS));
        std::printf("host resident memory: %lld KiB at the start, %lld KiB at the end\n",
                    static_cast<long long>(start.residentKiB),
                    static_cast<long long>(end.residentKiB));
        std::printf("host open descriptors: %d at the start, %d at the end\n", start.descriptors,
                    end.descriptors);
        // Churn failures are printed but do not decide the result.
        const bool ok = lost == 0 && m_duplicated == 0 && m_reordered == 0 && m_corrupt == 0;
        // The same run as key=value pairs on one line, with the lost, duplicated, reordered and
        // corrupt counts that the lines above leave out.
        std::printf("RESULT players=%d rate=%d load_s=%.0f lines_sent=%llu copies=%llu "
                    "p50_ms=%.3f p99_ms=%.3f worst_ms=%.3f lost=%llu dup=%llu reordered=%llu "
                    "corrupt=%llu churn=%llu churn_failed=%llu cpu_pct=%.1f rss_start_kib=%lld "
                    "rss_end_kib=%lld fds_start=%d fds_end=%d ok=%d\n",
                    m_options.players, m_options.rate, loadS, static_cast<unsigned long long>(sent),
                    static_cast<unsigned long long>(m_latency.count()), m_latency.percentileMs(0.5),
                    m_latency.percentileMs(0.99), m_latency.worstMs(),
                    static_cast<unsigned long long>(lost),
                    static_cast<unsigned long long>(m_duplicated),
                    static_cast<unsigned long long>(m_reordered),
                    static_cast<unsigned long long>(m_corrupt),
                    static_cast<unsigned long long>(m_churnDone),
                    static_cast<unsigned long long>(m_churnFailed),
                    pct(endCpu - start.cpuSeconds, loadS),
                    static_cast<long long>(start.residentKiB),
                    static_cast<long long>(end.residentKiB), start.descriptors, end.descriptors,
                    ok ? 1 : 0);
        return ok ? 0 : 1;
    }

    Options m_options;
    int m_epoll = -1;
    std::vector<Steady> m_steady;
    // Adding a slot may move the elements, so no reference into this vector may be kept across
    // startChurner().
    std::vector<Churner> m_churners;
    DeliveryLedger m_ledger;
    LatencyHistogram m_latency;
    std::uint64_t m_churnStarted = 0;
    // Counts players closed by leaveChurners(); those whose connect or send failed are in
    // m_churnFailed instead.
    std::uint64_t m_churnDone = 0;
    std::uint64_t m_churnFailed = 0;
    std::uint64_t m_duplicated = 0;
    std::uint64_t m_reordered = 0;
    std::uint64_t m_corrupt = 0;
};

} // namespace

int main(int argc, char **argv)
{
    // The exit status is 0 or 1 from report(), 2 for unusable options, or 3 when seating fails or
    // a steady player is dropped.
    return Soak(parseOptions(argc, argv)).run();
}

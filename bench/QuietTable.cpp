// A host at a quiet table: N players connect, each sends a roll line that names it and, once
// all are seated, a second; once every second line has reached every other player they all
// fall silent. Prints the host's resident
// memory before the players came and with them connected, and how often the host woke (context
// switches of all its threads) while the table was quiet; nothing may reach a player meanwhile.
// Run: aleacast_quiet_table -p PORT --server-pid PID [-n 100] [-q SECONDS]
// Exits 0 when every second line reached every other player and the quiet spell stayed quiet.

#include "LoadLine.h"
#include "Loopback.h"
#include "ProcessProbe.h"
#include "WholeOptions.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Options
{
    int port = 1812;
    int serverPid = 0;
    int players = 100;
    int quietSeconds = 10;
};

[[noreturn]] void usage(int status)
{
    std::fprintf(status == 0 ? stdout : stderr,
                 "usage: aleacast_quiet_table -p PORT --server-pid PID [options]\n"
                 "  -n N   players (default 100)\n"
                 "  -q S   how long the table stays quiet, in seconds (default 10)\n");
    std::exit(status);
}

Options parseOptions(int argc, char **argv)
{
    Options options;
    readWholeOptions(argc, argv,
                     {{"-p", &options.port},
                      {"--server-pid", &options.serverPid},
                      {"-n", &options.players},
                      {"-q", &options.quietSeconds}},
                     usage);
    if (options.serverPid == 0 || options.players < 2 || options.quietSeconds < 1)
        usage(2);
    return options;
}

[[noreturn]] void fail(const char *what)
{
    failWithErrno("aleacast_quiet_table", what);
}

// The roll lines each player has received in each round (a line's sequence number is its
// round), and what is left of a line still coming.
struct Received
{
    std::string pending;
    std::vector<int> inRound = std::vector<int>(3, 0);
    // Whoever sent a first-round line this player saw: a sender the host had seated.
    std::vector<bool> heardFrom;
};

// Reads what has come on every ready socket until done() or the deadline; returns the bytes
// read. A closed connection is a failure of the host.
template <typename Done>
std::size_t readUntil(std::vector<pollfd> &fds, std::vector<Received> &received, Done &&done,
                      std::int64_t deadlineNs)
{
    std::size_t bytes = 0;
    char buffer[65536];
    for (;;) {
        const std::int64_t left = deadlineNs - nowNs();
        if (done() || left <= 0)
            return bytes;
        if (::poll(fds.data(), fds.size(), int(left / NsPerMs) + 1) < 0 && errno != EINTR)
            fail("poll");
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got == 0 || (got < 0 && errno != EAGAIN)) {
                std::fprintf(stderr, "aleacast_quiet_table: the host closed player %zu\n", i);
                std::exit(1);
            }
            if (got <= 0)
                continue;
            bytes += std::size_t(got);
            Received &player = received[i];
            player.pending.append(buffer, std::size_t(got));
            takeWholeLines(player.pending, [&player](std::string_view text) {
                const std::optional<LoadLine> line = parseLoadLine(text);
                if (!line || line->seq < 1 || line->seq > 2
                    || line->sender >= player.heardFrom.size())
                    return;
                ++player.inRound[line->seq];
                if (line->seq == 1)
                    player.heardFrom[line->sender] = true;
            });
        }
    }
}

void sendRound(std::vector<pollfd> &fds, std::uint64_t round)
{
    for (std::size_t i = 0; i < fds.size(); ++i) {
        std::string line;
        appendLoadLine(line, LoadLine{LoadLineKind::Load, std::uint32_t(i), round, 0});
        if (::write(fds[i].fd, line.data(), line.size()) != ssize_t(line.size()))
            fail("write");
    }
}

} // namespace

int main(int argc, char **argv)
{
    const Options options = parseOptions(argc, argv);
    // A host that has just carried a load may still be closing its players: its descriptors
    // are counted once they have stayed the same for a second (or after 30 s).
    int emptyDescriptors = openDescriptorsOf(options.serverPid);
    const std::int64_t settleDeadline = nowNs() + 30 * NsPerS;
    for (int stable = 0; stable < 10 && nowNs() < settleDeadline; ++stable) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const int now = openDescriptorsOf(options.serverPid);
        if (now != emptyDescriptors)
            stable = -1;
        emptyDescriptors = now;
    }
    const std::int64_t emptyKiB = residentKiBOf(options.serverPid);

    std::vector<pollfd> fds;
    for (int i = 0; i < options.players; ++i) {
        const int fd = startLoopbackConnect(options.port);
        if (fd < 0 || !awaitConnected(fd, 5000))
            fail("connect");
        fds.push_back({fd, POLLIN, 0});
    }
    // A line relayed before the host accepted a player never reaches that player, so the lines
    // wait until the host holds a descriptor for each.
    const std::int64_t acceptDeadline = nowNs() + 10 * NsPerS;
    while (openDescriptorsOf(options.serverPid) < emptyDescriptors + options.players) {
        if (nowNs() > acceptDeadline) {
            std::fprintf(stderr, "aleacast_quiet_table: the host did not accept every player\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The first line names each player's slot, as a real player's does. A player whose
    // connection the host has taken but not yet seated misses the lines carried before it sits
    // down, so this round proves only that every sender was seated: someone heard it.
    std::vector<Received> received(fds.size());
    for (Received &player : received)
        player.heardFrom.assign(fds.size(), false);
    sendRound(fds, 1);
    const auto everySenderHeard = [&received] {
        for (std::size_t sender = 0; sender < received.size(); ++sender) {
            bool heard = false;
            for (std::size_t i = 0; i < received.size() && !heard; ++i)
                heard = i != sender && received[i].heardFrom[sender];
            if (!heard)
                return false;
        }
        return true;
    };
    readUntil(fds, received, everySenderHeard, nowNs() + 30 * NsPerS);
    if (!everySenderHeard()) {
        std::fprintf(stderr, "aleacast_quiet_table: some players' lines reached no one\n");
        return 1;
    }
    // With everyone seated, every line of the second round reaches every other player.
    const int others = options.players - 1;
    sendRound(fds, 2);
    const auto roundComplete = [&received, others] {
        for (const Received &player : received) {
            if (player.inRound[2] < others)
                return false;
        }
        return true;
    };
    readUntil(fds, received, roundComplete, nowNs() + 30 * NsPerS);
    int missing = 0;
    for (const Received &player : received)
        missing += player.inRound[2] != others;
    if (missing > 0) {
        std::fprintf(stderr, "aleacast_quiet_table: %d players did not get every line\n", missing);
        return 1;
    }

    // Let the host finish what the last line started before the spell begins.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::int64_t connectedKiB = residentKiBOf(options.serverPid);
    const std::int64_t before = contextSwitchesOf(options.serverPid);
    const std::size_t stray = readUntil(
            fds, received, [] { return false; },
            nowNs() + std::int64_t(options.quietSeconds) * NsPerS);
    const std::int64_t wakeups = contextSwitchesOf(options.serverPid) - before;

    std::printf("RESULT players=%d rss_empty_kib=%lld rss_connected_kib=%lld quiet_s=%d "
                "wakeups=%lld wakeups_per_s=%.2f stray_bytes=%zu ok=%d\n",
                options.players, static_cast<long long>(emptyKiB),
                static_cast<long long>(connectedKiB), options.quietSeconds,
                static_cast<long long>(wakeups), double(wakeups) / options.quietSeconds, stray,
                stray == 0 ? 1 : 0);
    for (const pollfd &fd : fds)
        ::close(fd.fd);
    return stray == 0 ? 0 : 1;
}

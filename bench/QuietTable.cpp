// A host at a quiet table: N players connect, each sends one roll line that names it, and once
// every line has reached every other player they all fall silent. Prints the host's resident
// memory before the players came and with them connected, and how often the host woke (context
// switches of all its threads) while the table was quiet; nothing may reach a player meanwhile.
// Run: aleacast_quiet_table -p PORT --server-pid PID [-n 100] [-q SECONDS]
// Exits 0 when every line reached every other player and the quiet spell stayed quiet.

#include "LoadLine.h"
#include "Loopback.h"
#include "ProcessProbe.h"
#include "WholeOptions.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// Reads what has come on every ready socket until each has seen `lines` roll lines or the
// deadline passes; returns the bytes read. A closed connection is a failure of the host.
std::size_t readUntil(std::vector<pollfd> &fds, std::vector<int> &seen, int lines,
                      std::int64_t deadlineNs)
{
    std::size_t bytes = 0;
    char buffer[65536];
    for (;;) {
        bool done = true;
        for (int count : seen)
            done = done && count >= lines;
        const std::int64_t left = deadlineNs - nowNs();
        if ((done && lines > 0) || left <= 0)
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
            if (got > 0) {
                bytes += std::size_t(got);
                for (char c : std::string_view(buffer, std::size_t(got)))
                    seen[i] += c == '~';
            }
        }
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
    // The first line names each player's slot, as a real player's does.
    for (int i = 0; i < options.players; ++i) {
        std::string line;
        appendLoadLine(line, LoadLine{LoadLineKind::Load, std::uint32_t(i), 1, 0});
        if (::write(fds[std::size_t(i)].fd, line.data(), line.size()) != ssize_t(line.size()))
            fail("write");
    }
    std::vector<int> seen(fds.size(), 0);
    readUntil(fds, seen, options.players - 1, nowNs() + 30 * NsPerS);
    int missing = 0;
    for (int count : seen)
        missing += count < options.players - 1;
    if (missing > 0) {
        std::fprintf(stderr, "aleacast_quiet_table: %d players did not get every line\n", missing);
        return 1;
    }

    // Let the host finish what the last line started before the spell begins.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::int64_t connectedKiB = residentKiBOf(options.serverPid);
    const std::int64_t before = contextSwitchesOf(options.serverPid);
    const std::size_t stray =
            readUntil(fds, seen, 0, nowNs() + std::int64_t(options.quietSeconds) * NsPerS);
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

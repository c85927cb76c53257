/*
 * Forks a child process that plays many TCP clients on the loopback address. The parent writes
 * one-line text commands such as "connect 50 18121" down one pipe and runs its event loop until
 * "ok" or "failed" comes back up another. In the child, run splits the commands, execute carries
 * them out and pollOnce moves the players' bytes. Players stay in one list from command to
 * command, so send and churn work with those that connect or listen left there.
 */
#include "BenchSupport.h"

#include "Loopback.h"

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

void PrintedMessages::show(const QString &text, Icon, const QString &)
{
    std::fprintf(stderr, "box: %s\n", qPrintable(text));
}

namespace {

// The child: plain sockets, one thread, reading everything that comes so that no player ever
// holds the host up, and doing one command at a time.
class Swarm
{
public:
    explicit Swarm(int commands)
        : m_commands(commands)
    {
    }

    [[noreturn]] void run(int replies)
    {
        // A pipe carries bytes, not messages: a read can end inside a command or bring several, so
        // an unfinished tail waits here for the next read.
        std::string buffer;
        for (;;) {
            if (!pollOnce(-1, true))
                continue;
            char chunk[256];
            const ssize_t n = ::read(m_commands, chunk, sizeof chunk);
            // Zero means the parent's end is closed. _exit skips the exit handlers and stdio
            // buffers that fork copied from the parent.
            if (n <= 0)
                ::_exit(0);
            buffer.append(chunk, std::size_t(n));
            for (std::size_t end; (end = buffer.find('\n')) != std::string::npos;) {
                const std::string line = buffer.substr(0, end);
                buffer.erase(0, end + 1);
                const char *reply = execute(line) ? "ok\n" : "failed\n";
                if (::write(replies, reply, std::strlen(reply)) < 0)
                    ::_exit(1);
            }
        }
    }

private:
    bool execute(const std::string &line)
    {
        char verb[16] = {};
        int count = 0;
        int port = 0;
        // Two fields are enough: send has no port, and listen carries its port in count.
        if (std::sscanf(line.c_str(), "%15s %d %d", verb, &count, &port) < 2)
            return false;
        const std::string what = verb;
        if (what == "connect") {
            for (int i = 0; i < count; ++i) {
                const int fd = connectTo(quint16(port));
                if (fd < 0)
                    return false;
                m_players.push_back({fd, {}});
            }
            return true;
        }
        if (what == "send") {
            for (std::size_t p = 0; p < m_players.size(); ++p) {
                for (int n = 0; n < count; ++n)
                    appendPlayerLine(m_players[p].unsent, p, n, "swarm");
            }
            // Everything is queued before this flush, so the players send side by side, not one
            // after another. A dropped player's text is cleared and cannot keep the loop going.
            while (unsentLeft())
                pollOnce(100, false);
            return true;
        }
        if (what == "churn") {
            // The lines that come back are counted on player 0; without one the waits below would
            // never end.
            if (m_players.empty())
                return false;
            // Every churn line comes back on the first steady player; no more than a window of
            // cycles is ever ahead of the host, as with players who come and go for real.
            m_linesSeen = 0;
            for (int n = 0; n < count; ++n) {
                // With a window of 32, cycle 40 starts once at least 9 lines have come back.
                while (n - m_linesSeen >= ChurnWindow)
                    pollOnce(100, false);
                const int fd = connectTo(quint16(port));
                if (fd < 0)
                    return false;
                const char line[] = "Churn Rolled 1d6 for a 3~";
                if (::send(fd, line, sizeof line - 1, MSG_NOSIGNAL) < 0)
                    return false;
                if (n % 2 == 1) {
                    // Half of them end by reset rather than by a normal close.
                    const linger reset{1, 0};
                    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                }
                ::close(fd);
                pollOnce(0, false);
            }
            // After the last cycle up to a window of lines can still be on the way.
            while (m_linesSeen < count)
                pollOnce(100, false);
            return true;
        }
        if (what == "listen") {
            m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
            const int one = 1;
            ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(quint16(count));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            return ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
                    && ::listen(m_listener, 64) == 0;
        }
        return false;
    }

    static int connectTo(quint16 port)
    {
        const int fd = startLoopbackConnect(port);
        if (fd >= 0 && !awaitConnected(fd, ConnectTimeoutMs)) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // One round of reading, writing and accepting. Returns whether a command came.
    bool pollOnce(int timeoutMs, bool withCommands)
    {
        // polls[p] belongs to m_players[p]; the listener follows at index players and the command
        // pipe at players + 1. poll ignores negative descriptors, so an unused slot keeps its
        // place and reports nothing.
        std::vector<pollfd> polls;
        // POLLOUT is asked for only while text waits: an idle socket is usually writable and would
        // make poll return at once, turning the wait into a busy loop.
        for (const Player &player : m_players)
            polls.push_back({player.fd, short(POLLIN | (player.unsent.empty() ? 0 : POLLOUT)), 0});
        const std::size_t players = polls.size();
        polls.push_back({m_listener, POLLIN, 0});
        polls.push_back({withCommands ? m_commands : -1, POLLIN, 0});
        if (::poll(polls.data(), polls.size(), timeoutMs) <= 0)
            return false;
        for (std::size_t p = 0; p < players; ++p) {
            Player &player = m_players[p];
            if (polls[p].revents & (POLLIN | POLLHUP | POLLERR)) {
                char sink[65536];
                // Reads until the socket has no more, which needs a non-blocking descriptor. Lines
                // end in '~', so counting that character counts lines even when one is split
                // across reads.
                for (ssize_t n; (n = ::read(player.fd, sink, sizeof sink)) > 0;) {
                    if (p == 0)
                        m_linesSeen += int(std::count(sink, sink + n, '~'));
                }
            }
            if (!player.unsent.empty() && (polls[p].revents & POLLOUT)) {
                const ssize_t n =
                        ::send(player.fd, player.unsent.data(), player.unsent.size(), MSG_NOSIGNAL);
                // A send may take just part of the text; the rest stays queued for a later round,
                // as does all of it on EAGAIN, when the socket buffer is full.
                if (n > 0)
                    player.unsent.erase(0, std::size_t(n));
                else if (n < 0 && errno != EAGAIN)
                    player.unsent.clear(); // the host dropped this player
            }
        }
        if (polls[players].revents & POLLIN) {
            const int fd = ::accept(m_listener, nullptr, nullptr);
            // A blocking descriptor would hang the reading loop above, and the whole swarm with
            // it, so the flag is set before the player joins the list.
            if (fd >= 0) {
                ::fcntl(fd, F_SETFL, O_NONBLOCK);
                m_players.push_back({fd, {}});
            }
        }
        // The command's bytes stay in the pipe for run to read.
        return (polls[players + 1].revents & POLLIN) != 0;
    }

    [[nodiscard]] bool unsentLeft() const
    {
        for (const Player &player : m_players) {
            if (!player.unsent.empty())
                return true;
        }
        return false;
    }

    struct Player
    {
        int fd;
        std::string unsent;
    };

    static constexpr int ChurnWindow = 32;
    static constexpr int ConnectTimeoutMs = 20000;

    int m_commands;
    int m_listener = -1;
    // Lines the first player has received since the last churn began.
    int m_linesSeen = 0;
    std::vector<Player> m_players;
};

} // namespace

PlayerSwarm::PlayerSwarm()
{
    int down[2];
    int up[2];
    if (::pipe(down) != 0 || ::pipe(up) != 0)
        std::abort();
    m_pid = ::fork();
    // If the child kept the writing end of its own command pipe, its read would never see the end
    // of input once the parent is gone.
    if (m_pid == 0) {
        ::close(down[1]);
        ::close(up[0]);
        // Never returns, so the child cannot run on into the parent's program.
        Swarm(down[0]).run(up[1]);
    }
    ::close(down[0]);
    ::close(up[1]);
    m_toChild = down[1];
    m_fromChild = up[0];
}

PlayerSwarm::~PlayerSwarm()
{
    ::close(m_toChild);
    ::close(m_fromChild);
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
}

bool PlayerSwarm::connectPlayers(int count, quint16 port)
{
    return command(QStringLiteral("connect %1 %2").arg(count).arg(port));
}

bool PlayerSwarm::sendLines(int linesPerPlayer)
{
    return command(QStringLiteral("send %1").arg(linesPerPlayer));
}

bool PlayerSwarm::churn(int cycles, quint16 port)
{
    return command(QStringLiteral("churn %1 %2").arg(cycles).arg(port));
}

bool PlayerSwarm::listen(quint16 port)
{
    return command(QStringLiteral("listen %1").arg(port));
}

bool PlayerSwarm::command(const QString &line)
{
    const QByteArray bytes = line.toLatin1() + '\n';
    if (::write(m_toChild, bytes.constData(), size_t(bytes.size())) != bytes.size())
        return false;
    // The copy under measure keeps its event loop running while the players work.
    QEventLoop loop;
    // The notifier needs the thread's event dispatcher, so commands come after the application
    // object is created, although the swarm itself starts before it.
    QSocketNotifier reply(m_fromChild, QSocketNotifier::Read);
    QByteArray answer;
    QObject::connect(&reply, &QSocketNotifier::activated, &loop, [&] {
        char chunk[64];
        const ssize_t n = ::read(m_fromChild, chunk, sizeof chunk);
        // The child is gone or the read failed; no answer will come to end the loop.
        if (n <= 0) {
            loop.exit(1);
            return;
        }
        answer.append(chunk, n);
        // The answer can come in pieces, so it is judged once its newline is there.
        if (answer.endsWith('\n'))
            loop.exit(answer == "ok\n" ? 0 : 1);
    });
    return loop.exec() == 0;
}

void appendPlayerLine(std::string &to, std::size_t player, long long n, const char *word)
{
    // Piece by piece: GCC 12 at -O3 takes "P" + std::string for an overlapping copy (-Wrestrict)
    // that cannot happen.
    to += 'P';
    to += std::to_string(player);
    to += " Rolled 2d6 for a ";
    // Keeps the total within what two dice can give: n = 10 gives 12, and n = 11 starts again at
    // 2.
    to += std::to_string(2 + n % 11);
    to += " : ";
    to += word;
    to += ' ';
    to += std::to_string(n);
    to += '~';
}

long long contextSwitches()
{
    // Counts every thread the process ever had, those that ended included.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Adds the times a thread gave up the processor to the times it was preempted. RUSAGE_SELF
    // leaves child processes out, so the swarm's switches are not included.
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

// The port mapping against a real home router: miniupnpd (UPnP IGD, NAT-PMP and PCP) behind
// nftables, in a network namespace between a "LAN" namespace, where this whole test process
// runs as the host, and an "internet" one, where its players connect from. A second machine
// shares the LAN. The namespaces are made from the files in net/router when the process
// starts, before any thread exists, and each case starts the daemon with a configuration of
// its own, or a fake IGD (net/router/fakeigd.py) on the router or on the second machine. Where
// namespaces cannot be made (not root, no ip, nft, miniupnpd or python3), every test says so
// and is skipped.
//
// The host listens on the program's port 1812 inside the LAN namespace, which no other test
// and nothing of the machine can see, so this test needs no lock on the port. The same goes for
// the built program, which one test runs there on a private X display of its own.

#include "app/AppInfo.h"
#include "net/TCPServForm.h"
#include "net/router/PcpClient.h"
#include "net/router/PortMapping.h"
#include "net/router/RouterHttp.h"
#include "support/Controls.h"
#include "support/TableCopy.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString Script = QStringLiteral(ALEACAST_ROUTER_DIR "/router.sh");
const QString Wan = QStringLiteral("11.22.33");
const QString RouterWan = QStringLiteral("11.22.33.1");
const QString HostIPv6 = QStringLiteral("2001:db8:77::10");
const QString PoserAddress = QStringLiteral("6.6.6.6");
constexpr int AttemptBoundMs = PortMapping::AttemptMs + 1000;
// Our own rules on the router: the IPv4 forward and the IPv6 pinhole, as nftables lists them.
const QString OurForward = QStringLiteral("192.168.77.10");
const QString OurPinhole = QStringLiteral("0x20010db8007700000000000000000010");
// What the daemon says of each PCP request and what it did with it.
const QRegularExpression PcpLines(
        QStringLiteral("PCP request|PCP MAP:|PCP:|updating pinhole|Unauthorized|Failed to"));

QString tool(const QString &name)
{
    return QStandardPaths::findExecutable(name, {"/usr/sbin", "/sbin", "/usr/bin", "/bin"});
}

// Runs a command to its end before Qt runs; true if it succeeded.
bool runNow(const QString &command)
{
    return std::system(qPrintable(command + QStringLiteral(" >/dev/null 2>&1"))) == 0;
}

// Asks a process to end (the daemon, on TERM, takes its rules out of the firewall first), and
// ends it if it will not.
void stopProcess(std::unique_ptr<QProcess> &process)
{
    if (!process)
        return;
    process->terminate();
    if (!process->waitForFinished(5000))
        process->kill();
    process->waitForFinished(1000);
    process.reset();
}

// For a program started from here, as a desktop or a service manager starts it, whatever this
// test was started with: the ending signals at their default action and not blocked.
void withEndingSignalsByDefault()
{
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signalNumber, &byDefault, nullptr);
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
}

} // namespace

// A fake IGD in one of the namespaces, and what it was asked.
class FakeIgd
{
public:
    // Empty when it listens, else what went wrong.
    QString start(const QString &netns, const QString &address, const QString &external,
                  const QString &mode);
    void stop();
    // The words of fakeigd.py that say how it behaves from its next request on.
    void setMode(const QString &mode);

    // The lines of its state files: the searches it answered, the HTTP requests it was sent,
    // the SOAP actions it has done, the mappings it holds.
    [[nodiscard]] QStringList searches() const { return lines("ssdp"); }
    [[nodiscard]] QStringList requests() const { return lines("requests"); }
    [[nodiscard]] QStringList answers() const { return lines("answers"); }
    [[nodiscard]] QStringList mappings() const { return lines("mappings"); }

private:
    [[nodiscard]] QStringList lines(const QString &name) const;

    std::unique_ptr<QTemporaryDir> m_state;
    std::unique_ptr<QProcess> m_process;
};

QString FakeIgd::start(const QString &netns, const QString &address, const QString &external,
                       const QString &mode)
{
    stop();
    m_state = std::make_unique<QTemporaryDir>();
    setMode(mode);
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->start(tool(QStringLiteral("ip")),
                     {"netns", "exec", netns, tool("python3"), ALEACAST_ROUTER_DIR "/fakeigd.py",
                      address, "5000", m_state->path(), external});
    QByteArray said;
    QElapsedTimer waited;
    waited.start();
    while (!said.contains("ready") && m_process->state() != QProcess::NotRunning
           && waited.elapsed() < 10000) {
        m_process->waitForReadyRead(100);
        said += m_process->readAll();
    }
    return said.contains("ready")
            ? QString()
            : QStringLiteral("the fake IGD did not start:\n%1").arg(QString::fromUtf8(said));
}

void FakeIgd::stop()
{
    stopProcess(m_process);
    // What it wrote down goes with it: the next case reads none of it.
    m_state.reset();
}

void FakeIgd::setMode(const QString &mode)
{
    QFile file(m_state->filePath(QStringLiteral("mode")));
    if (!file.open(QIODevice::WriteOnly) || file.write(mode.toUtf8()) != mode.toUtf8().size())
        qFatal("cannot write the fake IGD's mode");
}

QStringList FakeIgd::lines(const QString &name) const
{
    if (!m_state)
        return {};
    QFile file(m_state->filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// The router and its neighbours; the process itself moves into the LAN.
class HomeRouter
{
public:
    // Empty when the namespaces are up and the process is in the LAN, else why not.
    QString setUp();
    void tearDown();

    // Starts a router as a case describes it; empty when it answers, else what went wrong.
    struct Case
    {
        bool upnp = true;
        bool natPmp = true;
        bool igdVersion1 = false;
        QString wan = Wan;
        // Rules in front of the daemon: what this router keeps from it.
        QString firewall;
        // Mappings the router already holds, as its lease file lists them.
        QString leases;
        bool daemon = true;
        // A fake IGD on the router itself (in place of the daemon's UPnP, so with daemon
        // false), and one on the second LAN machine, 192.168.77.66, that poses as the router
        // with the internet address 6.6.6.6; each by the words that say how it behaves.
        std::optional<QString> gatewayIgd;
        std::optional<QString> posingIgd;
    };
    QString start(const Case &setup);
    void stop();

    [[nodiscard]] FakeIgd &gatewayIgd() { return m_gatewayIgd; }
    [[nodiscard]] FakeIgd &posingIgd() { return m_posingIgd; }

    // What the router's firewall lets in: the daemon's rules, and how many requests reached it.
    [[nodiscard]] QString openings() const;
    [[nodiscard]] int asks() const;
    // The lines the daemon has written so far that match, with those still in its pipe.
    [[nodiscard]] QString log(const QRegularExpression &lines);
    // The daemon stops for that long, as a busy router would: requests wait for it unanswered.
    void pauseFor(int ms);
    // What the router has said: the fake IGD on it, or the daemon.
    [[nodiscard]] bool hasSaid(const QString &line);

    // A TCP connection from the internet namespace: a connected socket, or -errno.
    [[nodiscard]] int connectFromInternet(const QHostAddress &to, quint16 port) const;

private:
    [[nodiscard]] QString inRouter(const QStringList &command) const;
    void resume();
    void signalDaemon(int signalNumber);
    // Whether the daemon has a socket on that local port, in /proc/net's table of that name.
    [[nodiscard]] bool daemonListens(const char *table, quint16 port) const;

    QString m_name;
    bool m_up = false;
    int m_lan = -1;
    int m_wan = -1;
    std::unique_ptr<QTemporaryDir> m_state;
    std::unique_ptr<QProcess> m_daemon;
    QString m_log;
    FakeIgd m_gatewayIgd;
    FakeIgd m_posingIgd;
    // Made once the event loop exists; ends a pause.
    std::unique_ptr<QTimer> m_pause;
};

QString HomeRouter::setUp()
{
    if (geteuid() != 0)
        return QStringLiteral("network namespaces need root");
    for (const char *name : {"ip", "nft", "miniupnpd", "python3"}) {
        if (tool(QLatin1String(name)).isEmpty())
            return QStringLiteral("%1 is not installed (scripts/install-deps.sh brings it)")
                    .arg(QLatin1String(name));
    }
    m_name = QStringLiteral("aleacast-test-%1").arg(getpid());
    if (!runNow(QStringLiteral("%1 up %2").arg(Script, m_name))) {
        runNow(QStringLiteral("%1 down %2").arg(Script, m_name));
        return QStringLiteral("the system refuses to create network namespaces");
    }
    m_up = true;
    m_lan = ::open(qPrintable(QStringLiteral("/run/netns/%1-lan").arg(m_name)),
                   O_RDONLY | O_CLOEXEC);
    m_wan = ::open(qPrintable(QStringLiteral("/run/netns/%1-wan").arg(m_name)),
                   O_RDONLY | O_CLOEXEC);
    if (m_lan < 0 || m_wan < 0 || setns(m_lan, CLONE_NEWNET) != 0)
        return QStringLiteral("cannot enter the LAN namespace: %1").arg(qt_error_string(errno));
    return {};
}

void HomeRouter::tearDown()
{
    stop();
    if (m_up)
        runNow(QStringLiteral("%1 down %2").arg(Script, m_name));
    m_up = false;
}

QString HomeRouter::inRouter(const QStringList &command) const
{
    QProcess process;
    process.start(tool(QStringLiteral("ip")),
                  QStringList{"netns", "exec", m_name + QStringLiteral("-router")} + command);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

QString HomeRouter::start(const Case &setup)
{
    stop();
    m_log.clear();
    m_state = std::make_unique<QTemporaryDir>();
    QFile firewall(QStringLiteral(ALEACAST_ROUTER_DIR "/firewall.nft"));
    QFile config(QStringLiteral(ALEACAST_ROUTER_DIR "/miniupnpd.conf"));
    if (!firewall.open(QIODevice::ReadOnly) || !config.open(QIODevice::ReadOnly))
        return QStringLiteral("router files missing");
    const QString rules = m_state->filePath(QStringLiteral("firewall.nft"));
    QFile out(rules);
    if (!out.open(QIODevice::WriteOnly))
        return out.errorString();
    out.write(firewall.readAll().replace("@EXTRA@", setup.firewall.toUtf8()));
    out.close();
    if (!runNow(QStringLiteral("%1 wan %2 %3").arg(Script, m_name, setup.wan))
        || !runNow(QStringLiteral("%1 firewall %2 %3").arg(Script, m_name, rules)))
        return QStringLiteral("the router's network or firewall failed");
    if (setup.gatewayIgd) {
        const QString failed = m_gatewayIgd.start(
                m_name + QStringLiteral("-router"), QStringLiteral("192.168.77.1"),
                setup.wan + QStringLiteral(".1"), *setup.gatewayIgd);
        if (!failed.isEmpty())
            return failed;
    }
    if (setup.posingIgd) {
        const QString failed =
                m_posingIgd.start(m_name + QStringLiteral("-other"),
                                  QStringLiteral("192.168.77.66"), PoserAddress, *setup.posingIgd);
        if (!failed.isEmpty())
            return failed;
    }
    if (!setup.daemon)
        return {};

    const auto yesNo = [](bool on) { return on ? QByteArray("yes") : QByteArray("no"); };
    QByteArray text = config.readAll();
    text.replace("@UPNP@", yesNo(setup.upnp))
            .replace("@NATPMP@", yesNo(setup.natPmp))
            .replace("@IGD1@", yesNo(setup.igdVersion1))
            .replace("@UUID@", QByteArray::number(getpid()).rightJustified(12, '0'))
            .replace("@STATE@", m_state->path().toUtf8());
    const QString conf = m_state->filePath(QStringLiteral("miniupnpd.conf"));
    QFile confFile(conf);
    QFile leases(m_state->filePath(QStringLiteral("leases")));
    if (!confFile.open(QIODevice::WriteOnly) || confFile.write(text) != text.size()
        || (!setup.leases.isEmpty()
            && (!leases.open(QIODevice::WriteOnly) || leases.write(setup.leases.toUtf8()) < 0)))
        return QStringLiteral("cannot write the router's configuration");
    confFile.close();
    leases.close();

    m_daemon = std::make_unique<QProcess>();
    m_daemon->setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(m_daemon.get(), &QProcess::readyRead, m_daemon.get(),
                     [this] { m_log += QString::fromUtf8(m_daemon->readAll()); });
    // -d: in the foreground, logging to its output; -P: a pid file of its own.
    m_daemon->start(tool(QStringLiteral("ip")),
                    {"netns", "exec", m_name + QStringLiteral("-router"), tool("miniupnpd"), "-d",
                     "-f", conf, "-P", m_state->filePath(QStringLiteral("miniupnpd.pid"))});
    QElapsedTimer waited;
    waited.start();
    // The daemon says when each of its services listens, but for PCP over IPv6, whose socket
    // it opens after saying so.
    const auto ready = [&] {
        return (!setup.upnp || m_log.contains(QLatin1String("HTTP listening")))
                && (!setup.natPmp
                    || (m_log.contains(QLatin1String("Listening for NAT-PMP/PCP"))
                        && daemonListens("udp6", PcpServerPort)));
    };
    while (!ready() && m_daemon->state() != QProcess::NotRunning && waited.elapsed() < 10000)
        m_daemon->waitForReadyRead(100);
    return ready() ? QString() : QStringLiteral("miniupnpd did not start:\n%1").arg(m_log);
}

bool HomeRouter::daemonListens(const char *table, quint16 port) const
{
    // The daemon's network namespace, seen through its process: after the heading, a socket a
    // line, whose second field is the local "address:port", the port in hex.
    QFile sockets(
            QStringLiteral("/proc/%1/net/%2").arg(m_daemon->processId()).arg(QLatin1String(table)));
    if (!sockets.open(QIODevice::ReadOnly))
        return false;
    const QByteArray local = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    const QList<QByteArray> lines = sockets.readAll().split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines.at(i).simplified().split(' ').value(1).endsWith(local))
            return true;
    }
    return false;
}

void HomeRouter::stop()
{
    m_gatewayIgd.stop();
    m_posingIgd.stop();
    // A stopped daemon would not take its rules out at the end.
    resume();
    stopProcess(m_daemon);
}

QString HomeRouter::log(const QRegularExpression &lines)
{
    while (m_daemon && m_daemon->waitForReadyRead(0)) { }
    // Without the daemon's name before each line, so that more of them fit a test's message.
    return m_log.split(u'\n')
            .filter(lines)
            .replaceInStrings(QRegularExpression(QStringLiteral("^miniupnpd\\[\\d+\\]: ")), {})
            .join(u'\n');
}

void HomeRouter::pauseFor(int ms)
{
    if (!m_pause) {
        m_pause = std::make_unique<QTimer>();
        m_pause->setSingleShot(true);
        QObject::connect(m_pause.get(), &QTimer::timeout, m_pause.get(), [this] { resume(); });
    }
    signalDaemon(SIGSTOP);
    m_pause->start(ms);
}

void HomeRouter::resume()
{
    if (m_pause)
        m_pause->stop();
    signalDaemon(SIGCONT);
}

bool HomeRouter::hasSaid(const QString &line)
{
    return m_gatewayIgd.answers().contains(line)
            || log(QRegularExpression(QRegularExpression::escape(line))).contains(line);
}

void HomeRouter::signalDaemon(int signalNumber)
{
    // A process id of 0 would signal this whole process group.
    if (m_daemon && m_daemon->state() == QProcess::Running && m_daemon->processId() > 0)
        ::kill(pid_t(m_daemon->processId()), signalNumber);
}

QString HomeRouter::openings() const
{
    return inRouter({"nft", "list", "chain", "inet", "homerouter", "upnp_prerouting"})
            + inRouter({"nft", "list", "chain", "inet", "homerouter", "upnp_forward"});
}

int HomeRouter::asks() const
{
    const QString text = inRouter({"nft", "list", "counter", "inet", "homerouter", "asks"});
    const qsizetype at = text.indexOf(QLatin1String("packets "));
    return at < 0 ? -1 : text.mid(at + 8).section(u' ', 0, 0).toInt();
}

int HomeRouter::connectFromInternet(const QHostAddress &to, quint16 port) const
{
    // A socket belongs to the namespace it was made in: make it there, then come back.
    if (setns(m_wan, CLONE_NEWNET) != 0)
        return -errno;
    const bool v6 = to.protocol() == QAbstractSocket::IPv6Protocol;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int made = errno;
    if (setns(m_lan, CLONE_NEWNET) != 0)
        qFatal("cannot return to the LAN namespace");
    if (fd < 0)
        return -made;
    sockaddr_storage address{};
    socklen_t length = 0;
    if (v6) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = to.toIPv6Address();
        std::copy(std::begin(bytes.c), std::end(bytes.c), in6->sin6_addr.s6_addr);
        length = sizeof(sockaddr_in6);
    } else {
        auto *in4 = reinterpret_cast<sockaddr_in *>(&address);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(port);
        in4->sin_addr.s_addr = htonl(to.toIPv4Address());
        length = sizeof(sockaddr_in);
    }
    // The router answers at once either way: the host's SYN-ACK, or its own reset.
    int error = 0;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), length) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            pollfd waiting{fd, POLLOUT, 0};
            socklen_t size = sizeof error;
            error = ::poll(&waiting, 1, 5000) == 1
                            && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0
                    ? error
                    : ETIMEDOUT;
        }
    }
    if (error != 0) {
        ::close(fd);
        return -error;
    }
    return fd;
}

// The built program on a private X display with a window manager, in the LAN namespace where
// this process runs, driven by keys through xdotool as a user drives it. Windows are told apart
// by their titles, which is all that X shows of them.
class RealProgram
{
public:
    ~RealProgram();

    // Empty when every tool is installed, else the one that is not.
    [[nodiscard]] static QString missingTool();
    // Empty when the program shows its main window, else what went wrong.
    QString start();
    // Waits until this program shows a window of that title; false if none does in time.
    bool waitForWindow(const QString &title);
    // Gives the keyboard to the program's window of that title and presses the keys.
    bool press(const QString &title, const QStringList &keys);
    // Whether a datagram waits unread on a socket of the program's network namespace.
    [[nodiscard]] bool hasUnreadDatagrams() const;
    [[nodiscard]] QProcess &process() { return m_program; }
    [[nodiscard]] QString output() const { return m_output; }

private:
    // Runs an X client to its end within timeoutMs: its output, or nothing if it failed.
    std::optional<QString> runOnDisplay(const QString &name, const QStringList &arguments,
                                        int timeoutMs);
    [[nodiscard]] QStringList findWindow(const QString &title) const;

    QTemporaryDir m_home;
    QProcessEnvironment m_environment;
    QProcess m_display;
    QProcess m_sessionBus;
    QProcess m_windowManager;
    QProcess m_program;
    QString m_output;
};

QString RealProgram::missingTool()
{
    for (const char *name : {"Xvfb", "unshare", "dbus-daemon", "openbox", "xdotool", "xprop"}) {
        if (tool(QLatin1String(name)).isEmpty())
            return QLatin1String(name);
    }
    return {};
}

RealProgram::~RealProgram()
{
    for (QProcess *process : {&m_program, &m_windowManager, &m_sessionBus, &m_display}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        // Terminated first, so that each can tidy up after itself.
        process->terminate();
        if (!process->waitForFinished(5000))
            process->kill();
        process->waitForFinished(1000);
    }
}

QString RealProgram::start()
{
    if (!m_home.isValid())
        return QStringLiteral("no folder for the desktop");
    const QString runtime = m_home.filePath(QStringLiteral("runtime"));
    if (!QDir().mkdir(runtime)
        || !QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return QStringLiteral("no runtime folder for the desktop");
    // The display server prints the number it took, once it takes clients. It listens on the
    // abstract socket alone, which belongs to this network namespace: a socket file would be
    // shared with every display of that number on the machine. So every display in a namespace
    // of its own takes the same number, and the keymap the server compiles at its start would
    // go to the same file as theirs, which two servers starting at once spoil for each other:
    // it writes to a folder of its own, in a mount namespace of its own.
    m_display.start(tool(QStringLiteral("unshare")),
                    {"--mount", "--propagation", "private", "sh", "-c",
                     "mount -t tmpfs keymaps /var/lib/xkb && exec \"$0\" \"$@\"",
                     tool(QStringLiteral("Xvfb")), "-displayfd", "1", "-screen", "0",
                     "1280x1024x24", "-nolisten", "tcp", "-nolisten", "unix"});
    QString number;
    while (!number.contains(u'\n') && m_display.waitForReadyRead(10000))
        number += QString::fromUtf8(m_display.readAllStandardOutput());
    if (number.trimmed().isEmpty())
        return QStringLiteral("Xvfb gave no display number: %1")
                .arg(QString::fromUtf8(m_display.readAllStandardError()));

    // The user's own settings stay out of it: no configuration of theirs is read. What the
    // sanitizers are told goes through, so that a report of the program's is seen.
    const QProcessEnvironment inherited = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"PATH", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (inherited.contains(QLatin1String(name)))
            m_environment.insert(QLatin1String(name), inherited.value(QLatin1String(name)));
    }
    m_environment.insert(QStringLiteral("HOME"), m_home.path());
    m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(".config"));
    m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    m_environment.insert(QStringLiteral("DISPLAY"), u':' + number.trimmed());
    // A desktop has a session bus; without one, the bus library leaks as it looks for one.
    m_sessionBus.setProcessEnvironment(m_environment);
    m_sessionBus.start(tool(QStringLiteral("dbus-daemon")),
                       {"--session", "--nofork", "--print-address=1"});
    QString address;
    while (!address.contains(u'\n') && m_sessionBus.waitForReadyRead(10000))
        address += QString::fromUtf8(m_sessionBus.readAllStandardOutput());
    if (address.trimmed().isEmpty())
        return QStringLiteral("dbus-daemon gave no address");
    m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address.trimmed());
    m_windowManager.setProcessEnvironment(m_environment);
    m_windowManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_windowManager.start(tool(QStringLiteral("openbox")), {});
    QElapsedTimer waited;
    waited.start();
    // A window manager shows that it runs only on the root window: asked again every 100 ms,
    // or at once should it end.
    while (!runOnDisplay("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}, 2000)
                    .value_or(QString())
                    .contains(QLatin1String("window id"))) {
        if (m_windowManager.state() == QProcess::NotRunning || waited.elapsed() > 10000)
            return QStringLiteral("the window manager did not start (%1 after %2 ms)")
                    .arg(m_windowManager.state() == QProcess::NotRunning
                                 ? QStringLiteral("it ended with %1")
                                           .arg(m_windowManager.exitCode())
                                 : QStringLiteral("it runs"))
                    .arg(waited.elapsed());
        m_windowManager.waitForFinished(100);
    }

    QProcessEnvironment environment = m_environment;
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    m_program.setProcessEnvironment(environment);
    m_program.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&m_program, &QProcess::readyRead, &m_program,
                     [this] { m_output += QString::fromUtf8(m_program.readAll()); });
    m_program.setChildProcessModifier(withEndingSignalsByDefault);
    m_program.start(QStringLiteral(ALEACAST_PROGRAM), {});
    if (!m_program.waitForStarted(10000))
        return m_program.errorString();
    return waitForWindow(AppTitle) ? QString() : QStringLiteral("no main window: %1").arg(m_output);
}

std::optional<QString> RealProgram::runOnDisplay(const QString &name, const QStringList &arguments,
                                                 int timeoutMs)
{
    QProcess client;
    client.setProcessEnvironment(m_environment);
    client.start(tool(name), arguments);
    if (!client.waitForFinished(timeoutMs)) {
        client.kill();
        client.waitForFinished(1000);
        return std::nullopt;
    }
    if (client.exitStatus() != QProcess::NormalExit || client.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(client.readAllStandardOutput());
}

bool RealProgram::hasUnreadDatagrams() const
{
    for (const char *family : {"udp", "udp6"}) {
        QFile table(QStringLiteral("/proc/%1/net/%2")
                            .arg(m_program.processId())
                            .arg(QLatin1String(family)));
        if (!table.open(QIODevice::ReadOnly))
            return true;
        // After the heading, a socket a line; its fifth field is "tx_queue:rx_queue" in hex.
        const QList<QByteArray> lines = table.readAll().split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
            const QList<QByteArray> queues = fields.value(4).split(':');
            if (queues.size() == 2 && queues.at(1).toULongLong(nullptr, 16) != 0)
                return true;
        }
    }
    return false;
}

// xdotool's search for the program's shown window of exactly that title, waiting until there is
// one: the window it finds is the one the commands after it act on.
QStringList RealProgram::findWindow(const QString &title) const
{
    return {"search", "--all",
            "--sync", "--onlyvisible",
            "--pid",  QString::number(m_program.processId()),
            "--name", QStringLiteral("^%1$").arg(QRegularExpression::escape(title))};
}

bool RealProgram::waitForWindow(const QString &title)
{
    return runOnDisplay("xdotool", findWindow(title), 10000).has_value();
}

bool RealProgram::press(const QString &title, const QStringList &keys)
{
    // Apart: keys sent on from the search would go to the window it found, which may be gone by
    // the time the last one is sent.
    return runOnDisplay("xdotool", findWindow(title) + QStringList{"windowactivate", "--sync"},
                        10000)
                   .has_value()
            && runOnDisplay("xdotool", QStringList{"key", "--delay", "100"} + keys, 10000)
                       .has_value();
}

Q_DECLARE_METATYPE(HomeRouter::Case)

namespace {

// A router whose only mapping service is the fake IGD, behaving as mode says; PCP and NAT-PMP
// find their port closed.
HomeRouter::Case fakeUpnpRouter(const QString &mode)
{
    HomeRouter::Case router;
    router.daemon = false;
    router.gatewayIgd = mode;
    return router;
}

enum class Service { Upnp, NatPmp, Pcp };

// The daemon with one mapping service for IPv4. NAT-PMP and PCP share its port 5351, and the
// firewall tells them apart by the version byte; UPnP's router has neither, since its PCP would
// answer over IPv6 even so.
HomeRouter::Case routerWithOnly(Service service)
{
    HomeRouter::Case router;
    router.upnp = service == Service::Upnp;
    router.natPmp = service != Service::Upnp;
    router.firewall = service == Service::Upnp ? QStringLiteral("udp dport 5351 reject")
            : service == Service::NatPmp       ? QStringLiteral("udp dport 5351 @th,64,8 2 drop")
                                               : QStringLiteral("udp dport 5351 @th,64,8 0 drop");
    return router;
}

} // namespace

class TestHomeRouter : public QObject
{
    Q_OBJECT

public:
    TestHomeRouter(HomeRouter &router, const QString &unavailable)
        : m_router(router)
        , m_unavailable(unavailable)
    {
    }

private slots:
    void init();
    void cleanup();
    void portIsOpenedForPlayersAndClosedAtExit();
    void aPinholeGrantedLateIsRemovedAgain();
    void routerAnswersWithinTheBound_data();
    void routerAnswersWithinTheBound();
    void aLanDeviceThatPosesAsTheRouterIsNeverAsked_data();
    void aLanDeviceThatPosesAsTheRouterIsNeverAsked();
    void whatTheRouterSendsIsBounded_data();
    void whatTheRouterSendsIsBounded();
    void renewalsGoOnAfterATrickledAnswer();
    void endingNeverWaitsForTheRouter();
    void exitDuringAGrantLeavesNoMapping_data();
    void exitDuringAGrantLeavesNoMapping();
    void aLateGrantIsTakenBackBeforeTheNextAdd();
    void portOpensAgainAfterCloseWhileOpening_data();
    void portOpensAgainAfterCloseWhileOpening();
    void theWebPortOpensAndClosesBesideTheTablesPort_data();
    void theWebPortOpensAndClosesBesideTheTablesPort();
    void everyEndOfTheProgramClosesThePort_data();
    void everyEndOfTheProgramClosesThePort();
    void theHostWithoutAWindowClosesThePortAtItsEnd_data();
    void theHostWithoutAWindowClosesThePortAtItsEnd();

private:
    // Hosts a table on port 1812 and opens the connections window.
    void host();
    // Presses the button and waits for the attempt to end; returns its time.
    qint64 openPort();
    // Chooses Exit; true once the program has ended, within the bound of Exit.
    [[nodiscard]] bool exitProgram();
    [[nodiscard]] QString text(const char *name) const;
    // A player from the internet who has connected to the host; fails the test otherwise.
    QTcpSocket *player(const QString &address);

    HomeRouter &m_router;
    QString m_unavailable;
    std::unique_ptr<TableCopy> m_copy;
    TCPServForm *m_form = nullptr;
    QList<QTcpSocket *> m_players;
};

void TestHomeRouter::init()
{
    if (!m_unavailable.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no home router to test against: %1").arg(m_unavailable)));
}

void TestHomeRouter::cleanup()
{
    qDeleteAll(m_players);
    m_players.clear();
    m_copy.reset();
    m_router.stop();
}

void TestHomeRouter::host()
{
    m_copy = std::make_unique<TableCopy>();
    findControl<QAction>(m_copy->window.get(), "mnuServerMode")->trigger();
    QCOMPARE(m_copy->state.LinkMode, ModeHost);
    m_form = &m_copy->window->servForm();
    QVERIFY(m_copy->open(QStringLiteral("TCPServForm")));
}

qint64 TestHomeRouter::openPort()
{
    QElapsedTimer attempt;
    attempt.start();
    findControl<QPushButton>(m_form, "cmdRouterPort")->click();
    const PortMapping &mapping = m_form->portMapping();
    [&] {
        QTRY_VERIFY_WITH_TIMEOUT(mapping.state() != PortMapping::State::Opening, AttemptBoundMs);
    }();
    qInfo("attempt took %lld ms: %s | %s", attempt.elapsed(), qPrintable(mapping.statusText()),
          qPrintable(mapping.detailText().replace(u'\n', QLatin1String("; "))));
    return attempt.elapsed();
}

bool TestHomeRouter::exitProgram()
{
    QSignalSpy ended(m_copy->window.get(), &AleacastMain::programEnded);
    findControl<QAction>(m_copy->window.get(), "mnuExit")->trigger();
    return ended.size() == 1 || ended.wait(PortMapping::CloseMs + 1000);
}

QString TestHomeRouter::text(const char *name) const
{
    if (auto *box = m_form->findChild<QLineEdit *>(QLatin1String(name)))
        return box->text();
    if (auto *box = m_form->findChild<QPlainTextEdit *>(QLatin1String(name)))
        return box->toPlainText();
    return findControl<QLabel>(m_form, name)->text();
}

QTcpSocket *TestHomeRouter::player(const QString &address)
{
    const int fd = m_router.connectFromInternet(QHostAddress(address), DicePort);
    if (fd < 0) {
        qWarning("connecting to %s from the internet: %s", qPrintable(address),
                 qPrintable(qt_error_string(-fd)));
        return nullptr;
    }
    auto *socket = new QTcpSocket;
    m_players.append(socket);
    socket->setSocketDescriptor(fd);
    return socket;
}

// The whole road: nothing goes to the router until asked; then the port is open, players on
// the internet join at the address shown, over IPv4 and IPv6, and a roll line reaches the host
// and the other players; Exit removes the mapping, and a new player is turned away.
void TestHomeRouter::portIsOpenedForPlayersAndClosedAtExit()
{
    QCOMPARE(m_router.start({}), QString());
    host();
    QCoreApplication::processEvents();
    QCOMPARE(m_router.asks(), 0);
    QVERIFY(m_router.connectFromInternet(QHostAddress(RouterWan), DicePort) == -ECONNREFUSED);

    QVERIFY(openPort() < PortMapping::AttemptMs);
    QCOMPARE(m_form->portMapping().state(), PortMapping::State::Open);
    QCOMPARE(text("txtPublicAddress"), RouterWan);
    QCOMPARE(text("txtPublicIPv6"), HostIPv6);
    QVERIFY(text("txtRouterDetail").contains(QStringLiteral("PCP at 192.168.77.1: mapped")));
    QVERIFY(m_router.asks() > 0);

    QTcpSocket *ann = player(RouterWan);
    QTcpSocket *bob = player(RouterWan);
    QTcpSocket *cid = player(HostIPv6);
    QVERIFY(ann && bob && cid);
    HostSession &session = m_form->session();
    QTRY_COMPARE(session.entries().size(), 3);
    const QByteArray line = "Ann Rolled 2d6 for a 7~";
    ann->write(line);
    QTRY_VERIFY(bob->bytesAvailable() >= line.size() && cid->bytesAvailable() >= line.size());
    QCOMPARE(bob->readAll(), line);
    QCOMPARE(cid->readAll(), line);
    const RollLog &log = m_copy->window->log();
    QTRY_VERIFY(log.rowCount() > 0
                && log.entry(log.rowCount() - 1) == QStringLiteral("Ann Rolled 2d6 for a 7"));

    QSignalSpy ended(m_copy->window.get(), &AleacastMain::programEnded);
    QElapsedTimer closing;
    closing.start();
    findControl<QAction>(m_copy->window.get(), "mnuExit")->trigger();
    QVERIFY(ended.wait(PortMapping::CloseMs + 1000) || ended.size() == 1);
    qInfo("Exit ended the program after %lld ms: %s", closing.elapsed(),
          qPrintable(m_form->portMapping().detailText().replace(u'\n', QLatin1String("; "))));
    QVERIFY(!m_router.openings().contains(OurForward));
    QVERIFY2(!m_router.openings().contains(OurPinhole), qPrintable(m_router.log(PcpLines)));
    QCOMPARE(m_router.connectFromInternet(QHostAddress(RouterWan), DicePort), -ECONNREFUSED);
    QCOMPARE(m_router.connectFromInternet(QHostAddress(HostIPv6), DicePort), -ECONNREFUSED);
}

// A router busy for half a second before it answers the pinhole's MAP: the pinhole is granted,
// and removed again when asked. Had the MAP been sent again meanwhile, this router would take
// the second for a refresh, forget the nonce, and refuse the delete.
void TestHomeRouter::aPinholeGrantedLateIsRemovedAgain()
{
    QCOMPARE(m_router.start({}), QString());
    PcpClient pcp(QAbstractSocket::IPv6Protocol);
    QList<MappingAnswer> answers;
    QStringList removals;
    connect(&pcp, &MappingProtocol::answered, &pcp,
            [&answers](const MappingAnswer &answer) { answers.append(answer); });
    connect(&pcp, &MappingProtocol::unmapped, &pcp,
            [&removals](const MappingRemoval &removal) { removals.append(removal.detail); });
    m_router.pauseFor(500);
    pcp.map({DicePort, PortMapping::LeaseSeconds, QHostAddress(HostIPv6)});
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 1, PcpClient::GiveUpMs + 1000);
    QVERIFY2(answers.first().outcome == MappingAnswer::Outcome::Mapped,
             qPrintable(answers.first().detail));
    QVERIFY(m_router.openings().contains(OurPinhole));

    pcp.unmap();
    QTRY_COMPARE_WITH_TIMEOUT(removals.size(), 1, PcpClient::GiveUpMs + 1000);
    QVERIFY2(removals.first().contains(QStringLiteral("result 0 (SUCCESS)")),
             qPrintable(removals.first() + u'\n' + m_router.log(PcpLines)));
    QVERIFY2(!m_router.openings().contains(OurPinhole), qPrintable(m_router.log(PcpLines)));
}

void TestHomeRouter::routerAnswersWithinTheBound_data()
{
    QTest::addColumn<HomeRouter::Case>("router");
    // What the window says and shows once the attempt is over.
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("ipv6");
    // How a new player fares at the router's IPv4 port 1812 when it is not ours.
    QTest::addColumn<int>("turnedAway");

    const QString open = QStringLiteral("Port 1812 is open on the router");
    const HomeRouter::Case upnp = routerWithOnly(Service::Upnp);
    QTest::newRow("UPnP IGD v2 alone")
            << upnp << open << "UPnP IGD:2 at 192.168.77.1: AddAnyPortMapping" << RouterWan
            << HostIPv6 << ECONNREFUSED;
    HomeRouter::Case upnp1 = upnp;
    upnp1.igdVersion1 = true;
    QTest::newRow("UPnP IGD v1 alone")
            << upnp1 << open << "UPnP IGD:1 at 192.168.77.1: AddPortMapping" << RouterWan << ""
            << ECONNREFUSED;
    QTest::newRow("UPnP off, NAT-PMP on")
            << routerWithOnly(Service::NatPmp) << open << "NAT-PMP at 192.168.77.1: mapped"
            << RouterWan << "" << ECONNREFUSED;
    QTest::newRow("PCP alone") << routerWithOnly(Service::Pcp) << open
                               << "PCP at 192.168.77.1: mapped" << RouterWan << HostIPv6
                               << ECONNREFUSED;
    HomeRouter::Case silent;
    silent.daemon = false;
    silent.firewall = QStringLiteral("udp dport { 1900, 5351 } drop");
    QTest::newRow("no router answers") << silent
                                       << "No router answered. Forward TCP port 1812 on your "
                                          "router to this machine, 192.168.77.10"
                                       << "PCP at 192.168.77.1: no answer"
                                       << ""
                                       << "" << ECONNREFUSED;
    HomeRouter::Case shared;
    shared.wan = QStringLiteral("100.64.0");
    QTest::newRow("router behind a provider's NAT")
            << shared << "Players on the internet cannot reach this router"
            << "router's address 100.64.0.1"
            << "" << HostIPv6 << ECONNREFUSED;
    HomeRouter::Case taken;
    taken.leases = QStringLiteral("TCP:1812:192.168.77.11:1812:%1:another machine\n")
                           .arg(QDateTime::currentSecsSinceEpoch() + 3600);
    QTest::newRow("port forwarded to another machine")
            << taken << "already forwards port 1812 to another machine"
            << "but as port 1813: 1812 is taken"
            << ""
            << HostIPv6
            // Forwarded to the other machine, which is not there.
            << EHOSTUNREACH;
}

// Whatever the router does, the window answers within the bound, in words and with the detail,
// and an open port lets a player in and is removed again when closed from the window.
void TestHomeRouter::routerAnswersWithinTheBound()
{
    QFETCH(HomeRouter::Case, router);
    QFETCH(QString, status);
    QFETCH(QString, detail);
    QFETCH(QString, address);
    QFETCH(QString, ipv6);
    QFETCH(int, turnedAway);
    QCOMPARE(m_router.start(router), QString());
    host();
    QVERIFY(openPort() < PortMapping::AttemptMs);
    QVERIFY2(text("lblRouterStatus").contains(status), qPrintable(text("lblRouterStatus")));
    QVERIFY2(text("txtRouterDetail").contains(detail), qPrintable(text("txtRouterDetail")));
    QCOMPARE(text("txtPublicAddress"), address);
    QCOMPARE(text("txtPublicIPv6"), ipv6);
    if (!address.isEmpty())
        QVERIFY(player(address));
    else
        QCOMPARE(m_router.connectFromInternet(QHostAddress(router.wan + ".1"), DicePort),
                 -turnedAway);
    if (!ipv6.isEmpty())
        QVERIFY(player(ipv6));
    else
        QCOMPARE(m_router.connectFromInternet(QHostAddress(HostIPv6), DicePort), -ECONNREFUSED);

    auto *button = findControl<QPushButton>(m_form, "cmdRouterPort");
    if (m_form->portMapping().state() == PortMapping::State::Open) {
        button->click();
        QTRY_COMPARE_WITH_TIMEOUT(m_form->portMapping().state(), PortMapping::State::Closed,
                                  PortMapping::CloseMs + 1000);
    }
    // Only the other machine's mapping, if any, is left.
    const QString what = m_form->portMapping().detailText() + u'\n' + m_router.openings()
            + m_router.log(QRegularExpression(QStringLiteral(".")));
    QVERIFY2(!m_router.openings().contains(OurForward), qPrintable(what));
    QVERIFY2(!m_router.openings().contains(OurPinhole), qPrintable(what));
}

void TestHomeRouter::everyEndOfTheProgramClosesThePort_data()
{
    // The signals sent to the program one after the other, or none for closing its main window.
    QTest::addColumn<QList<int>>("signalNumbers");
    QTest::newRow("SIGINT") << QList<int>{SIGINT};
    QTest::newRow("SIGHUP") << QList<int>{SIGHUP};
    QTest::newRow("SIGTERM") << QList<int>{SIGTERM};
    QTest::newRow("SIGTERM, then SIGINT while it ends") << QList<int>{SIGTERM, SIGINT};
    QTest::newRow("main window closed") << QList<int>{};
}

// The built program in Server Mode, its port opened from the connections window, then ended by
// a signal or by closing its window as a user does: it ends within the close bound, with its
// forward and its pinhole gone from the router.
void TestHomeRouter::everyEndOfTheProgramClosesThePort()
{
    QFETCH(QList<int>, signalNumbers);
    if (const QString missing = RealProgram::missingTool(); !missing.isEmpty())
        QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/install-deps.sh brings it)")
                                 .arg(missing)));
    QCOMPARE(m_router.start({}), QString());
    RealProgram program;
    QCOMPARE(program.start(), QString());
    // Server Mode is the File menu's first item; two items share its access key.
    const QString serverMode = QStringLiteral("Aleacast - Server Mode");
    QVERIFY(program.press(AppTitle, {"alt+f", "Home", "Return"}));
    QVERIFY2(program.waitForWindow(serverMode), qPrintable(program.output()));
    QVERIFY(program.press(serverMode, {"alt+f", "c"}));
    QVERIFY(program.press(QStringLiteral("TCP Server"), {"alt+o"}));
    // The router answers once it has made the rules. The program has the answer once no
    // datagram waits for it, since it reads and handles an answer in one go, and only then
    // looks at a signal: an end that came before would abandon the attempt instead.
    QTRY_VERIFY_WITH_TIMEOUT(m_router.openings().contains(OurForward)
                                     && m_router.openings().contains(OurPinhole)
                                     && !program.hasUnreadDatagrams(),
                             AttemptBoundMs);

    QElapsedTimer ending;
    ending.start();
    for (int signalNumber : signalNumbers)
        QCOMPARE(::kill(pid_t(program.process().processId()), signalNumber), 0);
    if (signalNumbers.isEmpty())
        QVERIFY(program.press(serverMode, {"alt+F4"}));
    const bool ended = program.process().waitForFinished(PortMapping::CloseMs + 1000);
    qInfo("the program ended after %lld ms: %s", ending.elapsed(),
          qPrintable(program.output().trimmed()));
    QVERIFY(ended);
    QVERIFY2(!m_router.openings().contains(OurForward), qPrintable(m_router.openings()));
    QVERIFY2(!m_router.openings().contains(OurPinhole), qPrintable(m_router.openings()));
    QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.process().exitCode(), 0);
}

void TestHomeRouter::theHostWithoutAWindowClosesThePortAtItsEnd_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
}

// aleacast-host --open-router, as a server runs it: once its log says the port is open, a
// player from the internet joins; the signal ends it within the close bound, with its forward
// and its pinhole gone from the router, the player's connection closed and the log saying so.
void TestHomeRouter::theHostWithoutAWindowClosesThePortAtItsEnd()
{
    QFETCH(int, signalNumber);
    QCOMPARE(m_router.start({}), QString());
    auto program = std::make_unique<QProcess>();
    const auto stop = qScopeGuard([&program] { stopProcess(program); });
    program->setChildProcessModifier(withEndingSignalsByDefault);
    program->start(QStringLiteral(ALEACAST_HOST_PROGRAM), {QStringLiteral("--open-router")});
    QVERIFY(program->waitForStarted(10000));
    QString output;
    const auto said = [&program, &output](const QString &pattern) {
        output += QString::fromUtf8(program->readAllStandardOutput());
        return output.contains(
                QRegularExpression(QStringLiteral(" (?:router|player) ") + pattern + u'\n'));
    };
    // Written once the answer is handled: a signal now cannot come halfway through it.
    QTRY_VERIFY2_WITH_TIMEOUT(said(QStringLiteral("Address for players: 11\\.22\\.33\\.1")),
                              qPrintable(output), AttemptBoundMs);
    QVERIFY(m_router.openings().contains(OurForward));
    QVERIFY(m_router.openings().contains(OurPinhole));
    QTcpSocket *joined = player(RouterWan);
    QVERIFY(joined);
    // The player's port as the router's masquerade makes it.
    QTRY_VERIFY2(said(QStringLiteral("1: \\[1812,\\d+\\] INCOMING!\\.\\.\\.")), qPrintable(output));

    QElapsedTimer ending;
    ending.start();
    QCOMPARE(::kill(pid_t(program->processId()), signalNumber), 0);
    QVERIFY(program->waitForFinished(PortMapping::CloseMs + 1000));
    qInfo("aleacast-host ended after %lld ms", ending.elapsed());
    QVERIFY2(!m_router.openings().contains(OurForward), qPrintable(m_router.openings()));
    QVERIFY2(!m_router.openings().contains(OurPinhole), qPrintable(m_router.openings()));
    QVERIFY2(said(QStringLiteral("Port 1812 is closed on the router\\.")), qPrintable(output));
    QCOMPARE(program->readAllStandardError(), QByteArray());
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);
    QTRY_COMPARE(joined->state(), QAbstractSocket::UnconnectedState);
}

void TestHomeRouter::aLanDeviceThatPosesAsTheRouterIsNeverAsked_data()
{
    QTest::addColumn<HomeRouter::Case>("router");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("detail");
    HomeRouter::Case beside = routerWithOnly(Service::Upnp);
    beside.posingIgd = QStringLiteral("huge-description");
    QTest::newRow("beside the router's own UPnP")
            << beside << RouterWan << "UPnP IGD:2 at 192.168.77.1: AddAnyPortMapping";
    HomeRouter::Case alone = beside;
    alone.daemon = false;
    QTest::newRow("with no UPnP on the router")
            << alone << ""
            << "UPnP: no gateway answered in 2 s (not the router, so not asked: 192.168.77.66)";
}

// A second machine on the LAN that answers the search as an IGD, with an invented internet
// address and a description of 1.5 GB, is sent nothing at all: the router's own UPnP maps the
// port, or nothing does, and the address players are given is only ever the router's.
void TestHomeRouter::aLanDeviceThatPosesAsTheRouterIsNeverAsked()
{
    QFETCH(HomeRouter::Case, router);
    QFETCH(QString, address);
    QFETCH(QString, detail);
    QCOMPARE(m_router.start(router), QString());
    host();
    QVERIFY(openPort() < PortMapping::AttemptMs);
    // It heard the search and answered it.
    QTRY_VERIFY(!m_router.posingIgd().searches().isEmpty());
    QCOMPARE(m_router.posingIgd().requests(), QStringList());
    for (const char *name :
         {"lblRouterStatus", "txtPublicAddress", "txtPublicIPv6", "txtRouterDetail"})
        QVERIFY2(!text(name).contains(PoserAddress), name);
    QVERIFY2(text("txtRouterDetail").contains(detail), qPrintable(text("txtRouterDetail")));
    QCOMPARE(text("txtPublicAddress"), address);
    QCOMPARE(m_form->portMapping().state(),
             address.isEmpty() ? PortMapping::State::Closed : PortMapping::State::Open);
    if (!address.isEmpty()) {
        QVERIFY(m_router.openings().contains(OurForward));
        QVERIFY(player(address));
    }
}

void TestHomeRouter::whatTheRouterSendsIsBounded_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("detail");
    QTest::newRow("an endless description")
            << "endless-description"
            << "UPnP: the description at 192.168.77.1: an answer longer than 262144 bytes";
    QTest::newRow("a trickled description")
            << "trickle-description"
            << "UPnP: the description at 192.168.77.1: no whole answer within 3 s";
    QTest::newRow("trickled SOAP answers")
            << "trickle-soap"
            << "UPnP IGD:2 at 192.168.77.1: GetStatusInfo: no whole answer within 3 s";
}

// The router itself is read no further than a bound in size and in time, however much or
// however slowly it sends: the attempt ends well within its own bound and says why.
void TestHomeRouter::whatTheRouterSendsIsBounded()
{
    QFETCH(QString, mode);
    QFETCH(QString, detail);
    QCOMPARE(m_router.start(fakeUpnpRouter(mode)), QString());
    host();
    QVERIFY(openPort() < PortMapping::AttemptMs);
    QCOMPARE(m_form->portMapping().state(), PortMapping::State::Closed);
    QVERIFY2(text("txtRouterDetail").contains(detail), qPrintable(text("txtRouterDetail")));
}

// A renewal whose answers the router trickles ends at its bound and is retried; the retry
// reaches the router and renews the lease, so renewals go on.
void TestHomeRouter::renewalsGoOnAfterATrickledAnswer()
{
    QCOMPARE(m_router.start(fakeUpnpRouter({})), QString());
    host();
    QVERIFY(openPort() < PortMapping::AttemptMs);
    PortMapping &mapping = m_form->portMapping();
    QCOMPARE(mapping.state(), PortMapping::State::Open);
    QCOMPARE(m_router.gatewayIgd().mappings(), QStringList{"1812 192.168.77.10 3600"});
    const auto renewals = [this] {
        return m_router.gatewayIgd()
                .requests()
                .filter(QStringLiteral("POST AddPortMapping"))
                .size();
    };

    m_router.gatewayIgd().setMode(QStringLiteral("trickle-soap"));
    mapping.onRenewalDue();
    const QString trickled =
            QStringLiteral("Renewal: UPnP IGD:2 at 192.168.77.1: GetExternalIPAddress: no "
                           "whole answer within 3 s");
    QTRY_VERIFY_WITH_TIMEOUT(text("txtRouterDetail").contains(trickled),
                             RouterHttp::RequestMs + 2000);
    QCOMPARE(mapping.state(), PortMapping::State::Open);
    QCOMPARE(mapping.nextRenewal(), std::chrono::seconds(PortMapping::LeaseSeconds / 4));
    QCOMPARE(renewals(), 0);

    m_router.gatewayIgd().setMode({});
    mapping.onRenewalDue();
    QTRY_COMPARE_WITH_TIMEOUT(mapping.nextRenewal(),
                              std::optional(std::chrono::seconds(PortMapping::LeaseSeconds / 2)),
                              RouterHttp::RequestMs + 2000);
    QCOMPARE(renewals(), 1);
    QCOMPARE(mapping.state(), PortMapping::State::Open);
}

// Exit while the router trickles its answer ends the program at once, and what is left of the
// request goes with the copy, without a wait.
void TestHomeRouter::endingNeverWaitsForTheRouter()
{
    QCOMPARE(m_router.start(fakeUpnpRouter(QStringLiteral("trickle-description"))), QString());
    host();
    findControl<QPushButton>(m_form, "cmdRouterPort")->click();
    QTRY_VERIFY(m_router.gatewayIgd().requests().contains(QStringLiteral("GET /rootDesc.xml")));

    QElapsedTimer ending;
    ending.start();
    QVERIFY(exitProgram());
    m_copy.reset();
    qInfo("Exit to the copy's end: %lld ms", ending.elapsed());
    QVERIFY(ending.elapsed() < 500);
}

void TestHomeRouter::exitDuringAGrantLeavesNoMapping_data()
{
    QTest::addColumn<HomeRouter::Case>("router");
    // How long the router's daemon is busy from the press, the request that is on its way when
    // Exit comes (none to wait for: it goes with the press), and the router's line once it is
    // done with it.
    QTest::addColumn<int>("busyMs");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QString>("added");
    QTest::newRow("a lease") << fakeUpnpRouter(QStringLiteral("slow-add")) << 0
                             << "POST AddAnyPortMapping 1812 3600 192.168.77.10"
                             << "AddAnyPortMapping 200";
    QTest::newRow("only permanent leases")
            << fakeUpnpRouter(QStringLiteral("igd1 permanent-only slow-add")) << 0
            << "POST AddPortMapping 1812 0 192.168.77.10"
            << "AddPortMapping 200";
    HomeRouter::Case lossy;
    // The first PCP delete over IPv4 (88 bytes) is lost on the way, as a LAN may lose it.
    lossy.firewall = QStringLiteral(
            "meta nfproto ipv4 udp dport 5351 @th,96,32 0 quota until 100 bytes drop");
    QTest::newRow("PCP, the first delete lost")
            << lossy << 1000 << ""
            << "PCP MAP: added mapping TCP 1812->192.168.77.10:1812";
}

// Exit while the router takes a second or two to grant the mapping: the grant is taken back
// before the program ends, within the bound of Exit, and the window says the port is closed.
void TestHomeRouter::exitDuringAGrantLeavesNoMapping()
{
    QFETCH(HomeRouter::Case, router);
    QFETCH(int, busyMs);
    QFETCH(QString, asked);
    QFETCH(QString, added);
    QCOMPARE(m_router.start(router), QString());
    host();
    if (busyMs > 0)
        m_router.pauseFor(busyMs);
    findControl<QPushButton>(m_form, "cmdRouterPort")->click();
    if (!asked.isEmpty())
        QTRY_VERIFY_WITH_TIMEOUT(m_router.gatewayIgd().requests().contains(asked), AttemptBoundMs);

    QElapsedTimer ending;
    ending.start();
    QVERIFY(exitProgram());
    const QString status = m_form->portMapping().statusText();
    const QString detail = m_form->portMapping().detailText();
    m_copy.reset();
    qInfo("Exit to the copy's end: %lld ms: %s | %s", ending.elapsed(), qPrintable(status),
          qPrintable(QString(detail).replace(u'\n', QLatin1String("; "))));
    QVERIFY(ending.elapsed() < PortMapping::CloseMs + 500);
    // The router is done with the request, whether or not anyone heard its answer.
    QTRY_VERIFY_WITH_TIMEOUT(m_router.hasSaid(added), 5000);
    QCOMPARE(m_router.gatewayIgd().mappings(), QStringList());
    QVERIFY2(!m_router.openings().contains(OurForward), qPrintable(m_router.log(PcpLines)));
    QVERIFY2(status.contains(QStringLiteral("Port 1812 is closed on the router.")),
             qPrintable(status));
}

// An attempt given up on while the router grants, and a new one at once: the late grant is
// taken back before the new add goes out, so the new mapping stays.
void TestHomeRouter::aLateGrantIsTakenBackBeforeTheNextAdd()
{
    QCOMPARE(m_router.start(fakeUpnpRouter(QStringLiteral("slow-add"))), QString());
    host();
    FakeIgd &igd = m_router.gatewayIgd();
    const QString add = QStringLiteral("POST AddAnyPortMapping 1812 3600 192.168.77.10");
    const QString remove = QStringLiteral("POST DeletePortMapping 1812");
    auto *button = findControl<QPushButton>(m_form, "cmdRouterPort");
    button->click();
    QTRY_VERIFY_WITH_TIMEOUT(igd.requests().contains(add), AttemptBoundMs);
    PortMapping &mapping = m_form->portMapping();
    mapping.onAttemptDeadline();
    QCOMPARE(mapping.state(), PortMapping::State::Closed);

    button->click();
    QTRY_VERIFY_WITH_TIMEOUT(mapping.state() != PortMapping::State::Opening, AttemptBoundMs);
    QCOMPARE(mapping.state(), PortMapping::State::Open);
    // However late it comes, the first grant's delete comes.
    QTRY_VERIFY(igd.requests().contains(remove));
    QCOMPARE(igd.requests().filter(QRegularExpression(QStringLiteral("AddAny|Delete"))),
             QStringList({add, remove, add}));
    QCOMPARE(igd.mappings(), QStringList{"1812 192.168.77.10 3600"});
    QCOMPARE(text("txtPublicAddress"), RouterWan);
}

void TestHomeRouter::portOpensAgainAfterCloseWhileOpening_data()
{
    QTest::addColumn<HomeRouter::Case>("router");
    QTest::addColumn<QString>("detail");
    QTest::newRow("PCP grants the request given up on")
            << HomeRouter::Case() << "PCP at 192.168.77.1: mapped";
    QTest::newRow("PCP never answers, NAT-PMP maps")
            << routerWithOnly(Service::NatPmp) << "NAT-PMP at 192.168.77.1: mapped";
}

// Open, then Close at once while the router is still being asked, then Open again: the second
// attempt is answered as the first would have been, and whatever the router granted for the
// first is taken back.
void TestHomeRouter::portOpensAgainAfterCloseWhileOpening()
{
    QFETCH(HomeRouter::Case, router);
    QFETCH(QString, detail);
    QCOMPARE(m_router.start(router), QString());
    host();
    const PortMapping &mapping = m_form->portMapping();
    auto *button = findControl<QPushButton>(m_form, "cmdRouterPort");
    button->click();
    QCOMPARE(mapping.state(), PortMapping::State::Opening);
    button->click();
    // The request given up on keeps its socket, and the port is closing, until the router has
    // confirmed the delete, or for a bounded time when it never answers.
    QTRY_COMPARE_WITH_TIMEOUT(mapping.state(), PortMapping::State::Closed,
                              PortMapping::CloseMs + 1000);
    QTRY_VERIFY_WITH_TIMEOUT(mapping.findChildren<QUdpSocket *>().isEmpty(), 3000);
    QVERIFY(!m_router.openings().contains(OurForward));

    QVERIFY(openPort() < PortMapping::AttemptMs);
    QCOMPARE(mapping.state(), PortMapping::State::Open);
    QVERIFY2(text("txtRouterDetail").contains(detail), qPrintable(text("txtRouterDetail")));
    QCOMPARE(text("txtPublicAddress"), RouterWan);
    QVERIFY(player(RouterWan));

    button->click();
    QTRY_COMPARE_WITH_TIMEOUT(mapping.state(), PortMapping::State::Closed,
                              PortMapping::CloseMs + 1000);
    QVERIFY(!m_router.openings().contains(OurForward));
    QVERIFY(!m_router.openings().contains(OurPinhole));
}

void TestHomeRouter::theWebPortOpensAndClosesBesideTheTablesPort_data()
{
    QTest::addColumn<HomeRouter::Case>("router");
    // What the window says of the web port, and how far players reach it.
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<bool>("web");
    QTest::addColumn<bool>("web6");
    const QString both = QStringLiteral("Ports 1812 and 1813 are open on the router.");
    QTest::newRow("PCP") << routerWithOnly(Service::Pcp) << both
                         << "Port 1813: PCP at 192.168.77.1: mapped" << true << true;
    QTest::newRow("NAT-PMP") << routerWithOnly(Service::NatPmp) << both
                             << "Port 1813: NAT-PMP at 192.168.77.1: mapped" << true << false;
    QTest::newRow("UPnP IGD v2") << routerWithOnly(Service::Upnp) << both
                                 << "Port 1813: UPnP IGD:2 at 192.168.77.1: AddAnyPortMapping"
                                 << true << true;
    HomeRouter::Case taken;
    taken.leases = QStringLiteral("TCP:1813:192.168.77.11:1813:%1:another machine\n")
                           .arg(QDateTime::currentSecsSinceEpoch() + 3600);
    QTest::newRow("the web port forwarded to another machine")
            << taken
            << "Port 1812 is open on the router. Players on the internet type the address "
               "below into their Settings. Players with IPv6 can use the IPv6 address instead. "
               "The router would not open port 1813 as well: it forwards that port to another "
               "machine on your network."
            << "Port 1813: PCP at 192.168.77.1: mapped" << false << true;
}

// With the web port in the set, one press opens it beside the table's port through the same
// protocol, players on the internet reach both, and both are gone from the router after the
// button closes them and again after Exit. A router that forwards the web port elsewhere keeps
// the table's port open and the window says the web port is not.
void TestHomeRouter::theWebPortOpensAndClosesBesideTheTablesPort()
{
    QFETCH(HomeRouter::Case, router);
    QFETCH(QString, status);
    QFETCH(QString, detail);
    QFETCH(bool, web);
    QFETCH(bool, web6);
    constexpr quint16 WebPort = 1813;
    QCOMPARE(m_router.start(router), QString());
    // What serves browsers, in the LAN where the host is.
    QTcpServer page;
    QVERIFY(page.listen(QHostAddress::Any, WebPort));
    host();
    PortMapping &mapping = m_form->portMapping();
    QVERIFY(mapping.setPorts({DicePort, WebPort}));
    const auto reaches = [this](const QString &address, quint16 port) {
        const int fd = m_router.connectFromInternet(QHostAddress(address), port);
        if (fd >= 0)
            ::close(fd);
        return fd >= 0;
    };
    const auto ours = [this](quint16 port) {
        return m_router.openings().contains(
                QStringLiteral("%1 dnat ip to %2:%1").arg(port).arg(OurForward));
    };
    auto *button = findControl<QPushButton>(m_form, "cmdRouterPort");

    for (const bool byExit : {false, true}) {
        QVERIFY(openPort() < PortMapping::AttemptMs);
        QCOMPARE(mapping.state(), PortMapping::State::Open);
        QVERIFY2(text("lblRouterStatus").startsWith(status), qPrintable(text("lblRouterStatus")));
        QVERIFY2(text("txtRouterDetail").contains(detail), qPrintable(text("txtRouterDetail")));
        QVERIFY(reaches(RouterWan, DicePort));
        QCOMPARE(reaches(RouterWan, WebPort), web);
        QCOMPARE(mapping.publicAddress(WebPort), web ? RouterWan : QString());
        QCOMPARE(ours(WebPort), web);
        if (router.natPmp || router.upnp) {
            QCOMPARE(reaches(HostIPv6, WebPort), web6);
            QCOMPARE(mapping.publicIPv6Address(WebPort), web6 ? HostIPv6 : QString());
        }

        if (byExit) {
            QVERIFY(exitProgram());
        } else {
            button->click();
            QTRY_COMPARE_WITH_TIMEOUT(mapping.state(), PortMapping::State::Closed,
                                      PortMapping::CloseMs + 1000);
        }
        qInfo("closed: %s | %s", qPrintable(mapping.statusText()),
              qPrintable(mapping.detailText().replace(u'\n', QLatin1String("; "))));
        // The web port's pinhole, where it has one, goes with the rest.
        const QString closed = web || web6 ? QStringLiteral("Ports 1812 and 1813 are closed")
                                           : QStringLiteral("Port 1812 is closed");
        QVERIFY2(mapping.statusText().contains(closed), qPrintable(mapping.statusText()));
        QVERIFY2(!m_router.openings().contains(OurForward), qPrintable(m_router.openings()));
        QVERIFY2(!m_router.openings().contains(OurPinhole), qPrintable(m_router.openings()));
        for (const quint16 port : {quint16(DicePort), WebPort}) {
            QVERIFY(!reaches(RouterWan, port));
            QVERIFY(!reaches(HostIPv6, port));
        }
    }
}

int main(int argc, char *argv[])
{
    // Before Qt or anything else starts a thread: every thread of the process must live in
    // the LAN namespace that this moves it to.
    HomeRouter router;
    const QString unavailable = router.setUp();
    int status = 0;
    {
        QApplication app(argc, argv);
        TestHomeRouter test(router, unavailable);
        status = QTest::qExec(&test, argc, argv);
    }
    router.tearDown();
    return status;
}

#include "TestHomeRouter.moc"

// A host table without a window, for load clients to measure: it listens on the given port,
// relays like the program's host, counts what it would show, and ends after the given time.
// Run: aleacast_host_bench [port [seconds]]

#include "BenchSupport.h"
#include "app/AppState.h"
#include "messages/RollDisplay.h"
#include "net/HostSession.h"
#include "net/OpenFileLimit.h"
#include "net/SocketControl.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

namespace {

class CountingDisplay : public RollDisplay
{
public:
    void setResultCaption(const QString &) override { }
    void setDieTypeCaption(const QString &) override { }
    void setLastRoll(const QString &) override { }
    void setLastComment(const QString &) override { }
    void appendLog(const QString &, LogSelection) override { ++lines; }

    qint64 lines = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    raiseOpenFileLimit();
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const int port = args.size() > 1 ? args.at(1).toInt() : 18121;
    const int seconds = args.size() > 2 ? args.at(2).toInt() : 600;

    AppState state;
    CountingDisplay display;
    PrintedMessages messages;
    HostSession host(state, messages, display);
    host.setListenPort(port);
    try {
        host.startListening();
    } catch (const SocketControlError &error) {
        std::fprintf(stderr, "host: cannot listen on %d: %s\n", port, error.what());
        return 1;
    }
    std::printf("host: listening on %d for %d s\n", port, seconds);
    std::fflush(stdout);
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    const int status = QCoreApplication::exec();
    std::printf("host: %lld lines shown, %d slots\n", static_cast<long long>(display.lines),
                int(state.SocketCount));
    return status;
}

#pragma once

#include "app/AppState.h"
#include "dice/Pcg32Random.h"
#include "host/HostOptions.h"
#include "net/session/HostTable.h"
#include "net/socket/SocketContext.h"

#include <QObject>

#include <memory>

class HostLog;
class WebTable;

/**
 * One copy of the program without a window: the host's table, the same session, relay and
 * bounds as a window's Server Mode, with browser players when asked. Every roll line it carries,
 * every change of its connections list and every router event goes to its log; a message box
 * of the window's is an error line there.
 */
class HeadlessHost : public QObject
{
    Q_OBJECT

public:
    // The log must outlive the host.
    HeadlessHost(const HostSettings &settings, HostLog &log, QObject *parent = nullptr);
    ~HeadlessHost() override;

    // Serves the table's port and, with web players, the web port, then asks the router when
    // told to. False, with errorString(), when a port cannot be served.
    [[nodiscard]] bool start();
    [[nodiscard]] QString errorString() const { return m_error; }

    // Ends the browsers' connections and the table's: every player's connection, then the
    // router's port. ended() follows at once, or within PortMapping::CloseMs when the router
    // has a port to close. While that runs another end adds nothing.
    void end();

    // Tests give its router fakes.
    [[nodiscard]] HostTable &table() { return m_table; }

signals:
    void ended();

private:
    // Tells what is new of the router: each line of detail, its status, the addresses to give.
    void logRouter();

    const HostSettings m_settings;
    HostLog &m_log;
    AppState m_state;
    Pcg32Random m_random;
    SocketContext m_socketContext;
    HostTable m_table;
    std::unique_ptr<WebTable> m_web;
    QString m_error;
    // What the log has told of the router so far.
    QString m_routerStatus;
    qsizetype m_routerDetails = 0;
    QString m_publicAddress;
    QString m_publicIPv6;
};

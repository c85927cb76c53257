/*
 * Wires a table without a window to a log. The constructor seeds the random sequence and connects
 * the signals of the session, the router mapping and the table; start() then opens the table's
 * port, the web port if asked and the router mapping last, and end() stops the browsers before the
 * table. logRouter() compares the mapping with what it last told, so that a change signal logs
 * only the news.
 */
#include "host/HeadlessHost.h"

#include "host/HostLog.h"
#include "net/socket/SocketControl.h"
#include "net/web/WebTable.h"

// m_table is handed m_state and m_socketContext, so the class must declare both before it: members
// are built in that order and destroyed in reverse.
HeadlessHost::HeadlessHost(const HostSettings &settings, HostLog &log, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_log(log)
    , m_table(m_state, log, log, m_socketContext)
{
    m_random.seedFromClock();
    const HostSession &session = m_table.session();
    connect(&session, &HostSession::entryAppended, this,
            [this](const QString &entry) { m_log.write(HostLog::Event::Player, entry); });
    connect(&session, &HostSession::entryChanged, this,
            [this](int, const QString &entry) { m_log.write(HostLog::Event::Player, entry); });
    connect(&m_table.portMapping(), &PortMapping::changed, this, &HeadlessHost::logRouter);
    connect(&m_table, &HostTable::ended, this, &HeadlessHost::ended);
}

// Defined here because deleting m_web needs the complete WebTable, which the header only declares.
HeadlessHost::~HeadlessHost() = default;

bool HeadlessHost::start()
{
    HostSession &session = m_table.session();
    session.setListenPort(m_settings.port);
    session.setListenAddress(m_settings.listen);
    try {
        session.startListening();
    } catch (const SocketControlError &error) {
        m_error = tr("cannot serve port %1: %2").arg(m_settings.port).arg(error.description());
        return false;
    }
    // Set only once listening has succeeded; a start that fails before this leaves the mode
    // standalone.
    m_state.LinkMode = ModeHost;
    if (m_settings.web) {
        m_web = std::make_unique<WebTable>(session, m_random);
        if (!m_web->start(m_settings.listen, m_settings.webPort)) {
            m_error = tr("cannot serve the web port %1: %2")
                              .arg(m_settings.webPort)
                              .arg(m_web->errorString());
            return false;
        }
    }
    if (m_settings.openRouter) {
        m_table.portMapping().setPort(quint16(session.listenPort()));
        m_table.portMapping().open();
    }
    return true;
}

void HeadlessHost::end()
{
    if (m_table.isEnding())
        return;
    if (m_web)
        m_web->stop();
    m_table.end(HostTable::Connections::Close);
}

void HeadlessHost::logRouter()
{
    const PortMapping &mapping = m_table.portMapping();
    // What the router said comes before what it means. The detail starts again with each
    // attempt, and only grows until the next.
    const QStringList details = mapping.detailText().split(u'\n', Qt::SkipEmptyParts);
    // With three lines told and one now present, a new attempt has begun: the count returns to 0
    // and that one line is logged.
    if (details.size() < m_routerDetails)
        m_routerDetails = 0;
    for (qsizetype i = m_routerDetails; i < details.size(); ++i)
        m_log.write(HostLog::Event::Router, details.at(i));
    m_routerDetails = details.size();
    if (mapping.statusText() != m_routerStatus) {
        m_routerStatus = mapping.statusText();
        m_log.write(HostLog::Event::Router, m_routerStatus);
    }
    for (const auto &[address, told, caption] :
         {std::tuple{mapping.publicAddress(), &m_publicAddress, tr("Address for players: %1")},
          std::tuple{mapping.publicIPv6Address(), &m_publicIPv6,
                     tr("IPv6 address for players: %1")}}) {
        // A lost address is remembered as empty but not logged, so the same address is told again
        // when it returns.
        if (address == *told)
            continue;
        *told = address;
        if (!address.isEmpty())
            m_log.write(HostLog::Event::Router, caption.arg(address));
    }
}

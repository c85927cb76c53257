#pragma once

#include <QCoreApplication>
#include <QString>

struct AppState;

/**
 * The operating mode as the user sees it: the main window's caption and the three File items
 * that follow the mode. The four transitions change them together with LinkMode and
 * ClientConnected; none of them looks at the current mode first, so the odd states (a copy left
 * in client mode after disconnecting, a connection completing on top of host mode) are kept.
 */
class ModeMenus
{
    Q_DECLARE_TR_FUNCTIONS(ModeMenus)

public:
    struct Items
    {
        QString caption;
        bool serverModeEnabled = true;
        bool serverModeChecked = false;
        bool connectionsEnabled = false;
        QString connectCaption;
        bool connectEnabled = true;

        friend bool operator==(const Items &, const Items &) = default;
    };

    explicit ModeMenus(AppState &state);

    [[nodiscard]] const Items &items() const { return m_items; }

    void enterHostMode();
    // host is the Settings window's host text at the moment the connection completed.
    void clientConnected(const QString &host);
    void clientDisconnected();
    void clientClosed();

private:
    AppState &m_state;
    Items m_items;
};

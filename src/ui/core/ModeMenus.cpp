/*
 * Each transition writes the link state into the shared AppState and the matching captions and
 * enabled flags into m_items, which callers read through items(). The caller has to fetch the
 * items again after a transition, as nothing here signals a change.
 */
#include "ui/core/ModeMenus.h"

#include "app/AppInfo.h"
#include "app/AppState.h"

ModeMenus::ModeMenus(AppState &state)
    : m_state(state)
{
    m_items.caption = AppTitle;
    m_items.connectCaption = tr("Co&nnect!");
}

void ModeMenus::enterHostMode()
{
    m_state.LinkMode = ModeHost;
    m_items.serverModeChecked = true;
    m_items.connectEnabled = false;
    m_items.connectionsEnabled = true;
    m_items.caption = AppTitle + tr(" - Server Mode");
}

void ModeMenus::clientConnected(const QString &host)
{
    m_state.ClientConnected = true;
    m_items.connectCaption = tr("&Disconnect!");
    m_state.LinkMode = ModeClient;
    m_items.serverModeEnabled = false;
    m_items.connectionsEnabled = false;
    m_items.caption = AppTitle + tr(" - Connected to ") + host;
}

// LinkMode, the window caption and the enabled flags stay as clientConnected set them;
// clientClosed is the one that returns to standalone.
void ModeMenus::clientDisconnected()
{
    m_items.connectCaption = tr("&Connect!");
    m_state.ClientConnected = false;
}

void ModeMenus::clientClosed()
{
    m_items.caption = AppTitle;
    m_state.LinkMode = ModeStandalone;
    m_state.ClientConnected = false;
    m_items.serverModeEnabled = true;
    m_items.connectionsEnabled = false;
    m_items.connectCaption = tr("&Connect!");
}

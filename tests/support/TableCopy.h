#pragma once

#include "app/AppState.h"
#include "net/socket/SocketContext.h"
#include "support/Controls.h"
#include "support/MemoryServices.h"
#include "support/ModeItems.h"
#include "support/RecordingMessageBoxes.h"
#include "support/ScriptedRandom.h"
#include "ui/AleacastMain.h"

#include <QString>
#include <QStringList>

#include <memory>

class QWidget;
class SocketControl;

// One running copy of the program for a window test: its own state, scripted dice, recorded
// message boxes and in-memory registry, its main window shown, and its other windows opened as
// their commands open them. A test may run several side by side, as a host and its players.
class TableCopy
{
public:
    // Ends the test program when the main window does not show: no window test can go on.
    TableCopy();

    // Controls by objectName: of the main window, of Settings, of the Connecting dialog there is.
    template <typename T>
    T *control(const char *name) const
    {
        return findControl<T>(window.get(), name);
    }
    template <typename T>
    T *setting(const char *name) const
    {
        return findControl<T>(&window->clientForm(), name);
    }
    template <typename T>
    T *dialogControl(const char *name) const
    {
        return findControl<T>(window->existingConnectingDialog(), name);
    }

    // Runs a menu command as the user can: only when it is there and enabled. False, with the
    // reason as a warning, otherwise; the test checks it with QVERIFY.
    [[nodiscard]] bool trigger(const char *name) const;

    // The window of that objectName, created and shown: AleacastMain, frmAbout, TCPClientForm,
    // TCPServForm (shown without hosting, so no port is taken) or frmConnecting. Null when the
    // command that opens it cannot run.
    [[nodiscard]] QWidget *open(const QString &name);

    // Types host and name into Settings.
    void setSettings(const QString &host, const QString &user) const;
    void roll() const;

    // The mode as the window shows it.
    [[nodiscard]] Items shownModes() const;
    // Die type, result, "Last Comment", "Last Roll" and the newest log entry.
    [[nodiscard]] QStringList shownRoll() const;
    [[nodiscard]] SocketControl &clientSocket() const;

    AppState state;
    ScriptedRandom random{{0.5f}};
    RecordingMessageBoxes boxes;
    MemoryServices services;
    SocketContext socketContext;
    std::unique_ptr<AleacastMain> window;
};

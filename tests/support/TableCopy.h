#pragma once

#include "app/AppState.h"
#include "support/MemoryServices.h"
#include "support/RecordingMessageBoxes.h"
#include "support/ScriptedRandom.h"
#include "ui/AleacastMain.h"

#include <QString>

#include <memory>

class QWidget;

// One copy of the program for a window test: its main window over scripted dice, recorded
// message boxes and an in-memory registry, and its other windows opened as their commands
// open them.
class TableCopy
{
public:
    // A fresh state and main window, shown.
    void start();
    void stop() { window.reset(); }

    // The window of that objectName, created and shown: AleacastMain, frmAbout, TCPClientForm,
    // TCPServForm (shown without hosting, so no port is taken) or frmConnecting.
    [[nodiscard]] QWidget *open(const QString &name);

    AppState state;
    ScriptedRandom random;
    RecordingMessageBoxes boxes;
    MemoryServices services;
    std::unique_ptr<AleacastMain> window;
};

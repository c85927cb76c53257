#include "support/TableCopy.h"

#include "net/TCPClientForm.h"
#include "net/TCPServForm.h"
#include "support/Controls.h"
#include "ui/frmAbout.h"
#include "ui/frmConnecting.h"

#include <QAction>

void TableCopy::start()
{
    state = AppState();
    boxes = RecordingMessageBoxes();
    random.setValues({0.5f});
    window = std::make_unique<AleacastMain>(state, random, boxes, services);
    window->show();
}

QWidget *TableCopy::open(const QString &name)
{
    if (name == u"AleacastMain")
        return window.get();
    if (name == u"frmAbout") {
        findControl<QAction>(window.get(), "mnuAbout")->trigger();
        return window->findChild<frmAbout *>();
    }
    if (name == u"TCPClientForm") {
        findControl<QAction>(window.get(), "mnuSettings")->trigger();
        return &window->clientForm();
    }
    if (name == u"TCPServForm") {
        window->showCentred(&window->servForm());
        return &window->servForm();
    }
    if (name == u"frmConnecting") {
        window->showCentred(&window->connectingDialog());
        return &window->connectingDialog();
    }
    qFatal("no window %s", qPrintable(name));
}

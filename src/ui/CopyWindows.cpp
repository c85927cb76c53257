/*
 * Creates a copy's secondary windows on first request and keeps each one for later calls. The
 * client session's signals are wired as its window is made: a connection is passed on and then
 * shown in the Connecting dialog, while a failure discards that dialog. A discarded dialog is
 * built afresh at the next request.
 */
#include "ui/CopyWindows.h"

#include "net/TCPClientForm.h"
#include "net/TCPServForm.h"
#include "net/session/CopyNetwork.h"
#include "ui/frmConnecting.h"

CopyWindows::CopyWindows(MessageBoxes &messageBoxes, RollDisplay &display,
                         SocketContext &socketContext, CopyNetwork &network, QWidget *mainWindow)
    : m_messageBoxes(messageBoxes)
    , m_display(display)
    , m_socketContext(socketContext)
    , m_network(network)
    , m_mainWindow(mainWindow)
{
}

CopyWindows::~CopyWindows() = default;

TCPServForm &CopyWindows::servForm()
{
    if (!m_servForm)
        m_servForm = std::make_unique<TCPServForm>(m_network.hostTable(), m_mainWindow);
    return *m_servForm;
}

TCPClientForm &CopyWindows::clientForm()
{
    if (!m_clientForm) {
        m_clientForm = std::make_unique<TCPClientForm>(m_messageBoxes, m_display, m_socketContext);
        ClientSession &session = m_clientForm->session();
        connect(&session, &ClientSession::connectionMade, this, [this] {
            // Listeners connected directly run before the dialog changes; the dialog is created
            // here if none exists by then.
            emit clientConnected();
            connectingDialog().Connected();
        });
        connect(&session, &ClientSession::closedByHost, this, &CopyWindows::clientClosed);
        connect(&session, &ClientSession::failed, this, &CopyWindows::destroyConnecting);
    }
    return *m_clientForm;
}

frmConnecting &CopyWindows::connectingDialog()
{
    if (!m_frmConnecting) {
        m_frmConnecting = std::make_unique<frmConnecting>();
        connect(m_frmConnecting.get(), &frmConnecting::destroyRequested, this,
                &CopyWindows::destroyConnecting);
    }
    return *m_frmConnecting;
}

void CopyWindows::destroyConnecting()
{
    if (!m_frmConnecting)
        return;
    // Gone for every caller at once; the object itself goes once its own click or close is
    // over.
    frmConnecting *dialog = m_frmConnecting.release();
    // Deletion waits for the event loop, so hiding takes the dialog off the screen now.
    dialog->hide();
    dialog->deleteLater();
}

void CopyWindows::hideAll()
{
    // Only direct children that are windows themselves; the main window's embedded widgets vanish
    // with it below.
    for (QWidget *child : m_mainWindow->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (child->isWindow())
            child->hide();
    }
    // Uses the pointers because the accessors would create a window just to hide it; null means
    // there is none at present.
    for (QWidget *window : std::initializer_list<QWidget *>{m_servForm.get(), m_clientForm.get(),
                                                            m_frmConnecting.get()}) {
        if (window)
            window->hide();
    }
    m_mainWindow->hide();
}

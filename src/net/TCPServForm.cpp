#include "net/TCPServForm.h"

#include "net/RouterPortPanel.h"
#include "net/session/HostSession.h"
#include "net/socket/SocketControl.h"
#include "windowparts/AccessibleNames.h"
#include "windowparts/Twips.h"
#include "windowparts/WindowParts.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

namespace {

// The design's controls and the router's beside them.
constexpr int OwnWidth = 3210;
constexpr int OwnHeight = 5025;
constexpr int TopWidth = OwnWidth + RouterPortPanel::WidthTwips;
// Below them, across the window, the controls for players in a web browser: the tick and the
// links under it.
constexpr int WebTop = OwnHeight;
constexpr int WebHeight = 2040;
constexpr int LinkWidth = 5400;

// A link to copy and send to the players: selectable, not editable, named after its caption.
QLineEdit *linkBox(QWidget *parent, const char *name, QLabel *label, int top)
{
    auto *box = addControl(new QLineEdit(parent), name, 120, top, LinkWidth, 285);
    box->setReadOnly(true);
    nameAfterLabel(box, label);
    return box;
}

QListWidgetItem *entryItem(const QString &text)
{
    auto *item = new QListWidgetItem(text);
    // Each entry carries a check box that nothing reads.
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
    return item;
}

} // namespace

TCPServForm::TCPServForm(HostTable &table, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_table(table)
{
    const HostSession &session = m_table.session();
    setObjectName(QStringLiteral("TCPServForm"));
    setWindowTitle(tr("TCP Server"));
    // The router's controls sit to the right of the window's own, which keep their places, and
    // the browser players' below both, so the window fits a laptop's screen.
    resizeInTwips(this, TopWidth, WebTop + WebHeight);

    QLabel *label2 = addLabel(this, "Label2", tr("Server IP Address:"), 120, 360, 2895, 255);
    label2->setAlignment(Qt::AlignCenter);

    m_text1 = new QLineEdit(this);
    m_text1->setObjectName(QStringLiteral("Text1"));
    m_text1->setAlignment(Qt::AlignCenter);
    placeInTwips(m_text1, 120, 600, 2895, 285);
    nameAfterLabel(m_text1, label2);

    m_label1 = addLabel(this, "Label1", session.connectionCountText(), 120, 1200, 2895, 255);

    m_list1 = new QListWidget(this);
    m_list1->setObjectName(QStringLiteral("List1"));
    placeInTwips(m_list1, 120, 1560, 2895, 2760);
    // The label above the list reads the count as well, so the list is named by its word alone.
    m_label1->setBuddy(m_list1);
    m_list1->setAccessibleName(tr("Connections"));
    for (const QString &entry : session.entries())
        m_list1->addItem(entryItem(entry));

    auto *ok = new QPushButton(tr("OK"), this);
    ok->setObjectName(QStringLiteral("Command1"));
    placeInTwips(ok, 1080, 4440, 1095, 495);
    connect(ok, &QPushButton::clicked, this, &TCPServForm::Command1_Click);

    auto *router = new RouterPortPanel(m_table.portMapping(), this);
    placeInTwips(router, OwnWidth, 0, RouterPortPanel::WidthTwips, OwnHeight);

    auto *line = addControl(new QFrame(this), "linWeb", 120, WebTop, TopWidth - 240, 30);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    m_chkWebPlayers = addControl(new QCheckBox(tr("Players can join from a web browser"), this),
                                 "chkWebPlayers", 120, WebTop + 120, 4200, 285);
    connect(m_chkWebPlayers, &QCheckBox::clicked, this, &TCPServForm::chkWebPlayers_Click);
    m_lblWebLink = addLabel(this, "lblWebLink", tr("Link for players on this network:"), 120,
                            WebTop + 495, LinkWidth, 255);
    m_txtWebLink = linkBox(this, "txtWebLink", m_lblWebLink, WebTop + 735);
    m_lblWebInternetLink =
            addLabel(this, "lblWebInternetLink", tr("Link for players on the internet:"), 120,
                     WebTop + 1080, LinkWidth, 255);
    m_txtWebInternetLink = linkBox(this, "txtWebInternetLink", m_lblWebInternetLink, WebTop + 1320);
    connect(&m_table, &HostTable::webPlayersChanged, this, &TCPServForm::showWebPlayers);
    connect(&m_table.portMapping(), &PortMapping::changed, this, &TCPServForm::showWebPlayers);
    showWebPlayers();

    connect(&session, &HostSession::entryAppended, this,
            [this](const QString &text) { m_list1->addItem(entryItem(text)); });
    connect(&session, &HostSession::entryChanged, this,
            [this](int row, const QString &text) { m_list1->item(row)->setText(text); });
    connect(&session, &HostSession::connectionCountChanged, m_label1, &QLabel::setText);

    Form_Load();
}

void TCPServForm::Form_Load()
{
    m_text1->setText(SocketControl::LocalIP());
}

void TCPServForm::Command1_Click()
{
    hide();
}

void TCPServForm::chkWebPlayers_Click(bool checked)
{
    m_chkWebPlayers->setChecked(m_table.setWebPlayers(checked));
}

void TCPServForm::showWebPlayers()
{
    m_chkWebPlayers->setChecked(m_table.webPlayers());
    const WebLinks links = m_table.webLinks();
    m_txtWebLink->setText(links.local);
    m_txtWebInternetLink->setText(links.internet);
    m_lblWebLink->setVisible(!links.local.isEmpty());
    m_txtWebLink->setVisible(!links.local.isEmpty());
    m_lblWebInternetLink->setVisible(!links.internet.isEmpty());
    m_txtWebInternetLink->setVisible(!links.internet.isEmpty());
}

void TCPServForm::showEvent(QShowEvent *event)
{
    // This machine's address may have changed while the window was hidden.
    showWebPlayers();
    QWidget::showEvent(event);
}

void TCPServForm::closeEvent(QCloseEvent *event)
{
    // The window's sockets serve the whole run: closing it only hides it.
    event->ignore();
    hide();
}

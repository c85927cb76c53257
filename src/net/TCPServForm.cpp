#include "net/TCPServForm.h"

#include "net/RouterPortPanel.h"
#include "net/session/HostSession.h"
#include "net/socket/SocketControl.h"
#include "windowparts/AccessibleNames.h"
#include "windowparts/Twips.h"
#include "windowparts/WindowParts.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

namespace {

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
    // The router's controls sit to the right of the window's own, which keep their places, so
    // the window stays as tall as they need and fits a laptop's screen.
    constexpr int OwnWidth = 3210;
    constexpr int OwnHeight = 5025;
    resizeInTwips(this, OwnWidth + RouterPortPanel::WidthTwips, OwnHeight);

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

void TCPServForm::closeEvent(QCloseEvent *event)
{
    // The window's sockets serve the whole run: closing it only hides it.
    event->ignore();
    hide();
}

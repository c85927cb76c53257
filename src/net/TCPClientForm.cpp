/*
 * Builds the Settings window, a host field and a user name field with an OK button, and hands out
 * their text on request. OK stores nothing: hostText() and userName() read the fields at each
 * call, so the hidden window stays the one record of what was typed, and an edit counts even
 * before OK is pressed.
 */
#include "net/TCPClientForm.h"

#include "messages/RollLine.h"
#include "windowparts/AccessibleNames.h"
#include "windowparts/Twips.h"
#include "windowparts/WindowParts.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

TCPClientForm::TCPClientForm(MessageBoxes &messageBoxes, RollDisplay &display,
                             SocketContext &socketContext, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_session(messageBoxes, display, socketContext)
{
    setObjectName(QStringLiteral("TCPClientForm"));
    setWindowTitle(tr("Settings"));
    resizeInTwips(this, 4875, 1950);

    QLabel *label2 = addLabel(this, "Label2", tr("Host IP:"), 1080, 240, 1935, 255);
    m_text2 = addControl(new QLineEdit(this), "Text2", 1080, 480, 2175, 285);
    QLabel *label1 = addLabel(this, "Label1", tr("UserName:"), 1080, 960, 1935, 255);
    m_txtUserName = addControl(new QLineEdit(this), "txtUserName", 1080, 1200, 2175, 285);
    nameAfterLabel(m_text2, label2);
    nameAfterLabel(m_txtUserName, label1);
    // The limit holds for typed and pasted text alike, so userName() returns at most
    // MaxUserNameLength characters; setMaxLength() takes an int, hence the cast.
    m_txtUserName->setMaxLength(int(MaxUserNameLength));

    auto *ok = addControl(new QPushButton(tr("OK"), this), "Command1", 3600, 1440, 1215, 375);
    // Enter presses a focused button here as in a dialog, though this is a plain window.
    ok->setAutoDefault(true);
    connect(ok, &QPushButton::clicked, this, &TCPClientForm::Command1_Click);
}

QString TCPClientForm::hostText() const
{
    return m_text2->text();
}

QString TCPClientForm::userName() const
{
    return m_txtUserName->text();
}

void TCPClientForm::Command1_Click()
{
    hide();
}

void TCPClientForm::closeEvent(QCloseEvent *event)
{
    // What was typed and an open connection must outlive the window: closing only hides it.
    event->ignore();
    hide();
}

#pragma once

#include <QWidget>

class PortMapping;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The connections window's controls for the router: the warning, the button that opens or
// closes the host's port there, the result in words, the addresses to give players and the
// technical detail. It only shows the port mapping's state and passes the button on.
class RouterPortPanel : public QWidget
{
    Q_OBJECT

public:
    // The panel's width in twips, beside the window's own controls. Its height is theirs: its
    // controls run from the top of the window's first label to the foot of its OK button.
    static constexpr int WidthTwips = 5520;

    RouterPortPanel(PortMapping &mapping, QWidget *parent);

private slots:
    void cmdRouterPort_Click();

private:
    void showState();

    PortMapping &m_mapping;
    QPushButton *m_cmdRouterPort = nullptr;
    QLabel *m_lblRouterStatus = nullptr;
    QLineEdit *m_txtPublicAddress = nullptr;
    QLineEdit *m_txtPublicIPv6 = nullptr;
    QPlainTextEdit *m_txtRouterDetail = nullptr;
};

/*
 * Builds a column of router controls and keeps them in step with a port mapping that it neither
 * owns nor alters except through the button. The constructor lays out the fixed parts and
 * subscribes to the mapping's change signal. A click only asks the mapping to open or close. What
 * the user sees is then read back from the mapping as a whole, so no copy of its state is kept
 * here that could go stale.
 */
#include "net/RouterPortPanel.h"

#include "net/router/PortMapping.h"
#include "windowparts/AccessibleNames.h"
#include "windowparts/Twips.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

// The column starts as far right of the line as the window's own controls end left of it, and
// is wide enough that the longest status takes five lines.
constexpr int Left = 225;
// Left plus Width is 5325, which leaves 195 of the panel's 5520 twips free on the right.
constexpr int Width = 5100;
// The warning ends at 360 + 510 = 870, so the button starts 60 below it; the button ends at 1425
// and the status starts 60 below that. Changing one height means moving what follows.
constexpr int ButtonTop = 930;
constexpr int ButtonHeight = 495;
// As wide as the window's own controls; with several ports it takes the column, for their
// numbers.
constexpr int ButtonWidth = 2895;

QLabel *captionLabel(const QString &text, const char *name, int top, QWidget *parent)
{
    auto *label = addControl(new QLabel(text, parent), name, Left, top, Width, 255);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// An address to copy and send to the players: selectable, not editable.
QLineEdit *addressBox(const char *name, int top, QLabel *label, QWidget *parent)
{
    auto *box = addControl(new QLineEdit(parent), name, Left, top, Width, 285);
    box->setReadOnly(true);
    box->setAlignment(Qt::AlignCenter);
    nameAfterLabel(box, label);
    return box;
}

} // namespace

// The mapping is held by reference, so it must outlive any click on the button.
RouterPortPanel::RouterPortPanel(PortMapping &mapping, QWidget *parent)
    : QWidget(parent)
    , m_mapping(mapping)
{
    setObjectName(QStringLiteral("RouterPortPanel"));
    // The line ends at 360 + 4575 = 4935, level with the foot of the detail box at 4215 + 720.
    auto *line = addControl(new QFrame(this), "linRouter", 0, 360, 30, 4575);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);

    auto *warning = addControl(
            new QLabel(tr("While the port is open on the router, anyone on the internet can "
                          "post lines at this table."),
                       this),
            "lblRouterWarning", Left, 360, Width, 510);
    warning->setTextFormat(Qt::PlainText);
    warning->setWordWrap(true);

    m_cmdRouterPort = addControl(new QPushButton(this), "cmdRouterPort", Left, ButtonTop,
                                 ButtonWidth, ButtonHeight);
    connect(m_cmdRouterPort, &QPushButton::clicked, this, &RouterPortPanel::cmdRouterPort_Click);

    // Six lines of the usual face: one to spare over the longest status.
    m_lblRouterStatus = addControl(new QLabel(this), "lblRouterStatus", Left, 1485, Width, 1260);
    // Left to itself, a QLabel guesses the format and would render a status that looks like
    // markup.
    m_lblRouterStatus->setTextFormat(Qt::PlainText);
    m_lblRouterStatus->setWordWrap(true);
    m_lblRouterStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_lblRouterStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);

    QLabel *publicLabel = captionLabel(tr("Address for players:"), "lblPublicAddress", 2805, this);
    m_txtPublicAddress = addressBox("txtPublicAddress", 3045, publicLabel, this);
    QLabel *ipv6Label = captionLabel(tr("IPv6 address for players:"), "lblPublicIPv6", 3390, this);
    m_txtPublicIPv6 = addressBox("txtPublicIPv6", 3630, ipv6Label, this);

    QLabel *detailLabel = captionLabel(tr("Details:"), "lblRouterDetail", 3975, this);
    m_txtRouterDetail =
            addControl(new QPlainTextEdit(this), "txtRouterDetail", Left, 4215, Width, 720);
    m_txtRouterDetail->setReadOnly(true);
    m_txtRouterDetail->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Tab leaves the box rather than being typed into it.
    m_txtRouterDetail->setTabChangesFocus(true);
    nameAfterLabel(m_txtRouterDetail, detailLabel);

    connect(&m_mapping, &PortMapping::changed, this, &RouterPortPanel::showState);
    // The signal tells only of later changes, so the first state is fetched here; until then the
    // button has no caption.
    showState();
}

void RouterPortPanel::cmdRouterPort_Click()
{
    // Any state but Closed leads to close(), so a mapping still being opened can be called off.
    if (m_mapping.state() == PortMapping::State::Closed)
        m_mapping.open();
    else
        m_mapping.close();
}

void RouterPortPanel::showState()
{
    const PortMapping::State state = m_mapping.state();
    const bool closed = state == PortMapping::State::Closed;
    const QList<quint16> ports = m_mapping.ports();
    // The port list can differ from one change to the next, so the width is set anew each time.
    placeInTwips(m_cmdRouterPort, Left, ButtonTop, ports.size() == 1 ? ButtonWidth : Width,
                 ButtonHeight);
    if (ports.size() == 1)
        m_cmdRouterPort->setText(closed ? tr("&Open Port %1 on Router").arg(ports.first())
                                        : tr("&Close Port %1 on Router").arg(ports.first()));
    else
        m_cmdRouterPort->setText(
                (closed ? tr("&Open Ports %1 on Router") : tr("&Close Ports %1 on Router"))
                        .arg(portListText(ports)));
    // While closing, the caption still says Close, and disabling the button keeps a second click
    // from calling close() again.
    m_cmdRouterPort->setEnabled(state != PortMapping::State::Closing);
    m_lblRouterStatus->setText(m_mapping.statusText());
    m_txtPublicAddress->setText(m_mapping.publicAddress());
    m_txtPublicIPv6->setText(m_mapping.publicIPv6Address());
    m_txtRouterDetail->setPlainText(m_mapping.detailText());
}

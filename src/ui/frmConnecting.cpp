/*
 * Shows a connection attempt as a draining bar driven by a one-second timer, which starts as soon
 * as the dialog is constructed. Connected() stops the timer, changes the text and reveals the
 * Dismiss button, hidden until then. Dismissing or closing only emits destroyRequested; the dialog
 * does not delete itself, so its owner must act on the signal.
 */
#include "ui/frmConnecting.h"

#include "windowparts/Twips.h"
#include "windowparts/WindowParts.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

namespace {

constexpr int CountdownSeconds = 60;
constexpr int TickMs = 1000;

} // namespace

frmConnecting::frmConnecting(QWidget *parent)
    : QWidget(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                      | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("frmConnecting"));
    setWindowTitle(tr("Connecting"));
    setFixedSize(twipsToPixelsX(5130, this), twipsToPixelsY(1305, this));

    m_label1 = addLabel(this, "Label1", {}, 120, 240, 2775, 495);
    m_label1->setFont(boldFont(QStringLiteral("Times New Roman"), 20.25));

    m_cmdDismiss =
            addControl(new QPushButton(tr("Dismiss"), this), "cmdDismiss", 3360, 360, 1455, 375);
    // Enter presses the focused button, as in a dialog.
    m_cmdDismiss->setAutoDefault(true);
    connect(m_cmdDismiss, &QPushButton::clicked, this, &frmConnecting::cmdDismiss_Click);

    m_progressBar1 = addControl(new QProgressBar(this), "ProgressBar1", 120, 840, 4935, 255);
    m_progressBar1->setOrientation(Qt::Horizontal);
    m_progressBar1->setRange(0, CountdownSeconds);
    m_progressBar1->setTextVisible(false);
    m_progressBar1->setAccessibleName(tr("Countdown"));

    m_timer1 = new QTimer(this);
    m_timer1->setObjectName(QStringLiteral("Timer1"));
    m_timer1->setInterval(TickMs);
    connect(m_timer1, &QTimer::timeout, this, &frmConnecting::Timer1_Timer);

    // The label, button and bar must exist by now, since this sets their starting state.
    Form_Load();
    m_timer1->start();
}

void frmConnecting::Form_Load()
{
    m_progressBar1->setValue(CountdownSeconds);
    m_cmdDismiss->hide();
    m_label1->setText(tr("Connecting..."));
}

// The bar's value is the only counter: the first tick takes it from 60 to 59 and the sixtieth to
// 0. The timer itself goes on firing until Connected() stops it.
void frmConnecting::Timer1_Timer()
{
    // The bar holds the count; once empty it stays so, and nothing else happens.
    if (m_progressBar1->value() == 0)
        return;
    m_progressBar1->setValue(m_progressBar1->value() - 1);
}

// Stopping the timer freezes the bar wherever it stood.
void frmConnecting::Connected()
{
    m_label1->setText(tr("Connected!"));
    m_cmdDismiss->show();
    m_timer1->stop();
}

void frmConnecting::cmdDismiss_Click()
{
    emit destroyRequested();
}

void frmConnecting::closeEvent(QCloseEvent *event)
{
    // The event is accepted before the signal because the owner may destroy the dialog while
    // handling it; nothing here may touch a member afterwards.
    event->accept();
    emit destroyRequested();
}

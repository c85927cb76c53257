#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

/**
 * The Connecting dialog: "Connecting..." over a bar that drains one step a second from 60 to 0,
 * then "Connected!" with a Dismiss button. The countdown is a display only; it ends nothing.
 * Dismiss and the close box ask the owner to destroy the dialog, so it is gone at once for
 * every caller, not only after a deferred delete.
 */
class frmConnecting : public QWidget
{
    Q_OBJECT

public:
    explicit frmConnecting(QWidget *parent = nullptr);

    void Connected();

    // The countdown's tick, public so that tests need not wait real seconds.
    void Timer1_Timer();

signals:
    void destroyRequested();

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void cmdDismiss_Click();

private:
    void Form_Load();

    QLabel *m_label1 = nullptr;
    QPushButton *m_cmdDismiss = nullptr;
    QProgressBar *m_progressBar1 = nullptr;
    QTimer *m_timer1 = nullptr;
};

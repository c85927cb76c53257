#pragma once

#include <QDialog>

class MessageBoxes;
class QLabel;
class QPushButton;
class SystemServices;

// The About box: title, version, description, maker and disclaimer, and System Info.
class frmAbout : public QDialog
{
    Q_OBJECT

public:
    frmAbout(MessageBoxes &messageBoxes, SystemServices &services, QWidget *parent);

    void StartSysInfo();
    bool GetKeyValue(quint32 KeyRoot, const QString &KeyName, const QString &SubKeyRef,
                     QString &KeyVal);

    // Enter and Esc press OK.
    void reject() override;

private slots:
    void cmdOK_Click();
    void cmdSysInfo_Click();

private:
    void Form_Load();
    void buildControls();

    MessageBoxes &m_messageBoxes;
    SystemServices &m_services;
    QLabel *m_lblTitle = nullptr;
    QLabel *m_lblVersion = nullptr;
};

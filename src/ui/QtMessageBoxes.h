#pragma once

#include "app/MessageBoxes.h"

class QWidget;

// Modal message boxes with one OK button, shown over the given window.
class QtMessageBoxes : public MessageBoxes
{
public:
    explicit QtMessageBoxes(QWidget *parent = nullptr)
        : m_parent(parent)
    {
    }

    void setParent(QWidget *parent) { m_parent = parent; }
    void show(const QString &text, Icon icon, const QString &title) override;

private:
    QWidget *m_parent;
};

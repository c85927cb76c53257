#pragma once

#include <QObject>
#include <QString>

// The control of that objectName under parent; a test without it cannot go on, so it stops.
template <typename T>
T *findControl(const QObject *parent, const char *name)
{
    auto *found = parent ? parent->findChild<T *>(QLatin1String(name)) : nullptr;
    if (!found)
        qFatal("no control %s", name);
    return found;
}

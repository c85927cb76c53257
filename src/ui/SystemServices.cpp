/*
 * Refuses registry opens and reads without touching the output arguments, and leaves file tests
 * and detached starts to Qt; a directory does not pass as a file.
 */
#include "ui/SystemServices.h"

#include <QFileInfo>
#include <QProcess>

bool DesktopServices::openKey(quint32, const QString &, quint32, quint32 *)
{
    return false;
}

bool DesktopServices::queryValue(quint32, const QString &, quint32 *, QByteArray &, quint32 *)
{
    return false;
}

void DesktopServices::closeKey(quint32) { }

bool DesktopServices::fileExists(const QString &path)
{
    return QFileInfo(path).isFile();
}

bool DesktopServices::startProgram(const QString &path)
{
    return QProcess::startDetached(path, {});
}

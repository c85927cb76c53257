#include "ui/core/SystemServices.h"

#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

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
    // Not through QProcess, whose detached start hands on the signal mask: this program keeps
    // its ending signals blocked in every thread. The program started gets none blocked and
    // every signal at its default, in a session of its own, as a desktop starts it.
    const QByteArray file = QFile::encodeName(path);
    char *const arguments[] = {const_cast<char *>(file.constData()), nullptr};
    sigset_t none;
    sigset_t every;
    sigemptyset(&none);
    sigfillset(&every);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &every);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    pid_t child = 0;
    const int failed =
            posix_spawn(&child, file.constData(), nullptr, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0)
        return false;
    // Waited for, so that it leaves no zombie behind when it ends before this program does.
    std::thread([child] { ::waitpid(child, nullptr, 0); }).detach();
    return true;
}

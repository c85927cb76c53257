#include "app/SignalHandling.h"

#include <QSocketNotifier>

#include <csignal>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

SignalHandling::SignalHandling(std::initializer_list<int> signalNumbers)
{
    sigset_t watched;
    sigemptyset(&watched);
    for (int signalNumber : signalNumbers) {
        // Ignored from the start (nohup, a background job): left ignored.
        struct sigaction current = {};
        if (sigaction(signalNumber, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO)
            && current.sa_handler == SIG_IGN)
            continue;
        sigaddset(&watched, signalNumber);
    }
    pthread_sigmask(SIG_BLOCK, &watched, nullptr);
    m_fd = signalfd(-1, &watched, SFD_NONBLOCK | SFD_CLOEXEC);
    // Signals that nothing will read must not wait for ever: they keep their default action.
    if (m_fd < 0)
        pthread_sigmask(SIG_UNBLOCK, &watched, nullptr);
}

SignalHandling::~SignalHandling()
{
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

void SignalHandling::watch()
{
    if (m_fd < 0 || m_notifier)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &SignalHandling::readSignals);
}

void SignalHandling::readSignals()
{
    // One record per signal waiting; a signal sent again before it was read counts once.
    signalfd_siginfo info;
    while (::read(m_fd, &info, sizeof info) == ssize_t(sizeof info))
        emit received(int(info.ssi_signo));
}

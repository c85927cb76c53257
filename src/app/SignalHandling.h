#pragma once

#include <QObject>

#include <initializer_list>
#include <memory>

class QSocketNotifier;

/**
 * The signals that end the program, taken in its event loop instead of where they strike.
 *
 * The constructor blocks them in the calling thread, and every thread started after it takes
 * that mask: make this first thing in main(), before anything starts a thread. From then on a
 * signal waits, unread, until watch() has been called and the event loop runs, so one that
 * comes while the windows are being made is neither lost nor fatal. A signal the program was
 * started with ignored (nohup, a shell's background job) stays ignored.
 *
 * A blocked mask outlives exec: whatever starts another program must give it an empty one.
 */
class SignalHandling : public QObject
{
    Q_OBJECT

public:
    explicit SignalHandling(std::initializer_list<int> signalNumbers);
    // The signals stay blocked: one that comes after this is gone waits unread until the
    // process has ended, rather than ending it the default way halfway through its end.
    ~SignalHandling() override;

    // Reports the signals from the event loop on, those already waiting first. Needs the
    // application object.
    void watch();

signals:
    void received(int signalNumber);

private:
    void readSignals();

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

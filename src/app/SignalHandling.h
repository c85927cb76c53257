#pragma once

#include <QObject>

#include <functional>
#include <initializer_list>

// Runs handler on the thread of context's event loop when one of the given signals arrives.
// The signal handler itself only writes a byte to a pipe, which the event loop reads, so the
// handler may do anything. Meant to be set up once, at start-up.
void handleSignalsInEventLoop(std::initializer_list<int> signalNumbers, QObject *context,
                              std::function<void()> handler);

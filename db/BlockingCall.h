#pragma once

#include <functional>

// A call that waits on the server (connecting, a statement) or on the disk (a write of the stored settings, synced
// at once) is made through RunBlockingCall. Nothing is installed
// by default and the call is made in place; the window installs a waiter that makes it on a worker thread while
// its own thread keeps painting (input to it is dropped meanwhile), so that a statement held on a lock or a server
// that never answers does not freeze it. A waiter is only ever used from the thread that installed it: calls made
// on any other thread (a script's worker, a backup's) are made in place.
using BlockingCallWaiter = std::function<void(const std::function<void()> &call)>;

// Installs waiter for calls made on this thread; an empty one removes it.
void setBlockingCallWaiter(BlockingCallWaiter waiter);
void RunBlockingCall(const std::function<void()> &call);

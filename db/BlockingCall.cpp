#include "db/BlockingCall.h"

#include <mutex>
#include <thread>

namespace {

std::mutex g_mutex;
BlockingCallWaiter g_waiter;
std::thread::id g_waiterThread;

} // namespace

void setBlockingCallWaiter(BlockingCallWaiter waiter)
{
    const std::lock_guard lock(g_mutex);
    g_waiter = std::move(waiter);
    g_waiterThread = std::this_thread::get_id();
}

void RunBlockingCall(const std::function<void()> &call)
{
    BlockingCallWaiter waiter;
    {
        const std::lock_guard lock(g_mutex);
        if (g_waiter && g_waiterThread == std::this_thread::get_id())
            waiter = g_waiter;
    }
    if (waiter)
        waiter(call);
    else
        call();
}

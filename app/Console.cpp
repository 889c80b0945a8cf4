#include "db/WinApi.h"

#include "app/Console.h"

#include <QByteArray>

#include <cstdio>
#include <mutex>
#include <utility>

#ifndef _WIN32
#include <csignal>
#include <thread>
#include <unistd.h>
#endif

namespace {

std::mutex g_handlerMutex;
std::function<void()> g_onInterrupt;

void interrupted()
{
    std::function<void()> call;
    {
        std::lock_guard lock(g_handlerMutex);
        call = g_onInterrupt;
    }
    if (call)
        call();
}

#ifdef _WIN32

BOOL WINAPI consoleControl(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    // Windows calls this on a thread of its own.
    interrupted();
    return TRUE;
}

#else

// A signal handler may do next to nothing: it writes one byte to a pipe, and a thread reading the pipe makes the
// call.
int g_pipe[2] = { -1, -1 };
std::thread g_watcher;
struct sigaction g_previous;

void onSignal(int)
{
    const char byte = 'i';
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
}

#endif

} // namespace

namespace Console {

void writeLine(const QString &text)
{
    const QString line = text + u'\n';
#ifdef _WIN32
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (out != nullptr && out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode)) {
        const std::wstring wide = line.toStdWString();
        DWORD written = 0;
        WriteConsoleW(out, wide.data(), DWORD(wide.size()), &written, nullptr);
        return;
    }
#endif
    const QByteArray utf8 = line.toUtf8();
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stdout);
    std::fflush(stdout);
}

void installInterruptHandler(std::function<void()> onInterrupt)
{
    {
        std::lock_guard lock(g_handlerMutex);
        g_onInterrupt = std::move(onInterrupt);
    }
#ifdef _WIN32
    SetConsoleCtrlHandler(consoleControl, TRUE);
#else
    if (g_pipe[0] >= 0 || ::pipe(g_pipe) != 0)
        return;
    g_watcher = std::thread([] {
        char byte = 0;
        while (::read(g_pipe[0], &byte, 1) == 1 && byte == 'i')
            interrupted();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &g_previous);
#endif
}

void removeInterruptHandler()
{
#ifdef _WIN32
    SetConsoleCtrlHandler(consoleControl, FALSE);
#else
    if (g_pipe[0] < 0)
        return;
    sigaction(SIGINT, &g_previous, nullptr);
    const char quit = 'q';
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &quit, 1);
    g_watcher.join();
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
#endif
    std::lock_guard lock(g_handlerMutex);
    g_onInterrupt = nullptr;
}

} // namespace Console

#include "upgrade/BackgroundScript.h"

#include "db/ToolError.h"
#include "upgrade/UpgradeFrontEnd.h"

#include <QEventLoop>
#include <QThread>
#include <exception>
#include <memory>

namespace {

// Qt only warns when the thread cannot be created; such a thread neither runs nor ever finishes.
bool startWorker(QThread &worker)
{
    worker.start();
    return worker.isRunning() || worker.isFinished();
}

// False when the worker could not start: work has not run.
bool runOnWorker(const std::function<void()> &work, const std::function<bool(QThread &)> &start)
{
    std::exception_ptr error;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
    }));
    QEventLoop loop;
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    if (!start(*worker))
        return false;
    loop.exec();
    worker->wait();
    if (error)
        std::rethrow_exception(error);
    return true;
}

} // namespace

std::function<bool(QThread &worker)> &scriptThreadStarter()
{
    static std::function<bool(QThread &)> starter = startWorker;
    return starter;
}

void RunInBackground(const std::function<void()> &work)
{
    if (!runOnWorker(work, scriptThreadStarter()))
        throw ToolError(QStringLiteral("无法启动后台线程，操作没有执行。请关闭其他程序后再试。"));
}

void RunCallInBackground(const std::function<void()> &call)
{
    if (!runOnWorker(call, startWorker))
        call();
}

void UpgradeFrontEnd::runInBackground(const std::function<void()> &work)
{
    RunInBackground(work);
}

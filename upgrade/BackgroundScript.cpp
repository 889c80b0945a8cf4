#include "upgrade/BackgroundScript.h"

#include "db/ToolError.h"
#include "upgrade/UpgradeFrontEnd.h"

#include <QEventLoop>
#include <QThread>
#include <exception>
#include <memory>

std::function<bool(QThread &worker)> &scriptThreadStarter()
{
    // Qt only warns when the thread cannot be created; such a thread neither runs nor ever finishes.
    static std::function<bool(QThread &)> starter = [](QThread &worker) {
        worker.start();
        return worker.isRunning() || worker.isFinished();
    };
    return starter;
}

void RunInBackground(const std::function<void()> &work)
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
    if (!scriptThreadStarter()(*worker))
        throw ToolError(QStringLiteral("无法启动后台线程，操作没有执行。请关闭其他程序后再试。"));
    loop.exec();
    worker->wait();
    if (error)
        std::rethrow_exception(error);
}

void UpgradeFrontEnd::runInBackground(const std::function<void()> &work)
{
    RunInBackground(work);
}

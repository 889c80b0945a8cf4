#include "upgrade/BackgroundScript.h"

#include "upgrade/ScriptRunner.h"

#include <QEventLoop>
#include <QThread>
#include <exception>
#include <memory>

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
    worker->start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker->wait();
    if (error)
        std::rethrow_exception(error);
}

bool RunScriptFile(const QString &DatabaseName, const QString &FileName, ScriptRunReport *report)
{
    bool result = false;
    RunInBackground([&] { result = ExecuteSQLFile(DatabaseName, FileName, report); });
    return result;
}

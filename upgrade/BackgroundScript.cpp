#include "upgrade/BackgroundScript.h"

#include "db/ToolError.h"
#include "ui/MessageBox.h"
#include "ui/MessageDialog.h"
#include "ui/OperationGuard.h"
#include "upgrade/ScriptRunner.h"

#include <QEventLoop>
#include <QPushButton>
#include <QThread>
#include <exception>
#include <memory>

namespace {

const QString kStopped = QStringLiteral("脚本的执行已被用户停止。");

// Enables the wait prompt's stop button for one run, when a prompt is up.
class StopButton
{
public:
    StopButton()
        : m_dialog(frmMessageDialog)
    {
        if (m_dialog && m_dialog->stopHandledByOperation)
            m_dialog = nullptr;
        if (!m_dialog)
            return;
        m_dialog->btnStop->setEnabled(true);
        m_connection = QObject::connect(m_dialog->btnStop, &QPushButton::clicked, m_dialog, [] {
            if (!frmMessageDialog || !frmMessageDialog->btnStop->isEnabled())
                return;
            bool stop = false;
            showBesideOperation(
                [&stop] { stop = ConfirmBox(QStringLiteral("停止后账套将处于两个版本之间……是否停止？")); });
            if (stop)
                StopRunningScript();
        });
    }
    ~StopButton()
    {
        if (!m_dialog)
            return;
        QObject::disconnect(m_connection);
        m_dialog->btnStop->setEnabled(false);
    }
    StopButton(const StopButton &) = delete;
    StopButton &operator=(const StopButton &) = delete;

private:
    QPointer<TfrmMessageDialog> m_dialog;
    QMetaObject::Connection m_connection;
};

} // namespace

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
    const OperationGuard guard;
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
    // Input is let in and dropped by the guard, not held back: held back, it would act after the run.
    loop.exec();
    worker->wait();
    if (error)
        std::rethrow_exception(error);
}

bool RunScriptFile(const QString &DatabaseName, const QString &FileName, ScriptRunReport *report)
{
    ResetScriptStop();
    bool result = false;
    {
        const StopButton stop;
        RunInBackground([&] { result = ExecuteSQLFile(DatabaseName, FileName, report); });
    }
    // A stop confirmed just as the last batch ended still ends the run as stopped.
    if (ScriptStopRequested())
        throw DbError(kStopped, QStringLiteral("HY008"));
    return result;
}

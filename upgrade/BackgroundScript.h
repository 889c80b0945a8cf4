#pragma once

#include <functional>

class QThread;

// Runs work on a worker thread while this thread's event loop keeps turning, so that a script or a backup that
// runs for hours does not freeze whatever this thread serves. Raises what the work raised; a worker thread that
// cannot start raises ToolError at once. What happens to user input meanwhile is the front end's business
// (UpgradeFrontEnd::runInBackground); this function knows Qt Core only.
void RunInBackground(const std::function<void()> &work);

// The same for one call that waits on the server (a statement, a connect): when no worker thread can be had, the
// call is made in place instead of failing, since it would have been made so anyway.
void RunCallInBackground(const std::function<void()> &call);

// How the worker thread of RunInBackground is started: returns whether it runs (or already ran). Tests replace it.
std::function<bool(QThread &worker)> &scriptThreadStarter();

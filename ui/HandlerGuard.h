#pragma once

#include <functional>

// Runs an event handler so that no exception reaches Qt's event loop: a SilentAbort ends it quietly, any other
// error is shown with its own text in the application's error box. The window stays where it is.
void runGuarded(const std::function<void()> &handler) noexcept;

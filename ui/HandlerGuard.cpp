#include "ui/HandlerGuard.h"

#include "db/ToolError.h"
#include "ui/MessageBox.h"

#include <QString>

void runGuarded(const std::function<void()> &handler) noexcept
{
    try {
        handler();
    } catch (const SilentAbort &) {
    } catch (const ToolError &e) {
        ShowApplicationError(e.message());
    } catch (const std::exception &e) {
        ShowApplicationError(QString::fromUtf8(e.what()));
    } catch (...) {
        ShowApplicationError(QStringLiteral("未知错误。"));
    }
}

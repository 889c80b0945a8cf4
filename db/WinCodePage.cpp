#include "db/WinCodePage.h"

#ifdef Q_OS_WIN
#include "db/WinApi.h"

#include <climits>

QString decodeWindowsCodePage(unsigned codePage, QByteArrayView bytes)
{
    QString text;
    // The API takes int lengths; a script piece is far below that, but a longer input goes in parts would need
    // cuts at character boundaries, so it is refused instead.
    if (bytes.isEmpty() || bytes.size() > INT_MAX / 2)
        return text;
    const int length = int(bytes.size());
    const int needed = MultiByteToWideChar(codePage, 0, bytes.data(), length, nullptr, 0);
    if (needed <= 0)
        return text;
    text.resize(needed);
    const int written
        = MultiByteToWideChar(codePage, 0, bytes.data(), length, reinterpret_cast<wchar_t *>(text.data()), needed);
    text.resize(written > 0 ? written : 0);
    return text;
}
#endif

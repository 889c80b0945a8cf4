#pragma once

#include <QByteArrayView>
#include <QString>

#ifdef Q_OS_WIN
// Text in a Windows code page, converted by the system (MultiByteToWideChar), for code pages that Qt builds
// without ICU lack, such as 54936 (GB18030). Bytes that are not valid in the code page become U+FFFD.
QString decodeWindowsCodePage(unsigned codePage, QByteArrayView bytes);
#endif

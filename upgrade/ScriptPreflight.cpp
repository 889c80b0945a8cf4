#include "upgrade/ScriptPreflight.h"

#include "db/ProgramFolder.h"
#include "db/ToolError.h"
#include "upgrade/ScriptRunner.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace {

QString readFailure(const QString &fileName)
{
    return QStringLiteral("无法读取脚本 %1：读取时出错。").arg(fileName);
}

// Qt reports every failed open as OpenError; the system's own code tells a missing permission apart.
QString openFailure(const QString &fileName, int systemError)
{
    if (systemError == EACCES || systemError == EPERM)
        return QStringLiteral("无法读取脚本 %1：没有读取权限。").arg(fileName);
    return QStringLiteral("无法读取脚本 %1：文件打不开。").arg(fileName);
}

// Empty when the script passes; else why it would fail.
QString checkOne(const QString &path, const QString &fileName)
{
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("找不到脚本 %1。").arg(fileName);
    if (!info.isFile())
        return QStringLiteral("%1 不是一个脚本文件（是同名的文件夹或其他对象）。").arg(fileName);

    // Opened here first only to tell why it cannot be: the runner's reader says no more than that it failed.
    QFile file(path);
    errno = 0;
    if (!file.open(QIODevice::ReadOnly))
        return openFailure(fileName, errno);
    file.close();

    bool clean = true;
    bool textAfterNul = false;
    try {
        ReadScriptText(path, &clean, &textAfterNul);
    } catch (const ToolError &) {
        return readFailure(fileName);
    }
    if (!clean)
        return QStringLiteral("脚本 %1 含有不符合其编码的字节，无法解码。").arg(fileName);
    // The runner stops at the first NUL: what follows would never be sent, and the run would look complete.
    if (textAfterNul)
        return QStringLiteral("脚本 %1 中间含有空字符（NUL），其后的内容不会被执行，文件可能已损坏或没有复制完整。")
            .arg(fileName);
    return QString();
}

} // namespace

bool ScriptPreflight::check(const QString &folder, const QStringList &fileNames)
{
    m_scripts.clear();
    m_problem.clear();
    for (const QString &fileName : fileNames) {
        Script script { fileName, locateFile(folder, fileName) };
        m_problem = checkOne(script.path, fileName);
        if (!m_problem.isEmpty())
            return false;
        m_scripts.append(script);
    }
    return true;
}

#pragma once

#include <QString>

// The folder of the program file (no trailing separator). Tests point it at a temporary folder.
QString programFolder();
void setProgramFolder(const QString &folder);

// The user's local application data folder (QStandardPaths::AppLocalDataLocation: %LOCALAPPDATA%\账套升级工具 on
// Windows), no trailing separator, for what cannot be kept beside the program. Tests point it at a temporary folder.
QString localAppDataFolder();
void setLocalAppDataFolder(const QString &folder);

// programFolder() + "/Data/" with the platform's separators, trailing separator included. The folder is found
// as locateFile finds a file, so a "DATA" folder copied from Windows serves.
QString dataFolder();

// The path of the file or folder name inside folder, found as Windows finds it: the entry of exactly that name
// when there is one, else the first (in code-point order) whose name differs only in letter case, else the
// exact path, which then names a file that does not exist. The program's own files (CONFIG.INI, the scripts,
// the system database's files) may arrive from Windows in any letter case.
QString locateFile(const QString &folder, const QString &name);

#pragma once

#include <QString>
#include <QStringList>

// An earlier version kept the settings key through QSettings, which stores a text that begins with "@" with one
// more "@" in front ("@@x" for "@x"). Texts are now stored as they are, except one that itself begins with "@@",
// which gets that extra "@" too; so a stored "@@x" means "@x" whichever version wrote it, and "@x" means "@x".
QString valueFromRegistryText(const QString &stored);
QString registryTextFromValue(const QString &value);

#ifdef Q_OS_WIN
// One value of a registry key, read or written through the Windows API: REG_SZ, the value name exactly as given
// ("." and names beginning with "@" are value names like any other, not the key's default value), the key opened
// and closed for each call and never flushed (the system writes the hive back on its own). The key path starts with
// its root: "HKEY_CURRENT_USER\...", also "HKCU\..."; "HKEY_LOCAL_MACHINE" and "HKLM" for completeness.
struct RegistryText
{
    // Missing: no such key or value. NotText: a value of another type, or a key or value that cannot be read.
    enum Status { Missing, Text, NotText };
    Status status = Missing;
    QString text;
};
RegistryText readRegistryText(const QString &keyPath, const QString &name);

// The names of the values of a key, in the registry's order, read through one registry view: a 64-bit program
// sees a 32-bit program's HKLM\SOFTWARE under WOW6432Node, which the 32-bit view opens by its usual path. Empty
// when the key is missing or cannot be read.
enum class RegistryView { Registry64, Registry32 };
QStringList readRegistryValueNames(const QString &keyPath, RegistryView view);
bool writeRegistryText(const QString &keyPath, const QString &name, const QString &text);
#endif

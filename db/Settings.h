#pragma once

#include <QString>

// The stored connection settings of the last successful login.
struct TConnectionString
{
    QString DBServerName;
    QString DataBaseName;
    QString LoginName;
    QString Password; // plain text, in memory only
    QString WindowsSecurity;
};

// The settings store: the registry key of the current user on Windows, an owner-only INI file under the
// user's configuration folder elsewhere. None of these raise or show anything.
QString ReadSettingValue(const QString &name, const QString &defaultValue);
void WriteSettingValue(const QString &name, const QString &value);
void LoadConnectionString(TConnectionString &settings);
void SaveConnectionString(const TConnectionString &settings);
QString EncryptPassword(const QString &password);
QString DecryptPassword(const QString &stored);

// Section "SERVER" of CONFIG.INI in the program folder; section and key names ignore letter case.
QString ReadConfigValue(const QString &key, const QString &defaultValue);

// Test seam: the file that stands for the settings key (non-Windows), or the registry path on Windows.
// An empty text restores the default location.
void setSettingsLocation(const QString &location);
QString settingsLocation();

#pragma once

#include <QString>

#include <optional>

// The stored connection settings of the last successful login.
struct TConnectionString
{
    QString DBServerName;
    QString DataBaseName;
    QString LoginName;
    QString Password; // plain text, in memory only
    QString WindowsSecurity;
};

// The values of the settings store and the keys of CONFIG.INI's section "SERVER" that the tool reads. Their names
// and defaults stand in one table (Settings.cpp); callers go through these, so no name or default is written twice.
// Only the server marker, a value named after the server, goes by a name given at run time.
enum class StoredSetting { DBServerName, DataBaseName, LoginName, WindowsSecurity, Password, ServerNames, LoginNames };
enum class ConfigSetting {
    WantAdUrl, // the banner service's address (default: the built-in one)
    OdbcDriver, // the ODBC driver's name (default: the platform's, see defaultOdbcDriver)
    Port, // the server's TCP port (default: the driver's)
    CommandTimeout, // seconds a statement may take, 0 for no limit
    BackupBeforeUpgrade, // "0" turns the backup before an upgrade off
    BackupFolder, // where backups go (default: the server's own backup folder)
};
QString settingName(StoredSetting setting);
QString settingDefault(StoredSetting setting);
QString settingName(ConfigSetting setting);
QString settingDefault(ConfigSetting setting);

// The settings store: the registry key of the current user on Windows, an owner-only INI file under the
// user's configuration folder elsewhere. None of these raise or show anything.
QString ReadSettingValue(const QString &name, const QString &defaultValue);
void WriteSettingValue(const QString &name, const QString &value);
// A value of the table, its default when not stored.
QString ReadSettingValue(StoredSetting setting);
void WriteSettingValue(StoredSetting setting, const QString &value);
void LoadConnectionString(TConnectionString &settings);

// What became of a save of the connection settings; the caller decides what the user reads. When a save does not
// take, LoadConnectionString gives the settings of that save for the rest of the run (in memory only), so the
// login that made them goes on; the next start does not know them.
enum class SettingsSave {
    Saved,
    NotWritable, // the store refused a value: the settings location cannot be written
    NoPasswordConversion // the password cannot be put into the enciphering code page; nothing was written
};
SettingsSave SaveConnectionString(const TConnectionString &settings);
// LoadConnectionString gives these settings for the rest of the run, as after a save that did not take; nothing is
// written. Another location, or a save that takes, forgets them.
void UseConnectionStringForThisRun(const TConnectionString &settings);

// The enciphered password, or nothing when the password cannot be put into the enciphering code page (GB18030,
// or code page 936 through the system where Qt has no converter); a password is never stored in plain text.
std::optional<QString> EncryptPassword(const QString &password);
QString DecryptPassword(const QString &stored);

// Section "SERVER" of CONFIG.INI in the program folder; section and key names ignore letter case.
QString ReadConfigValue(const QString &key, const QString &defaultValue);
// A key of the table, its default when CONFIG.INI does not set it.
QString ReadConfigValue(ConfigSetting setting);

// Test seam: the file that stands for the settings key (non-Windows), or the registry path on Windows.
// An empty text restores the default location.
void setSettingsLocation(const QString &location);
QString settingsLocation();

// Test seam: act as a Qt build without a GB18030 converter (Qt without ICU, as Windows builds often are).
void setQtCodePageConverterDisabled(bool disabled);

#include "db/Settings.h"

#include "db/BlockingCall.h"

#include "db/ProgramFolder.h"
#include "db/SimpleCipher.h"
#include "db/WinRegistryStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QStringEncoder>

#include <iterator>
#include <memory>

#include "db/WinApi.h"

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {
// The settings key, the same on every machine and in every version.
const QString settingsKeyPath
    = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\CLSID\\{6F3C2A91-4E7B-4D25-9A8E-1B5C7D0E3F42}\\"
                     "TalvaneMorvexUpdateTools");
const QString registryRoot = QStringLiteral("HKEY_CURRENT_USER");

struct SettingEntry
{
    const char16_t *name;
    const char16_t *defaultValue;
};

// The value names and defaults of the settings store, in the order of StoredSetting.
constexpr SettingEntry storedSettings[] = {
    { u"DBServerName", u"127.0.0.1" },
    { u"DataBaseName", u"" },
    { u"LoginName", u"" },
    { u"WindowsSecurity", u"" },
    { u"Password", u"" },
    { u"ServerNames", u"" },
    { u"LoginNames", u"" },
};
static_assert(std::size(storedSettings) == size_t(StoredSetting::LoginNames) + 1);

// The keys and defaults of CONFIG.INI, in the order of ConfigSetting. An empty default leaves the choice to the
// code that reads the key (the built-in banner address, the platform's driver, the driver's port, the server's
// backup folder).
constexpr SettingEntry configSettings[] = {
    { u"WantAdUrl", u"" },
    { u"OdbcDriver", u"" },
    { u"Port", u"" },
    { u"CommandTimeout", u"30" }, // the classic provider's default, which the product relies on
    { u"BackupBeforeUpgrade", u"1" },
    { u"BackupFolder", u"" },
};
static_assert(std::size(configSettings) == size_t(ConfigSetting::BackupFolder) + 1);

// Put in front of the password before enciphering and looked for after deciphering: a stored text that does
// not decipher to it is taken as a plain password. Ten ASCII characters, fixed for good.
const QString passwordMarker = QStringLiteral("[TMVPWD01]");
// A superset of code page 936, so texts stored on a Chinese Windows system decipher alike.
constexpr const char *passwordCodePage = "GB18030";

// The settings of the last save the store did not take, or of a run that keeps nothing: the rest of the run
// connects with them as if they were stored. A save that succeeds, or another location, forgets them.
std::optional<TConnectionString> &unsavedSettings()
{
    static std::optional<TConnectionString> settings;
    return settings;
}

QString &overrideLocation()
{
    static QString location;
    return location;
}

QString defaultLocation()
{
#ifdef Q_OS_WIN
    return registryRoot + u'\\' + settingsKeyPath;
#else
    QString path = settingsKeyPath;
    path.replace(u'\\', u'/');
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/' + path
        + QStringLiteral(".ini");
#endif
}

#ifdef Q_OS_WIN
// A registry path (see WinRegistryStore); any other location is a settings file.
bool isRegistryLocation(const QString &location)
{
    return location.startsWith(QStringLiteral("HKEY_"), Qt::CaseInsensitive)
        || location.startsWith(QStringLiteral("HKCU\\"), Qt::CaseInsensitive)
        || location.startsWith(QStringLiteral("HKLM\\"), Qt::CaseInsensitive);
}
#endif

// In the settings file: QSettings takes "/" and "\" in a key as separators of subkeys (and folds repeated ones), so a
// value named "127.0.0.1\SQLEXPRESS" would land in a subsection. Value names are therefore escaped before they
// reach it:
// "%" becomes "%25", "\" becomes "%5C" and "/" becomes "%2F"; every other name is used as it is. In an INI
// file QSettings percent-escapes each key character other than letters, digits, "_", "-" and "." once more,
// so the file shows "127.0.0.1%255CSQLEXPRESS=0".
QString settingsKey(const QString &name)
{
    QString key;
    key.reserve(name.size());
    for (QChar c : name) {
        if (c == u'%')
            key += QStringLiteral("%25");
        else if (c == u'\\')
            key += QStringLiteral("%5C");
        else if (c == u'/')
            key += QStringLiteral("%2F");
        else
            key += c;
    }
    return key;
}

// One open of the settings file.
struct SettingsStore
{
    std::unique_ptr<QSettings> settings;

    QString key(const QString &name) const { return settingsKey(name); }
};

SettingsStore openIniFile(const QString &location)
{
    SettingsStore store;
    store.settings = std::make_unique<QSettings>(location, QSettings::IniFormat);
    return store;
}

// The file holds the enciphered password: only its owner may read it. Creating it empty with mode 0600 before
// QSettings writes means its contents are never readable by others; QSaveFile keeps the mode of the file it
// replaces, and the mode is set again after each write in case the file was created or changed elsewhere.
bool createOwnerOnlyFile(const QString &location)
{
    if (!QDir().mkpath(QFileInfo(location).absolutePath()))
        return false;
#ifdef Q_OS_UNIX
    const QByteArray path = QFile::encodeName(location);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
#else
    QFile file(location);
    return file.open(QIODevice::WriteOnly | QIODevice::Append);
#endif
}

void restrictToOwner(const QString &location)
{
    QFile::setPermissions(location, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

bool &qtConverterDisabled()
{
    static bool disabled = false;
    return disabled;
}

bool qtHasConverter()
{
    return !qtConverterDisabled() && QStringEncoder(passwordCodePage).isValid();
}

bool isAscii(QStringView text)
{
    for (QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

bool isAscii(QByteArrayView bytes)
{
    for (char c : bytes) {
        if (uchar(c) >= 0x80)
            return false;
    }
    return true;
}

#ifdef Q_OS_WIN
// Qt built without ICU has no GB18030 converter; Windows has its own: GB18030 itself (code page 54936) where it
// is installed, else the Chinese ANSI code page 936, which GB18030 extends.
std::optional<QByteArray> systemEncode(const QString &text)
{
    const auto *wide = reinterpret_cast<const wchar_t *>(text.utf16());
    const int length = int(text.size());
    if (IsValidCodePage(54936)) {
        const int size = WideCharToMultiByte(54936, WC_ERR_INVALID_CHARS, wide, length, nullptr, 0, nullptr, nullptr);
        if (size <= 0)
            return std::nullopt;
        QByteArray bytes(size, Qt::Uninitialized);
        if (WideCharToMultiByte(54936, WC_ERR_INVALID_CHARS, wide, length, bytes.data(), size, nullptr, nullptr)
            != size)
            return std::nullopt;
        return bytes;
    }
    if (IsValidCodePage(936)) {
        // A character that 936 cannot hold would silently become "?": such a password is refused instead.
        BOOL usedDefault = FALSE;
        const int size
            = WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, wide, length, nullptr, 0, nullptr, &usedDefault);
        if (size <= 0 || usedDefault)
            return std::nullopt;
        QByteArray bytes(size, Qt::Uninitialized);
        if (WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, wide, length, bytes.data(), size, nullptr, &usedDefault)
                != size
            || usedDefault)
            return std::nullopt;
        return bytes;
    }
    return std::nullopt;
}

std::optional<QString> systemDecode(const QByteArray &bytes)
{
    for (const UINT codePage : { 54936u, 936u }) {
        if (!IsValidCodePage(codePage))
            continue;
        const int length = int(bytes.size());
        const int size = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.constData(), length, nullptr, 0);
        if (size <= 0)
            return std::nullopt;
        QString text(size, Qt::Uninitialized);
        if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.constData(), length,
                                reinterpret_cast<wchar_t *>(text.data()), size)
            != size)
            return std::nullopt;
        return text;
    }
    return std::nullopt;
}
#endif

// GB18030 and 936 leave ASCII as it is, so an ASCII text needs no converter at all.
std::optional<QByteArray> toCodePage(const QString &text)
{
    if (isAscii(text))
        return text.toLatin1();
    if (qtHasConverter()) {
        QStringEncoder encoder(passwordCodePage);
        const QByteArray bytes = encoder.encode(text);
        if (encoder.hasError())
            return std::nullopt;
        return bytes;
    }
#ifdef Q_OS_WIN
    return systemEncode(text);
#else
    return std::nullopt;
#endif
}

std::optional<QString> fromCodePage(const QByteArray &bytes)
{
    if (isAscii(bytes))
        return QString::fromLatin1(bytes);
    if (qtHasConverter()) {
        QStringDecoder decoder(passwordCodePage);
        return decoder.decode(bytes);
    }
#ifdef Q_OS_WIN
    return systemDecode(bytes);
#else
    return std::nullopt;
#endif
}

// Blanks as the stored texts know them: characters of code 32 or less.
QString trimBlanks(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= 32)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 32)
        --end;
    return text.mid(begin, end - begin);
}

// CONFIG.INI may be saved as UTF-8 (with or without a byte-order mark), as UTF-16 with a mark, or in the
// Chinese ANSI code page.
QString decodeConfigFile(const QByteArray &bytes)
{
    if (const auto encoding = QStringConverter::encodingForData(bytes)) {
        QStringDecoder decoder(*encoding); // drops the byte-order mark
        return decoder.decode(bytes);
    }
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    // Without any converter the ASCII keys and values still read.
    return fromCodePage(bytes).value_or(QString::fromLatin1(bytes));
}

// Strips one pair of enclosing quotation marks, as Windows does when it reads an INI value.
QString unquoted(const QString &value)
{
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
        return value.mid(1, value.size() - 2);
    return value;
}
} // namespace

QString ReadSettingValue(const QString &name, const QString &defaultValue)
{
    try {
        const QString location = settingsLocation();
#ifdef Q_OS_WIN
        if (isRegistryLocation(location)) {
            const RegistryText stored = readRegistryText(location, name);
            if (stored.status == RegistryText::Missing)
                return defaultValue;
            return stored.status == RegistryText::Text ? valueFromRegistryText(stored.text) : QString();
        }
#endif
        if (!QFileInfo::exists(location))
            return defaultValue;
        const SettingsStore store = openIniFile(location);
        const QString key = store.key(name);
        if (!store.settings->contains(key))
            return defaultValue;
        // Only text values are read; a value of another kind reads as the empty text.
        const QVariant value = store.settings->value(key);
        if (value.typeId() != QMetaType::QString)
            return QString();
        return value.toString();
    } catch (...) {
        return QString();
    }
}

namespace {
// One value written; false when the store refused it.
bool writeValueNow(const QString &name, const QString &value)
{
    try {
        const QString location = settingsLocation();
#ifdef Q_OS_WIN
        if (isRegistryLocation(location))
            return writeRegistryText(location, name, registryTextFromValue(value));
#endif
        if (!createOwnerOnlyFile(location))
            return false;
        bool written = false;
        {
            const SettingsStore store = openIniFile(location);
            store.settings->setValue(store.key(name), value);
            store.settings->sync();
            written = store.settings->status() == QSettings::NoError;
        }
        restrictToOwner(location);
        return written;
    } catch (...) {
        return false;
    }
}

// The file is synced to the disk at each write: a call that waits, as a statement does.
bool writeValue(const QString &name, const QString &value)
{
    bool written = false;
    RunBlockingCall([&] { written = writeValueNow(name, value); });
    return written;
}
} // namespace

void WriteSettingValue(const QString &name, const QString &value)
{
    writeValue(name, value);
}

QString settingName(StoredSetting setting)
{
    return QString::fromUtf16(storedSettings[size_t(setting)].name);
}

QString settingDefault(StoredSetting setting)
{
    return QString::fromUtf16(storedSettings[size_t(setting)].defaultValue);
}

QString settingName(ConfigSetting setting)
{
    return QString::fromUtf16(configSettings[size_t(setting)].name);
}

QString settingDefault(ConfigSetting setting)
{
    return QString::fromUtf16(configSettings[size_t(setting)].defaultValue);
}

QString ReadSettingValue(StoredSetting setting)
{
    return ReadSettingValue(settingName(setting), settingDefault(setting));
}

void WriteSettingValue(StoredSetting setting, const QString &value)
{
    writeValue(settingName(setting), value);
}

QString ReadConfigValue(ConfigSetting setting)
{
    return ReadConfigValue(settingName(setting), settingDefault(setting));
}

void LoadConnectionString(TConnectionString &settings)
{
    if (unsavedSettings()) {
        settings = *unsavedSettings();
        return;
    }
    settings.DBServerName = ReadSettingValue(StoredSetting::DBServerName);
    settings.DataBaseName = ReadSettingValue(StoredSetting::DataBaseName);
    settings.LoginName = ReadSettingValue(StoredSetting::LoginName);
    settings.WindowsSecurity = ReadSettingValue(StoredSetting::WindowsSecurity);
    settings.Password = DecryptPassword(ReadSettingValue(StoredSetting::Password));
}

SettingsSave SaveConnectionString(const TConnectionString &settings)
{
    // Enciphered before anything is written: a password that cannot be leaves the previous settings whole.
    const std::optional<QString> password = EncryptPassword(settings.Password);
    if (!password) {
        unsavedSettings() = settings;
        return SettingsSave::NoPasswordConversion;
    }
    bool written = writeValue(settingName(StoredSetting::DBServerName), settings.DBServerName);
    written = writeValue(settingName(StoredSetting::DataBaseName), settings.DataBaseName) && written;
    written = writeValue(settingName(StoredSetting::LoginName), settings.LoginName) && written;
    written = writeValue(settingName(StoredSetting::WindowsSecurity), settings.WindowsSecurity) && written;
    written = writeValue(settingName(StoredSetting::Password), *password) && written;
    if (!written) {
        unsavedSettings() = settings;
        return SettingsSave::NotWritable;
    }
    unsavedSettings().reset();
    return SettingsSave::Saved;
}

void UseConnectionStringForThisRun(const TConnectionString &settings)
{
    unsavedSettings() = settings;
}

// The password is stored as typed: blanks at its ends belong to it, and the server would refuse it without them.
std::optional<QString> EncryptPassword(const QString &password)
{
    if (password.isEmpty())
        return QString();
    const std::optional<QByteArray> bytes = toCodePage(passwordMarker + password);
    if (!bytes)
        return std::nullopt;
    try {
        return QString::fromLatin1(CreatePasswordCipher()->Encrypt(*bytes));
    } catch (...) {
        return std::nullopt;
    }
}

QString DecryptPassword(const QString &stored)
{
    if (stored.isEmpty())
        return QString();
    try {
        const std::optional<QString> text
            = fromCodePage(CreatePasswordCipher()->Decrypt(trimBlanks(stored).toLatin1()));
        if (text && text->startsWith(passwordMarker))
            return text->mid(passwordMarker.size());
    } catch (...) {
    }
    return stored;
}

// Read by hand: QSettings would take "\" and "/" in keys as separators, lists at commas and "@" forms as types.
QString ReadConfigValue(const QString &key, const QString &defaultValue)
{
    QFile file(locateFile(programFolder(), QStringLiteral("CONFIG.INI")));
    if (!file.open(QIODevice::ReadOnly))
        return defaultValue;
    const QString text = decodeConfigFile(file.readAll());
    const QString wantedKey = key.trimmed();

    bool inSection = false;
    for (QStringView line : QStringView(text).split(u'\n')) {
        line = line.trimmed();
        if (line.startsWith(u'[')) {
            const qsizetype close = line.indexOf(u']');
            const QStringView section = line.mid(1, close < 0 ? -1 : close - 1).trimmed();
            inSection = section.compare(u"SERVER", Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!inSection)
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            continue;
        if (line.left(equals).trimmed().compare(wantedKey, Qt::CaseInsensitive) == 0)
            return unquoted(line.mid(equals + 1).trimmed().toString());
    }
    return defaultValue;
}

void setSettingsLocation(const QString &location)
{
    overrideLocation() = location;
    unsavedSettings().reset();
}

QString settingsLocation()
{
    const QString &location = overrideLocation();
    return location.isEmpty() ? defaultLocation() : location;
}

void setQtCodePageConverterDisabled(bool disabled)
{
    qtConverterDisabled() = disabled;
}

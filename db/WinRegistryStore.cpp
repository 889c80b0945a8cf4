#include "db/WinRegistryStore.h"

#ifdef Q_OS_WIN
#include "db/WinApi.h"

#include <vector>
#endif

QString valueFromRegistryText(const QString &stored)
{
    return stored.startsWith(QLatin1String("@@")) ? stored.mid(1) : stored;
}

QString registryTextFromValue(const QString &value)
{
    return value.startsWith(QLatin1String("@@")) ? QLatin1Char('@') + value : value;
}

#ifdef Q_OS_WIN
namespace {

const wchar_t *wide(const QString &text)
{
    return reinterpret_cast<const wchar_t *>(text.utf16());
}

// The root key named before the first backslash, and the rest of the path.
bool splitKeyPath(const QString &keyPath, HKEY &root, QString &subKey)
{
    const qsizetype slash = keyPath.indexOf(u'\\');
    const QString rootName = slash < 0 ? keyPath : keyPath.left(slash);
    subKey = slash < 0 ? QString() : keyPath.mid(slash + 1);
    if (rootName.compare(u"HKEY_CURRENT_USER", Qt::CaseInsensitive) == 0
        || rootName.compare(u"HKCU", Qt::CaseInsensitive) == 0) {
        root = HKEY_CURRENT_USER;
        return true;
    }
    if (rootName.compare(u"HKEY_LOCAL_MACHINE", Qt::CaseInsensitive) == 0
        || rootName.compare(u"HKLM", Qt::CaseInsensitive) == 0) {
        root = HKEY_LOCAL_MACHINE;
        return true;
    }
    return false;
}

class OpenKey
{
public:
    OpenKey() = default;
    ~OpenKey()
    {
        if (m_key)
            RegCloseKey(m_key);
    }
    OpenKey(const OpenKey &) = delete;
    OpenKey &operator=(const OpenKey &) = delete;
    HKEY *out() { return &m_key; }
    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

} // namespace

RegistryText readRegistryText(const QString &keyPath, const QString &name)
{
    RegistryText result;
    HKEY root = nullptr;
    QString subKey;
    if (!splitKeyPath(keyPath, root, subKey))
        return result;
    OpenKey key;
    // Opened for reading only: a missing key is not created. A key that exists but cannot be opened reads as
    // the empty text, like a value that cannot be read.
    const LSTATUS opened = RegOpenKeyExW(root, wide(subKey), 0, KEY_QUERY_VALUE, key.out());
    if (opened != ERROR_SUCCESS) {
        if (opened != ERROR_FILE_NOT_FOUND && opened != ERROR_PATH_NOT_FOUND)
            result.status = RegistryText::NotText;
        return result;
    }
    DWORD type = 0;
    DWORD size = 0;
    LSTATUS status = RegQueryValueExW(key.get(), wide(name), nullptr, &type, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND)
        return result;
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        result.status = RegistryText::NotText;
        return result;
    }
    // The value may grow between the two calls; ask again until it fits.
    std::vector<wchar_t> buffer;
    do {
        buffer.assign(size / sizeof(wchar_t) + 1, L'\0');
        size = DWORD(buffer.size() * sizeof(wchar_t));
        status
            = RegQueryValueExW(key.get(), wide(name), nullptr, &type, reinterpret_cast<BYTE *>(buffer.data()), &size);
    } while (status == ERROR_MORE_DATA);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        result.status = status == ERROR_FILE_NOT_FOUND ? RegistryText::Missing : RegistryText::NotText;
        return result;
    }
    // A stored text need not end with NUL, and may carry more than one.
    qsizetype length = qsizetype(size / sizeof(wchar_t));
    while (length > 0 && buffer[size_t(length - 1)] == L'\0')
        --length;
    result.status = RegistryText::Text;
    result.text = QString::fromWCharArray(buffer.data(), length);
    return result;
}

QStringList readRegistryValueNames(const QString &keyPath, RegistryView view)
{
    QStringList names;
    HKEY root = nullptr;
    QString subKey;
    if (!splitKeyPath(keyPath, root, subKey))
        return names;
    const REGSAM viewFlag = view == RegistryView::Registry64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
    OpenKey key;
    if (RegOpenKeyExW(root, wide(subKey), 0, KEY_QUERY_VALUE | viewFlag, key.out()) != ERROR_SUCCESS)
        return names;
    DWORD longestName = 0;
    if (RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &longestName,
                         nullptr, nullptr, nullptr)
        != ERROR_SUCCESS)
        return names;
    std::vector<wchar_t> name(size_t(longestName) + 1);
    DWORD index = 0;
    for (;;) {
        DWORD length = DWORD(name.size());
        const LSTATUS status
            = RegEnumValueW(key.get(), index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
        // A longer name added since the key was measured; value names have at most 16,383 characters.
        if (status == ERROR_MORE_DATA && name.size() < 16384) {
            name.resize(16384);
            continue;
        }
        if (status != ERROR_SUCCESS)
            break; // ERROR_NO_MORE_ITEMS after the last
        names.append(QString::fromWCharArray(name.data(), int(length)));
        ++index;
    }
    return names;
}

bool writeRegistryText(const QString &keyPath, const QString &name, const QString &text)
{
    HKEY root = nullptr;
    QString subKey;
    if (!splitKeyPath(keyPath, root, subKey))
        return false;
    OpenKey key;
    if (RegCreateKeyExW(root, wide(subKey), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, key.out(),
                        nullptr)
        != ERROR_SUCCESS)
        return false;
    const DWORD bytes = DWORD((text.size() + 1) * sizeof(wchar_t)); // with the terminating NUL
    return RegSetValueExW(key.get(), wide(name), 0, REG_SZ, reinterpret_cast<const BYTE *>(wide(text)), bytes)
        == ERROR_SUCCESS;
}
#endif

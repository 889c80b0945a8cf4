#include "db/Settings.h"
#include "db/SimpleCipher.h"
#include "tests/support/TempEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringEncoder>

#include <gtest/gtest.h>

namespace {

class SettingsTest : public ::testing::Test
{
protected:
    void TearDown() override { setCipherSaltSource({}); }
    void useSalt(int salt)
    {
        setCipherSaltSource([salt] { return salt; });
    }
    // Must come before any QSettings access to the file, so that no cached copy hides it.
    void writeSettingsFile(const QByteArray &content) const
    {
        QDir().mkpath(QFileInfo(env.settingsFile()).absolutePath());
        QFile file(env.settingsFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
    void writeConfigFile(const QByteArray &content) const
    {
        QFile file(env.programFolder() + QStringLiteral("/CONFIG.INI"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
    static int codePageBytes(const QString &text)
    {
        QStringEncoder encoder("GB18030");
        const QByteArray bytes = encoder.encode(text);
        return int(bytes.size());
    }

    TempEnvironment env;
};

TEST_F(SettingsTest, LoadingWithoutStoredSettingsGivesDefaultsAndCreatesNothing)
{
    TConnectionString settings { QStringLiteral("x"), QStringLiteral("x"), QStringLiteral("x"), QStringLiteral("x"),
                                 QStringLiteral("x") };
    LoadConnectionString(settings);
    EXPECT_EQ(settings.DBServerName, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(settings.DataBaseName, QString());
    EXPECT_EQ(settings.LoginName, QString());
    EXPECT_EQ(settings.Password, QString());
    EXPECT_EQ(settings.WindowsSecurity, QString());
    EXPECT_EQ(ReadSettingValue(QStringLiteral("ServerNames"), QStringLiteral("none")), QStringLiteral("none"));

    EXPECT_FALSE(QFileInfo::exists(env.settingsFile()));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(env.settingsFile()).absolutePath()));
}

TEST_F(SettingsTest, SavedSettingsLoadBackWithThePasswordAsTyped)
{
    const TConnectionString cases[] = {
        { "127.0.0.1\\SQLEXPRESS", "master", "sa", "  pass word  ", "False" },
        { "db-host/prod", "账套库", "登录名", " 口令;,=\"@%\\/ ", "True" },
        { "(local)", "", "admin", "\tx", "" },
        { "127.0.0.1", "master", "sa", "", "False" },
    };
    for (const TConnectionString &saved : cases) {
        SCOPED_TRACE(qPrintable(saved.Password));
        SaveConnectionString(saved);
        TConnectionString loaded;
        LoadConnectionString(loaded);
        EXPECT_EQ(loaded.DBServerName, saved.DBServerName);
        EXPECT_EQ(loaded.DataBaseName, saved.DataBaseName);
        EXPECT_EQ(loaded.LoginName, saved.LoginName);
        EXPECT_EQ(loaded.Password, saved.Password);
        EXPECT_EQ(loaded.WindowsSecurity, saved.WindowsSecurity);
        // Never in plain text, and an empty password is stored as the empty text.
        const QString stored = ReadSettingValue(QStringLiteral("Password"), QStringLiteral("missing"));
        if (saved.Password.isEmpty())
            EXPECT_EQ(stored, QString());
        else
            EXPECT_FALSE(stored.contains(saved.Password));
    }
}

TEST_F(SettingsTest, StoredPasswordIsSaltedHexOfTheMarkedPasswordInGb18030)
{
    const QString passwords[]
        = { QStringLiteral("abc"), QStringLiteral("口令"), QStringLiteral("  x  "), QStringLiteral("€𠀀") };
    for (const QString &password : passwords) {
        SCOPED_TRACE(qPrintable(password));
        useSalt(42);
        const QString stored = EncryptPassword(password).value();
        EXPECT_TRUE(stored.startsWith(QStringLiteral("2A")));
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]*$")).match(stored).hasMatch());
        // The ten-character ASCII marker is ten bytes.
        EXPECT_EQ(stored.size(), 2 + 2 * (10 + codePageBytes(password)));
        EXPECT_EQ(DecryptPassword(stored), password);
    }

    // The bytes are those of code page 936, so texts stored on a Chinese Windows system read alike.
    const QByteArray bytes
        = CreatePasswordCipher()->Decrypt(EncryptPassword(QStringLiteral("口令")).value().toLatin1());
    EXPECT_EQ(bytes.size(), 14);
    EXPECT_TRUE(bytes.endsWith("\xBF\xDA\xC1\xEE"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[\\x20-\\x7E]{10}$"))
                    .match(QString::fromLatin1(bytes.left(10)))
                    .hasMatch());
}

TEST_F(SettingsTest, TwoSavesOfOnePasswordStoreTwoTextsThatBothReadBack)
{
    TConnectionString settings { QStringLiteral("srv"), QStringLiteral("master"), QStringLiteral("sa"),
                                 QStringLiteral("secret"), QStringLiteral("False") };
    QStringList stored;
    for (int salt : { 7, 8 }) {
        useSalt(salt);
        SaveConnectionString(settings);
        stored << ReadSettingValue(QStringLiteral("Password"), QString());
    }
    EXPECT_NE(stored.at(0), stored.at(1));
    for (const QString &text : stored) {
        WriteSettingValue(QStringLiteral("Password"), text);
        TConnectionString loaded;
        LoadConnectionString(loaded);
        EXPECT_EQ(loaded.Password, QStringLiteral("secret"));
    }
}

TEST_F(SettingsTest, StoredTextsThatAreNotMarkedReadBackUnchanged)
{
    useSalt(3);
    const QString withoutMarker = QString::fromLatin1(CreatePasswordCipher()->Encrypt("plainpassword"));
    const QString marked = EncryptPassword(QStringLiteral("pw")).value();
    struct Case
    {
        QString stored;
        QString expected;
    };
    const Case cases[] = {
        { QStringLiteral("secret"), QStringLiteral("secret") }, // not hexadecimal at all
        { QStringLiteral("  plain pw  "), QStringLiteral("  plain pw  ") }, // kept exactly, blanks included
        { QStringLiteral("05ZZ"), QStringLiteral("05ZZ") }, // a later pair not hexadecimal
        { QStringLiteral("ABCDEF"), QStringLiteral("ABCDEF") }, // hexadecimal, but no marker inside
        { QStringLiteral("密码"), QStringLiteral("密码") },
        { withoutMarker, withoutMarker },
        { QStringLiteral(" ") + marked + QStringLiteral("\t"), QStringLiteral("pw") }, // blanks round the text
        { marked.toLower(), QStringLiteral("pw") },
        { QString(), QString() },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(qPrintable(c.stored));
        EXPECT_EQ(DecryptPassword(c.stored), c.expected);
        WriteSettingValue(QStringLiteral("Password"), c.stored);
        TConnectionString loaded;
        LoadConnectionString(loaded);
        EXPECT_EQ(loaded.Password, c.expected);
    }
}

TEST_F(SettingsTest, ValueNamesWithSeparatorsStayApart)
{
    const QString names[] = {
        QStringLiteral("127.0.0.1\\SQLEXPRESS"),
        QStringLiteral("127.0.0.1/SQLEXPRESS"),
        QStringLiteral("127.0.0.1%5CSQLEXPRESS"),
        QStringLiteral("127.0.0.1"),
        QStringLiteral("\\lead"),
        QStringLiteral("lead"),
        QStringLiteral("a//b"),
        QStringLiteral("a/b"),
        QStringLiteral("服务器 名"),
        QStringLiteral("ServerNames"),
    };
    for (int i = 0; i < int(std::size(names)); ++i)
        WriteSettingValue(names[i], QString::number(i));
    for (int i = 0; i < int(std::size(names)); ++i)
        EXPECT_EQ(ReadSettingValue(names[i], QStringLiteral("missing")), QString::number(i)) << qPrintable(names[i]);
    EXPECT_EQ(ReadSettingValue(QStringLiteral("a"), QStringLiteral("missing")), QStringLiteral("missing"));

    // Plain names are stored as they are.
    QFile file(env.settingsFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("\nServerNames=9"));
}

TEST_F(SettingsTest, EmptyTextIsAStoredValue)
{
    WriteSettingValue(QStringLiteral("LoginNames"), QString());
    EXPECT_EQ(ReadSettingValue(QStringLiteral("LoginNames"), QStringLiteral("default")), QString());
}

TEST_F(SettingsTest, ValuesThatAreNotTextReadAsEmpty)
{
    writeSettingsFile("[General]\n"
                      "LoginName=@Size(1 2)\n"
                      "Password=@ByteArray(0541)\n"
                      "ServerNames=a, b\n"
                      "DBServerName=srv\n");
    TConnectionString loaded;
    LoadConnectionString(loaded);
    EXPECT_EQ(loaded.DBServerName, QStringLiteral("srv"));
    EXPECT_EQ(loaded.LoginName, QString());
    EXPECT_EQ(loaded.Password, QString());
    EXPECT_EQ(ReadSettingValue(QStringLiteral("ServerNames"), QStringLiteral("default")), QString());
}

#ifdef Q_OS_UNIX
TEST_F(SettingsTest, SettingsFileIsReadableByItsOwnerOnly)
{
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const auto permissions = [this] {
        return QFile::permissions(env.settingsFile())
            & (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
               | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther
               | QFileDevice::ExeOther);
    };
    SaveConnectionString({ QStringLiteral("srv"), QStringLiteral("master"), QStringLiteral("sa"), QStringLiteral("pw"),
                           QStringLiteral("False") });
    EXPECT_EQ(permissions(), ownerOnly);

    QFile::setPermissions(env.settingsFile(), ownerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    WriteSettingValue(QStringLiteral("ServerNames"), QStringLiteral("srv"));
    EXPECT_EQ(permissions(), ownerOnly);
}
#endif

TEST_F(SettingsTest, DefaultLocationMirrorsTheRegistryKey)
{
    setSettingsLocation(QString());
    const QString location = settingsLocation();
    setSettingsLocation(env.settingsFile());
#ifdef Q_OS_WIN
    const QString expected = QStringLiteral(
        "^HKEY_CURRENT_USER\\\\Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\CLSID\\\\"
        "\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}\\\\TalvaneMorvexUpdateTools$");
#else
    const QString expected
        = QRegularExpression::escape(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        + QStringLiteral(
              "/Software/Microsoft/Windows/CurrentVersion/CLSID/"
              "\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}/TalvaneMorvexUpdateTools\\.ini$");
#endif
    EXPECT_TRUE(QRegularExpression(expected).match(location).hasMatch()) << qPrintable(location);
    EXPECT_EQ(settingsLocation(), env.settingsFile());
}

struct ConfigCase
{
    const char *name;
    const char *content; // nullptr: no CONFIG.INI
    const char *key;
    const char *expected;
};

const ConfigCase configCases[] = {
    { "no file", nullptr, "WantAdUrl", "default" },
    { "plain", "[SERVER]\r\nWantAdUrl=http://127.0.0.1/ad\r\n", "WantAdUrl", "http://127.0.0.1/ad" },
    { "other letter case", "[server]\nwantadurl=x\n", "WANTADURL", "x" },
    { "blanks and '=' in the value", "[ Server ]\n  WantAdUrl  =  http://h/?a=b&c=d  \n", "WantAdUrl",
      "http://h/?a=b&c=d" },
    { "empty value", "[SERVER]\nWantAdUrl=\n", "WantAdUrl", "" },
    { "quoted value", "[SERVER]\nWantAdUrl=\" spaced \"\n", "WantAdUrl", " spaced " },
    { "backslashes and commas", "[SERVER]\nPath=C:\\Data\\a,b\n", "Path", "C:\\Data\\a,b" },
    { "missing key", "[SERVER]\nOther=1\n", "WantAdUrl", "default" },
    { "key in another section", "[CLIENT]\nWantAdUrl=x\n[SERVER]\nOther=1\n", "WantAdUrl", "default" },
    { "later section", "[CLIENT]\nWantAdUrl=x\n[SERVER]\nWantAdUrl=y\n[OTHER]\nWantAdUrl=z\n", "WantAdUrl", "y" },
    { "missing section", "WantAdUrl=x\n", "WantAdUrl", "default" },
    { "UTF-8 byte-order mark", "\xEF\xBB\xBF[SERVER]\r\nWantAdUrl=服务器\r\n", "WantAdUrl", "服务器" },
    { "code page 936", "[SERVER]\r\nName=\xB7\xFE\xCE\xF1\xC6\xF7\r\n", "Name", "服务器" },
};

TEST_F(SettingsTest, ReadConfigValueReadsSectionServer)
{
    for (const ConfigCase &c : configCases) {
        SCOPED_TRACE(c.name);
        QFile::remove(env.programFolder() + QStringLiteral("/CONFIG.INI"));
        if (c.content)
            writeConfigFile(c.content);
        EXPECT_EQ(ReadConfigValue(QString::fromUtf8(c.key), QStringLiteral("default")), QString::fromUtf8(c.expected));
    }
    env.writeConfig({ QStringLiteral("WantAdUrl=http://127.0.0.1:8080/banner") });
    EXPECT_EQ(ReadConfigValue(QStringLiteral("WantAdUrl"), QString()), QStringLiteral("http://127.0.0.1:8080/banner"));
}

// The names are those that earlier versions stored and that CONFIG.INI files already hold: a name or default
// changed in the one table would lose the user's settings.
TEST_F(SettingsTest, EveryNamedSettingReadsItsDefaultThenWhatIsStoredUnderItsName)
{
    const struct
    {
        StoredSetting setting;
        const char *name;
        const char *defaultValue;
    } stored[] = {
        { StoredSetting::DBServerName, "DBServerName", "127.0.0.1" },
        { StoredSetting::DataBaseName, "DataBaseName", "" },
        { StoredSetting::LoginName, "LoginName", "" },
        { StoredSetting::WindowsSecurity, "WindowsSecurity", "" },
        { StoredSetting::Password, "Password", "" },
        { StoredSetting::ServerNames, "ServerNames", "" },
        { StoredSetting::LoginNames, "LoginNames", "" },
    };
    for (const auto &c : stored) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadSettingValue(c.setting), QString::fromLatin1(c.defaultValue));
        WriteSettingValue(QString::fromLatin1(c.name), QStringLiteral("stored"));
        EXPECT_EQ(ReadSettingValue(c.setting), QStringLiteral("stored"));
        WriteSettingValue(c.setting, QStringLiteral("written"));
        EXPECT_EQ(ReadSettingValue(QString::fromLatin1(c.name), QString()), QStringLiteral("written"));
    }

    const struct
    {
        ConfigSetting setting;
        const char *key;
        const char *defaultValue;
    } config[] = {
        { ConfigSetting::WantAdUrl, "WantAdUrl", "" },
        { ConfigSetting::OdbcDriver, "OdbcDriver", "" },
        { ConfigSetting::Port, "Port", "" },
        { ConfigSetting::CommandTimeout, "CommandTimeout", "30" },
        { ConfigSetting::BackupBeforeUpgrade, "BackupBeforeUpgrade", "1" },
        { ConfigSetting::BackupFolder, "BackupFolder", "" },
    };
    for (const auto &c : config) {
        SCOPED_TRACE(c.key);
        env.writeConfig({});
        EXPECT_EQ(ReadConfigValue(c.setting), QString::fromLatin1(c.defaultValue));
        env.writeConfig({ QString::fromLatin1(c.key) + QStringLiteral("=set") });
        EXPECT_EQ(ReadConfigValue(c.setting), QStringLiteral("set"));
    }
}

} // namespace

// Qt built without ICU has no GB18030 converter; on this system no other converter stands in for it.
TEST_F(SettingsTest, WithoutACodePageConverterAPasswordIsStoredEncipheredOrNotAtAll)
{
    const TConnectionString previous { QStringLiteral("old-srv"), QStringLiteral("master"), QStringLiteral("old"),
                                       QStringLiteral("old pw"), QStringLiteral("False") };
    const struct
    {
        QString password;
        SettingsSave outcome;
    } cases[] = {
        { QStringLiteral("plain ASCII"), SettingsSave::Saved }, // the code page keeps ASCII as it is
        { QStringLiteral(" x;=}\t"), SettingsSave::Saved },
        { QStringLiteral("口令"), SettingsSave::NoPasswordConversion },
        { QStringLiteral("pass€"), SettingsSave::NoPasswordConversion },
        { QString(), SettingsSave::Saved },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(qPrintable(c.password));
        setSettingsLocation(env.settingsFile());
        ASSERT_EQ(SaveConnectionString(previous), SettingsSave::Saved);
        const TConnectionString typed { QStringLiteral("new-srv"), QStringLiteral("master"), QStringLiteral("new"),
                                        c.password, QStringLiteral("False") };
        setQtCodePageConverterDisabled(true);
        const SettingsSave outcome = SaveConnectionString(typed);
        const std::optional<QString> enciphered = EncryptPassword(c.password);
        TConnectionString thisRun;
        LoadConnectionString(thisRun);
        setQtCodePageConverterDisabled(false);

        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(enciphered.has_value(), c.outcome == SettingsSave::Saved);
        // The run goes on with the typed settings either way.
        EXPECT_EQ(thisRun.DBServerName, typed.DBServerName);
        EXPECT_EQ(thisRun.Password, typed.Password);

        QFile file(env.settingsFile());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        if (!c.password.isEmpty()) {
            EXPECT_FALSE(content.contains(c.password.toUtf8()));
        }
        // A refused password leaves the stored settings as they were, all of them.
        const bool refused = c.outcome != SettingsSave::Saved;
        EXPECT_EQ(ReadSettingValue(QStringLiteral("DBServerName"), QString()),
                  refused ? previous.DBServerName : typed.DBServerName);
        EXPECT_EQ(DecryptPassword(ReadSettingValue(QStringLiteral("Password"), QString())),
                  refused ? previous.Password : typed.Password);
    }
}

TEST_F(SettingsTest, ASaveTheStoreRefusesIsReportedAndHoldsForThisRunOnly)
{
    // A location below a plain file cannot be created, whoever runs the test.
    const QString blocker = env.root() + QStringLiteral("/blocker");
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString unwritable = blocker + QStringLiteral("/settings.ini");
    setSettingsLocation(unwritable);

    const TConnectionString typed { QStringLiteral("srv"), QStringLiteral("master"), QStringLiteral("sa"),
                                    QStringLiteral("pw"), QStringLiteral("False") };
    EXPECT_EQ(SaveConnectionString(typed), SettingsSave::NotWritable);
    TConnectionString loaded;
    LoadConnectionString(loaded);
    EXPECT_EQ(loaded.DBServerName, typed.DBServerName);
    EXPECT_EQ(loaded.LoginName, typed.LoginName);
    EXPECT_EQ(loaded.Password, typed.Password);

    // Once the location can be written, a save takes and the stored settings count again.
    ASSERT_TRUE(QFile::remove(blocker));
    const TConnectionString next { QStringLiteral("srv2"), QStringLiteral("master"), QStringLiteral("sa2"),
                                   QStringLiteral("pw2"), QStringLiteral("False") };
    EXPECT_EQ(SaveConnectionString(next), SettingsSave::Saved);
    LoadConnectionString(loaded);
    EXPECT_EQ(loaded.DBServerName, next.DBServerName);
    EXPECT_EQ(loaded.Password, next.Password);
    EXPECT_TRUE(QFileInfo::exists(unwritable));

    // Another location never sees settings that were not stored.
    ASSERT_TRUE(QFile::remove(unwritable));
    ASSERT_TRUE(QDir().rmdir(blocker));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EQ(SaveConnectionString(next), SettingsSave::NotWritable);
    setSettingsLocation(env.settingsFile());
    LoadConnectionString(loaded);
    EXPECT_EQ(loaded.DBServerName, QStringLiteral("127.0.0.1"));
}

/*
 * Tests how ODBC connection strings are built: how values are braced for standard drivers and for
 * FreeTDS, how the server and port are chosen per driver, which fixed keys each driver gets, and
 * which inputs are refused with a ToolError. It also checks that the driver and port are read from
 * a config written through TempEnvironment. Off Windows, a final test sends the built string
 * through the real unixODBC and FreeTDS stack to a LoginCapture server and compares the login
 * fields it receives. Each test fills a local case table and loops over it with EXPECT, so a
 * failing row does not stop the rows after it.
 */
#include "db/ConnectionString.h"
#include "db/OdbcConnection.h"
#include "db/ToolError.h"
#include "tests/db/LoginCapture.h"
#include "tests/db/QtPrinters.h"
#include "tests/support/TempEnvironment.h"

#include <gtest/gtest.h>

namespace {

// One input value paired with its expected quoting under each of the two rules.
struct ValueCase
{
    QString value;
    QString standard; // ODBC's rules
    QString freeTds; // what unixODBC and FreeTDS 1.3 both read back unchanged
};

TEST(ConnectionStringTest, QuotesValuesForStandardDriversAndForFreeTds)
{
    // The standard column doubles every '}' inside the braces, so "}" becomes "{}}}" and "a}b"
    // becomes "{a}}b}". The FreeTDS column never doubles a brace: "a}b" and "}" stay bare, and
    // "p;a\"s}w" is braced with its '}' left single. An empty value gives "{}" under both rules.
    const ValueCase cases[] = {
        { QStringLiteral("Passw0rd!"), QStringLiteral("{Passw0rd!}"), QStringLiteral("{Passw0rd!}") },
        { QString(), QStringLiteral("{}"), QStringLiteral("{}") },
        { QStringLiteral("a;b=c\"d"), QStringLiteral("{a;b=c\"d}"), QStringLiteral("{a;b=c\"d}") },
        { QStringLiteral("a}b"), QStringLiteral("{a}}b}"), QStringLiteral("a}b") },
        { QStringLiteral("}"), QStringLiteral("{}}}"), QStringLiteral("}") },
        { QStringLiteral("{a"), QStringLiteral("{{a}"), QStringLiteral("{{a}") },
        { QStringLiteral("{a}"), QStringLiteral("{{a}}}"), QStringLiteral("{{a}}") },
        { QStringLiteral("p;a\"s}w"), QStringLiteral("{p;a\"s}}w}"), QStringLiteral("{p;a\"s}w}") },
        { QStringLiteral(" 空 格 "), QStringLiteral("{ 空 格 }"), QStringLiteral("{ 空 格 }") },
    };
    for (const ValueCase &c : cases) {
        // The raw value is streamed into the failure message so a failing row can be identified.
        EXPECT_EQ(odbcQuoteValue(c.value), c.standard) << c.value.toStdString();
        EXPECT_EQ(freeTdsQuoteValue(c.value), c.freeTds) << c.value.toStdString();
    }
}

// One driver, port and server typed by the user, with a fragment the built string must contain.
struct TargetCase
{
    QString driver;
    QString port;
    QString server;
    // This is matched as a substring, so a fragment ending in "Database=" also proves that no Port
    // key follows Server.
    QString expectedServerPart;
};

TEST(ConnectionStringTest, ChoosesServerAndPortByDriver)
{
    const QString freeTds = QStringLiteral("FreeTDS");
    const QString legacy = QStringLiteral("SQL Server");
    const QString driver18 = QStringLiteral("ODBC Driver 18 for SQL Server");
    // Traced rows: for FreeTDS with no port, ".\\SQLEXPRESS" keeps the instance and gets no Port
    // key, but with port 14330 the instance is dropped for Port={14330}. "db-host,1500" keeps its
    // own 1500 over the configured 14330, split into Server and Port. Blanks around the name are
    // trimmed. A path ending in libtdsodbc.so is treated like FreeTDS. Microsoft drivers put a
    // configured port after a comma, as "{.,2000}", while a name that already has ",1500" keeps
    // it.
    const TargetCase cases[] = {
        // FreeTDS resolves neither "." nor "(local)": both become the loopback address.
        { freeTds, QString(), QStringLiteral("."), QStringLiteral("Server={127.0.0.1};Port={1433};") },
        { freeTds, QStringLiteral("14330"), QStringLiteral("."), QStringLiteral("Server={127.0.0.1};Port={14330};") },
        { freeTds, QString(), QStringLiteral(".\\SQLEXPRESS"),
          QStringLiteral("Server={127.0.0.1\\SQLEXPRESS};Database=") },
        { freeTds, QStringLiteral("14330"), QStringLiteral(".\\SQLEXPRESS"),
          QStringLiteral("Server={127.0.0.1};Port={14330};") },
        { freeTds, QString(), QStringLiteral("(local)"), QStringLiteral("Server={127.0.0.1};Port={1433};") },
        { freeTds, QString(), QStringLiteral("(LOCAL)\\INST"), QStringLiteral("Server={127.0.0.1\\INST};Database=") },
        { freeTds, QString(), QStringLiteral("127.0.0.1"), QStringLiteral("Server={127.0.0.1};Port={1433};") },
        { freeTds, QString(), QStringLiteral("WIN-PC\\SQL2019"), QStringLiteral("Server={WIN-PC\\SQL2019};Database=") },
        { freeTds, QStringLiteral("14330"), QStringLiteral("db-host,1500"),
          QStringLiteral("Server={db-host};Port={1500};") },
        { freeTds, QString(), QStringLiteral("  Local-PC  "), QStringLiteral("Server={Local-PC};Port={1433};") },
        { QStringLiteral("/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so"), QString(), QStringLiteral("h"),
          QStringLiteral("Server={h};Port={1433};") },
        // A Microsoft driver gets the name as typed: "." and "(local)" mean shared memory there, which works
        // with TCP and the SQL Browser off.
        { driver18, QString(), QStringLiteral("."), QStringLiteral("Server={.};Database=") },
        { driver18, QString(), QStringLiteral(".\\SQLEXPRESS"), QStringLiteral("Server={.\\SQLEXPRESS};Database=") },
        { driver18, QString(), QStringLiteral("(local)"), QStringLiteral("Server={(local)};Database=") },
        { driver18, QString(), QStringLiteral("127.0.0.1"), QStringLiteral("Server={127.0.0.1};Database=") },
        { driver18, QString(), QStringLiteral("WIN-PC\\SQL2019"),
          QStringLiteral("Server={WIN-PC\\SQL2019};Database=") },
        { driver18, QString(), QStringLiteral("  WIN-PC\\SQL2019 "),
          QStringLiteral("Server={WIN-PC\\SQL2019};Database=") },
        { driver18, QStringLiteral("2000"), QStringLiteral(".\\SQLEXPRESS"), QStringLiteral("Server={.,2000};") },
        { driver18, QStringLiteral("2000"), QStringLiteral("WIN-PC,1500"), QStringLiteral("Server={WIN-PC,1500};") },
        { legacy, QString(), QStringLiteral("."), QStringLiteral("Server={.};Database=") },
        { legacy, QString(), QStringLiteral(".\\SQLEXPRESS"), QStringLiteral("Server={.\\SQLEXPRESS};") },
    };
    for (const TargetCase &c : cases) {
        const QString text = OdbcConnectionStringFor(c.driver, c.port, c.server, QStringLiteral("master"),
                                                     QStringLiteral("sa"), QStringLiteral("pw"));
        // Every string starts with the driver name quoted by the standard rule, even when the
        // driver is FreeTDS.
        EXPECT_TRUE(text.startsWith(QStringLiteral("Driver=") + odbcQuoteValue(c.driver) + QLatin1Char(';')))
            << text.toStdString();
        EXPECT_TRUE(text.contains(c.expectedServerPart)) << text.toStdString();
    }
}

// Driver 18 validates the certificate of an instance that forces encryption; the local server's is self-signed.
TEST(ConnectionStringTest, DriversThatKnowTheKeywordTrustTheLocalServersCertificate)
{
    struct DriverCase
    {
        QString driver;
        bool trusts;
    };
    // Both spellings of the driver that ships with Windows, "SQL Server" and "sql server", must
    // come out without the key.
    const DriverCase cases[] = {
        { QStringLiteral("ODBC Driver 18 for SQL Server"), true },
        { QStringLiteral("ODBC Driver 17 for SQL Server"), true },
        { QStringLiteral("ODBC Driver 13 for SQL Server"), true },
        { QStringLiteral("ODBC Driver 11 for SQL Server"), true },
        { QStringLiteral("SQL Server Native Client 11.0"), true },
        { QStringLiteral("SQL Server Native Client 10.0"), true },
        { QStringLiteral("SQL Native Client"), true },
        // The driver that comes with Windows predates the keyword.
        { QStringLiteral("SQL Server"), false },
        { QStringLiteral("sql server"), false },
        { QStringLiteral("FreeTDS"), false },
        { QStringLiteral("Some Other Driver"), false },
    };
    for (const DriverCase &c : cases) {
        const QString text = OdbcConnectionStringFor(c.driver, QString(), QStringLiteral("."), QStringLiteral("master"),
                                                     QStringLiteral("sa"), QStringLiteral("pw"));
        // The key is searched for with a semicolon on each side, so only a whole key in the middle
        // of the string counts.
        EXPECT_EQ(text.contains(QLatin1String(";TrustServerCertificate={yes};")), c.trusts) << text.toStdString();
    }
}

TEST(ConnectionStringTest, CarriesEveryFixedSettingForFreeTds)
{
    // The full expected string fixes the key order. FreeTDS gets Port, Encryption off, TDS_Version
    // 7.4 and a UTF-8 ClientCharset.
    EXPECT_EQ(OdbcConnectionStringFor(QStringLiteral("FreeTDS"), QStringLiteral("14330"), QStringLiteral("127.0.0.1"),
                                      QStringLiteral("master"), QStringLiteral("sa"), QStringLiteral("Passw0rd!")),
              QStringLiteral("Driver={FreeTDS};Server={127.0.0.1};Port={14330};Database={master};UID={sa};"
                             "PWD={Passw0rd!};APP={账套升级工具};Encryption={off};PacketSize={4096};"
                             "TDS_Version={7.4};ClientCharset={UTF-8};"));
    // The legacy driver instead gets Encrypt no and AutoTranslate yes, with no Port key, and its
    // password is quoted by the standard rule, so "a}b" becomes "{a}}b}".
    EXPECT_EQ(OdbcConnectionStringFor(QStringLiteral("SQL Server"), QString(), QStringLiteral("srv"),
                                      QStringLiteral("master"), QStringLiteral("sa"), QStringLiteral("a}b")),
              QStringLiteral("Driver={SQL Server};Server={srv};Database={master};UID={sa};PWD={a}}b};"
                             "APP={账套升级工具};Encrypt={no};AutoTranslate={yes};"
                             "PacketSize={4096};"));
}

TEST(ConnectionStringTest, RefusesWhatFreeTdsCannotReceiveUnchangedAndBadPorts)
{
    // One refused input, together with a fragment that the error message has to name.
    struct Refused
    {
        QString port;
        QString login;
        QString password;
        QString named;
    };
    // The last two rows reject a port with trailing letters and a port above 65535, and the
    // message must quote the port.
    const Refused cases[] = {
        // FreeTDS 1.3 would end the value at "};" and read the rest as further keys.
        { QString(), QStringLiteral("sa"), QStringLiteral("x};Port=1"), QStringLiteral("密码") },
        // unixODBC would end the braces at the single "}" and load the driver named after it.
        { QString(), QStringLiteral("sa"), QStringLiteral("a}DRIVER={/tmp/x.so};b"), QStringLiteral("密码") },
        { QString(), QStringLiteral("u};DSN=x"), QStringLiteral("pw"), QStringLiteral("登录名") },
        { QStringLiteral("14330x"), QStringLiteral("sa"), QStringLiteral("pw"), QStringLiteral("14330x") },
        { QStringLiteral("70000"), QStringLiteral("sa"), QStringLiteral("pw"), QStringLiteral("70000") },
    };
    for (const Refused &c : cases) {
        try {
            OdbcConnectionStringFor(QStringLiteral("FreeTDS"), c.port, QStringLiteral("127.0.0.1"),
                                    QStringLiteral("master"), c.login, c.password);
            // This line is reached only if nothing was thrown. The password is streamed so the row
            // that slipped through can be seen.
            ADD_FAILURE() << "accepted " << c.password.toStdString();
        } catch (const ToolError &error) {
            EXPECT_TRUE(error.message().contains(c.named)) << error.what();
            EXPECT_FALSE(error.message().contains(c.password)) << "the password must not be shown";
        }
    }
}

TEST(ConnectionStringTest, TakesDriverAndPortFromConfigIni)
{
    TempEnvironment environment;
#ifndef Q_OS_WIN
    // With no config written, a non-Windows build falls back to FreeTDS, and "." becomes the
    // loopback address.
    EXPECT_TRUE(OdbcConnectionString(QStringLiteral("."), QStringLiteral("master"), QStringLiteral("sa"), QString())
                    .startsWith(QStringLiteral("Driver={FreeTDS};Server={127.0.0.1};")));
#endif

    // The configured driver and port replace the defaults, and the port is joined to "." with a
    // comma.
    environment.writeConfig({ QStringLiteral("OdbcDriver=SQL Server"), QStringLiteral("Port=2000") });
    EXPECT_TRUE(OdbcConnectionString(QStringLiteral("."), QStringLiteral("master"), QStringLiteral("sa"), QString())
                    .startsWith(QStringLiteral("Driver={SQL Server};Server={.,2000};")));

    // This config has no OdbcDriver line, so the port is given as a separate key and the instance
    // name INST is dropped from Server.
    environment.writeConfig({ QStringLiteral("Port=3000") });
    EXPECT_TRUE(
        OdbcConnectionString(QStringLiteral("h\\INST"), QStringLiteral("master"), QStringLiteral("sa"), QString())
            .contains(QStringLiteral("Server={h};Port={3000};")));
}

#ifndef Q_OS_WIN
// The values as the server receives them through the installed unixODBC and FreeTDS driver.
TEST(ConnectionStringTest, FreeTdsDeliversLoginFieldsAsTyped)
{
    // One set of login, password and database values that must reach the server unchanged.
    struct Typed
    {
        QString login;
        QString password;
        QString database;
    };
    // The rows mix braces, semicolons, '=', double quotes, apostrophes, surrounding blanks and
    // non-ASCII text, which are the characters the FreeTDS quoting has to carry through.
    const Typed cases[] = {
        { QStringLiteral("sa"), QStringLiteral("Passw0rd!"), QStringLiteral("master") },
        { QStringLiteral("sa"), QStringLiteral("p;a\"s}w"), QStringLiteral("master") },
        { QStringLiteral("sa"), QStringLiteral("a}b=c\"d"), QStringLiteral("master") },
        { QStringLiteral("sa"), QStringLiteral("}{;="), QStringLiteral("master") },
        { QStringLiteral("sa"), QStringLiteral("{braced}"), QStringLiteral("master") },
        { QStringLiteral("sa"), QStringLiteral("  blanks kept  "), QStringLiteral("master") },
        { QStringLiteral("用户"), QStringLiteral("密码;}口令"), QStringLiteral("账套") },
        { QStringLiteral("O'Brien]&Co"), QStringLiteral("x"), QStringLiteral("O'Brien]&Co") },
    };
    for (const Typed &c : cases) {
        // A new capture is made for each row, and its port is used so that the driver connects to
        // this capture.
        LoginCapture server;
        OdbcConnection connection;
        const QString text = OdbcConnectionStringFor(QStringLiteral("FreeTDS"), QString::number(server.port()),
                                                     QStringLiteral("127.0.0.1"), c.database, c.login, c.password);
        EXPECT_THROW(connection.open(text, 10), DbError); // the capture hangs up after the login record
        const std::optional<LoginCapture::Login> login = server.login();
        // ASSERT stops this row if no login record arrived, because the checks that follow would
        // dereference an empty optional.
        ASSERT_TRUE(login.has_value()) << c.password.toStdString();
        EXPECT_EQ(login->user, c.login);
        EXPECT_EQ(login->password, c.password);
        EXPECT_EQ(login->database, c.database);
        EXPECT_EQ(login->application, QStringLiteral("账套升级工具"));
        EXPECT_EQ(login->server, QStringLiteral("127.0.0.1"));
        // The server must see the packet size and TDS version set by the fixed keys, matching the
        // values fixed in the FreeTDS string checked earlier.
        EXPECT_EQ(login->packetSize, 4096u);
        EXPECT_EQ(login->tdsVersion, 0x74000004u) << "TDS 7.4";
    }
}
#endif

} // namespace

#pragma once

#include "db/OdbcConnection.h"
#include "db/Settings.h"

#include <QString>

// What a login test came to.
struct LoginOutcome
{
    enum class Kind {
        Ok,
        BadInput, // a server of another machine, or a typed value the driver cannot pass on
        Refused, // a server answered and refused: wrong login or password, SQL Server 2000
        Unreachable, // no server answered, or it went away during the test
    };
    // The check that ended the test: a front end shows a server of another machine as a hint, the rest as errors.
    enum class Check { None, LocalServer, Input, Connection, ServerVersion };

    Kind kind = Kind::Ok;
    Check check = Check::None;
    QString message; // what the user reads (empty when ok)
    QString detail; // the server's or the driver's own text behind a failed connection, for a log

    bool ok() const { return kind == Kind::Ok; }
};

// The login's test of typed settings, before anything is stored: a server of this machine, a connection of its
// own, not SQL Server 2000. It shows nothing and asks nothing; the front end shows the outcome's text. Keeping the
// login (Remember) and the system database's provisioning are further steps that the front end takes.
class ServerLogin
{
public:
    // The settings of an attempt from the typed texts: server and login trimmed, the password exactly as typed,
    // the database "master", no Windows authentication.
    static TConnectionString Attempt(const QString &server, const QString &login, const QString &password);

    // The checks, in the login's order; the connection is closed again on every path.
    LoginOutcome Test(const TConnectionString &attempt);
    // Asks the server of the open ADOConnection1 for its version; errors pass to the caller.
    bool IsSqlServer2000();

    // Stores a tested login for the next start and for the shared connection, which is made again on its next
    // use. Returns the warning to show when the store did not take (the run goes on with the settings anyway).
    static QString Remember(const TConnectionString &attempt);
    // For a run that must leave the stored settings as they are: the shared connection uses these settings for
    // the rest of the run; nothing is written.
    static void UseForThisRun(const TConnectionString &attempt);
    // The value named after the server with the text "0", written after every kept login.
    static void WriteServerMarker(const QString &serverName);

    // The login test's own connection; used for nothing else.
    OdbcConnection ADOConnection1;
};

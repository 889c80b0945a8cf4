#pragma once

#include "Value.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVector>

struct Table
{
    QString name;
    QStringList columns;
    QVector<ColType> types;
    QVector<Row> rows;
    // One id per row, unique in the model, for the row locks and undo logs of open transactions. Code that adds or
    // removes rows keeps it in step; a table whose ids are out of step gets fresh ones (rowIdsFor in SqlEngine.cpp).
    QVector<quint64> rowIds;

    int columnIndex(const QString &column) const; // -1 when missing; letter case ignored
};

struct Procedure
{
    struct Param
    {
        QString name; // with its leading '@'
        bool output = false;
    };
    QString name;
    QVector<Param> params;
    int returns = 0;
    QStringList columns;
    QVector<ColType> types; // empty: each column's values decide between INT and NVARCHAR
    QVector<Row> rows;
    QString error; // when set, a call fails with this message
    bool native = false; // answered by the simulator's own code, not by the scenario
};

// One of a database's files: the logical name that RESTORE ... MOVE names, and where the file lies.
struct DatabaseFile
{
    QString name;
    QString path;
    bool log = false;
};

struct Database
{
    QString name;
    int id = 0;
    int compatibility = 100;
    quint8 collation = 0; // collationAt; the default of its VARCHAR columns
    bool system = false; // MorvexSystem
    QVector<Table> tables;
    QStringList users;
    QVector<Procedure> procedures;
    QVector<DatabaseFile> files; // empty: "<name>" and "<name>_log" in the server's data folder
    bool singleUser = false; // ALTER DATABASE ... SET SINGLE_USER
    // ONLINE; OFFLINE (ALTER DATABASE ... SET OFFLINE); RESTORING (a restore that stopped part-way)
    enum class State { Online, Offline, Restoring } state = State::Online;
    QString owner = QStringLiteral("sa"); // the owning login (sys.databases.owner_sid)
    // Pages of 8 KB in use in the data files (FILEPROPERTY(name, 'SpaceUsed')); -1: reckoned from the contents.
    qint64 usedPages = -1;

    Table *table(const QString &name);
    const Table *table(const QString &name) const;
    Procedure *procedure(const QString &name);
    bool isAccountSet() const { return table(QStringLiteral("T_Gbl_SysdataCw")) != nullptr; }
    QString sysdataValue(const QString &subname) const;
};

struct Login
{
    QString name;
    QString password;
    // Fixed server roles. A scenario entry without "roles" makes the login sysadmin, as every login was before
    // roles were modelled.
    QStringList serverRoles = { QStringLiteral("sysadmin") };
    // Per database: "db_owner", "db_backupoperator" or "user" (a plain user of the database); none: no user there.
    QList<std::pair<QString, QString>> databaseRoles;

    bool hasServerRole(const QString &role) const // sa is sysadmin whatever the scenario says
    {
        return serverRoles.contains(role, Qt::CaseInsensitive)
            || (name.compare(QLatin1String("sa"), Qt::CaseInsensitive) == 0
                && role.compare(QLatin1String("sysadmin"), Qt::CaseInsensitive) == 0);
    }
    QString sid() const; // as sys.databases.owner_sid shows it: 0x01 for sa
};

// Everything a batch can read or change.
struct Model
{
    QString version;
    QString productVersion;
    QString agentState;
    quint8 collation = 0; // the server's collation (collationAt), sent at login
    QVector<Login> logins;
    QVector<Database> databases; // in id order
    int nextId = 5;
    quint64 nextRowId = 1;
    QString dataFolder; // where the server puts database files that no MOVE places elsewhere
    QString backupFolder; // the instance's default backup folder; empty when it has none
    QVector<int> compatibilityLevels; // the levels this server version takes, lowest first
    QStringList passThrough; // regexes: statements the simulator does not model that succeed untouched

    int majorVersion() const; // of productVersion: 10 for 2008 R2, 16 for 2022
    QVector<DatabaseFile> filesOf(const Database &db) const;
    // The 8-KB pages a database's data files use: the scenario's "usedMB", else what its rows take on top of the
    // pages of an empty database's system objects. The first data file holds them all.
    static qint64 dataPagesUsed(const Database &db);

    Database *database(const QString &name);
    const Login *login(const QString &name) const; // letter case ignored
    Database *systemDatabase() { return database(QStringLiteral("MorvexSystem")); }
    void addDatabase(Database db); // takes the next id unless it has one
};

// Reads a scenario (or a dump, which has the same shape); throws std::runtime_error with a readable text.
Model modelFromJson(const QJsonObject &scenario);
QJsonObject modelToJson(const Model &model);

// The tables a product database starts with. A database without a "collation" member takes the server's.
// "columnTypes" gives the declared types of the product's tables, e.g. {"Account": {"VersionNo": "decimal(18,4)"}}.
Database makeSystemDatabase(const QJsonObject &doc, quint8 serverCollation = 0);
Database makeUserDatabase(const QJsonObject &doc, quint8 serverCollation = 0);
QVector<DatabaseFile> filesFromJson(const QJsonValue &files); // [{"name", "type": "data"|"log", "path"}]
QJsonArray filesToJson(const QVector<DatabaseFile> &files);
QJsonValue valueToJson(const Value &v);
Value valueFromJson(const QJsonValue &v);

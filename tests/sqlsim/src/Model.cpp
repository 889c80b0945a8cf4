/*
 * Builds the simulator's in-memory Model of a server from a scenario JSON object, and turns a
 * Model back into such an object. modelFromJson reads server settings and logins and adds master,
 * tempdb, model and msdb with ids 1 to 4. It then adds the optional system database and the user
 * databases. makeSystemDatabase and makeUserDatabase build tables, procedures and options,
 * normalise each value to its column's declared type, and throw std::runtime_error on malformed
 * input. modelToJson walks the same shape in reverse. It skips ids 1 to 4 and native procedures,
 * and writes several fields only when they differ from what the readers assume when a key is
 * absent.
 */
#include "Model.h"

#include <QCryptographicHash>
#include <QJsonArray>

#include <stdexcept>

namespace {

// The bill tables an account database gets, each with integer columns draft and Vchtype.
const char *const billTables[] = { "DlyndxOrder", "DlyndxSc", "T_XunJia_DlyNdx", "DlyNdxGX", "Dlyndx" };

Table makeTable(const QString &name, const QStringList &columns, const QVector<ColType> &types)
{
    Table t;
    t.name = name;
    t.columns = columns;
    t.types = types;
    return t;
}

// Builds a two-text-column table from an array of objects keyed by the column names. A missing key
// gives whatever valueFromJson makes of an undefined value, a null.
Table textTable(const QString &name, const QString &a, const QString &b, const QJsonValue &rows)
{
    Table t = makeTable(name, { a, b }, { ColType::Text, ColType::Text });
    for (const QJsonValue &r : rows.toArray()) {
        const QJsonObject o = r.toObject();
        t.rows.append({ valueFromJson(o.value(a)), valueFromJson(o.value(b)) });
    }
    return t;
}

QJsonArray tableToObjects(const Table &t)
{
    QJsonArray out;
    for (const Row &row : t.rows) {
        QJsonObject o;
        for (int c = 0; c < t.columns.size(); ++c)
            o.insert(t.columns[c], valueToJson(row[c]));
        out.append(o);
    }
    return out;
}

// Case-insensitive match on the tables makeUserDatabase builds itself. modelToJson writes these in
// short forms rather than as generic tables.
bool isStandardTable(const QString &name)
{
    for (const char *b : billTables)
        if (name.compare(QLatin1String(b), Qt::CaseInsensitive) == 0)
            return true;
    return name.compare(QLatin1String("T_Gbl_SysdataCw"), Qt::CaseInsensitive) == 0;
}

// Native procedures have no JSON body. modelToJson leaves them out, and makeSystemDatabase
// re-creates them, every parameter an input.
Procedure nativeProcedure(const char *name, std::initializer_list<const char *> params)
{
    Procedure p;
    p.name = QLatin1String(name);
    p.native = true;
    for (const char *param : params)
        p.params.append({ QLatin1String(param), false });
    return p;
}

// Type names parse against the database's collation. An unknown name throws, with where naming the
// table or procedure column.
ColType typeFromJson(const QJsonValue &v, quint8 collation, const QString &where)
{
    const auto t = ColType::fromName(v.toString(), collation);
    if (!t)
        throw std::runtime_error(QStringLiteral("%1: unknown column type '%2'").arg(where, v.toString()).toStdString());
    return *t;
}

Procedure procedureFromJson(const QJsonObject &o, quint8 collation)
{
    Procedure p;
    p.name = o.value(QLatin1String("name")).toString();
    if (p.name.isEmpty())
        throw std::runtime_error("a procedure without a name");
    for (const QJsonValue &v : o.value(QLatin1String("params")).toArray()) {
        const QJsonObject po = v.toObject();
        QString name = po.value(QLatin1String("name")).toString();
        // A leading '@' is added when missing, so "id" and "@id" name the same parameter.
        if (!name.startsWith(QLatin1Char('@')))
            name.prepend(QLatin1Char('@'));
        p.params.append({ name, po.value(QLatin1String("output")).toBool() });
    }
    p.returns = o.value(QLatin1String("returns")).toInt();
    p.error = o.value(QLatin1String("error")).toString();
    const QJsonObject rows = o.value(QLatin1String("rows")).toObject();
    for (const QJsonValue &c : rows.value(QLatin1String("columns")).toArray())
        p.columns.append(c.toString());
    const QJsonArray types = rows.value(QLatin1String("types")).toArray();
    // types is optional, but when given it needs exactly one entry per column.
    if (!types.isEmpty() && types.size() != p.columns.size())
        throw std::runtime_error("procedure " + p.name.toStdString() + ": one type per column");
    for (int c = 0; c < types.size(); ++c)
        p.types.append(typeFromJson(types[c], collation, p.name + QLatin1Char('.') + p.columns[c]));
    for (const QJsonValue &r : rows.value(QLatin1String("data")).toArray()) {
        Row row;
        for (const QJsonValue &cell : r.toArray())
            row.append(valueFromJson(cell));
        // Each row is resized to the column count before its cells are normalised, so cells beyond
        // the columns are dropped.
        row.resize(p.columns.size());
        for (int c = 0; c < p.types.size(); ++c) {
            const auto v = normaliseForType(p.types[c], row[c]);
            // An empty result from normaliseForType means the value cannot be stored in that type.
            if (!v)
                throw std::runtime_error("procedure " + p.name.toStdString() + ": a value does not fit its column");
            row[c] = *v;
        }
        p.rows.append(row);
    }
    return p;
}

QJsonObject procedureToJson(const Procedure &p)
{
    QJsonObject o;
    o.insert(QLatin1String("name"), p.name);
    QJsonArray params;
    for (const auto &param : p.params)
        params.append(QJsonObject { { QLatin1String("name"), param.name }, { QLatin1String("output"), param.output } });
    o.insert(QLatin1String("params"), params);
    o.insert(QLatin1String("returns"), p.returns);
    // error, rows and types are written only when present, mirroring what procedureFromJson
    // accepts as absent.
    if (!p.error.isEmpty())
        o.insert(QLatin1String("error"), p.error);
    if (!p.columns.isEmpty()) {
        QJsonArray data;
        for (const Row &row : p.rows) {
            QJsonArray r;
            for (const Value &v : row)
                r.append(valueToJson(v));
            data.append(r);
        }
        QJsonObject rows { { QLatin1String("columns"), QJsonArray::fromStringList(p.columns) },
                           { QLatin1String("data"), data } };
        if (!p.types.isEmpty()) {
            QJsonArray types;
            for (const ColType &t : p.types)
                types.append(t.name());
            rows.insert(QLatin1String("types"), types);
        }
        o.insert(QLatin1String("rows"), rows);
    }
    return o;
}

// Stores the values as columns of the declared types do, so that a scenario's "13.5" in a decimal(18,4) column
// reads back as 13.5000.
void normaliseRows(Table &t)
{
    for (Row &row : t.rows) {
        // The bound on types.size() leaves unnormalised any cell that has no declared type.
        for (int c = 0; c < row.size() && c < t.types.size(); ++c) {
            const auto v = normaliseForType(t.types[c], row[c]);
            if (!v)
                throw std::runtime_error(QStringLiteral("%1.%2: '%3' is no %4")
                                             .arg(t.name, t.columns[c], row[c].toText(), t.types[c].name())
                                             .toStdString());
            row[c] = *v;
        }
    }
}

Table genericTableFromJson(const QJsonObject &o, quint8 collation)
{
    Table t;
    t.name = o.value(QLatin1String("name")).toString();
    for (const QJsonValue &c : o.value(QLatin1String("columns")).toArray())
        t.columns.append(c.toString());
    // Every column starts as text, and declared types then overwrite them by position.
    t.types.fill(ColType::Text, t.columns.size());
    const QJsonArray types = o.value(QLatin1String("types")).toArray();
    for (int c = 0; c < types.size() && c < t.types.size(); ++c)
        t.types[c] = typeFromJson(types[c], collation, t.name + QLatin1Char('.') + t.columns[c]);
    for (const QJsonValue &r : o.value(QLatin1String("rows")).toArray()) {
        Row row;
        for (const QJsonValue &cell : r.toArray())
            row.append(valueFromJson(cell));
        row.resize(t.columns.size());
        // Without declared types, a column becomes int when any row holds an integer in it.
        if (types.isEmpty())
            for (int c = 0; c < row.size(); ++c)
                if (row[c].kind == Value::Int)
                    t.types[c] = ColType::Int;
        t.rows.append(row);
    }
    normaliseRows(t);
    return t;
}

// "columnTypes": {"table": {"column": "type"}} for the tables the simulator builds itself.
void applyColumnTypes(Database &db, const QJsonValue &columnTypes)
{
    const QJsonObject tables = columnTypes.toObject();
    for (auto it = tables.begin(); it != tables.end(); ++it) {
        // An unknown table or column throws rather than being ignored.
        Table *t = db.table(it.key());
        if (!t)
            throw std::runtime_error("columnTypes names an unknown table: " + it.key().toStdString());
        const QJsonObject columns = it.value().toObject();
        for (auto c = columns.begin(); c != columns.end(); ++c) {
            const int at = t->columnIndex(c.key());
            if (at < 0)
                throw std::runtime_error(
                    QStringLiteral("columnTypes names an unknown column: %1.%2").arg(t->name, c.key()).toStdString());
            t->types[at] = typeFromJson(c.value(), db.collation, t->name + QLatin1Char('.') + c.key());
        }
        // The rows are normalised again, since their column types just changed.
        normaliseRows(*t);
    }
}

// Only tables builtIn accepts, and only their columns that are neither int nor text, are written.
// The builders give those tables int and text columns, so anything else came from columnTypes.
QJsonObject columnTypesToJson(const Database &db, bool (*builtIn)(const Database &, const QString &))
{
    QJsonObject out;
    for (const Table &t : db.tables) {
        if (!builtIn(db, t.name))
            continue;
        QJsonObject columns;
        for (int c = 0; c < t.columns.size(); ++c)
            if (t.types[c] != ColType::Int && t.types[c] != ColType::Text)
                columns.insert(t.columns[c], t.types[c].name());
        if (!columns.isEmpty())
            out.insert(t.name, columns);
    }
    return out;
}

// An absent "collation" gives fallback; an unknown name throws.
quint8 collationFromJson(const QJsonObject &doc, quint8 fallback)
{
    const QJsonValue v = doc.value(QLatin1String("collation"));
    if (v.isUndefined())
        return fallback;
    const auto c = collationIndex(v.toString());
    if (!c)
        throw std::runtime_error("unknown collation: " + v.toString().toStdString());
    return *c;
}

QJsonObject genericTableToJson(const Table &t)
{
    QJsonArray types;
    for (const ColType &type : t.types)
        types.append(type.name());
    QJsonArray rows;
    for (const Row &row : t.rows) {
        QJsonArray r;
        for (const Value &v : row)
            r.append(valueToJson(v));
        rows.append(r);
    }
    return { { QLatin1String("name"), t.name },
             { QLatin1String("columns"), QJsonArray::fromStringList(t.columns) },
             { QLatin1String("types"), types },
             { QLatin1String("rows"), rows } };
}

// Missing keys leave the defaults in place, and the owner defaults to sa. usedMB becomes 8-KB
// pages at 128 per MB, so 1.5 gives 192.
void readDatabaseOptions(Database &db, const QJsonObject &doc)
{
    db.files = filesFromJson(doc.value(QLatin1String("files")));
    db.singleUser = doc.value(QLatin1String("userAccess")).toString() == QLatin1String("SINGLE_USER");
    const QString state = doc.value(QLatin1String("state")).toString();
    if (state == QLatin1String("OFFLINE"))
        db.state = Database::State::Offline;
    else if (state == QLatin1String("RESTORING"))
        db.state = Database::State::Restoring;
    db.owner = doc.value(QLatin1String("owner")).toString(QStringLiteral("sa"));
    if (doc.contains(QLatin1String("usedMB")))
        db.usedPages = qint64(doc.value(QLatin1String("usedMB")).toDouble() * 128);
}

// Writes each option only when it differs from what readDatabaseOptions assumes when the key is
// absent. The owner comparison ignores case, so "SA" is not written either.
void writeDatabaseOptions(const Database &db, QJsonObject &o)
{
    if (!db.files.isEmpty())
        o.insert(QLatin1String("files"), filesToJson(db.files));
    if (db.singleUser)
        o.insert(QLatin1String("userAccess"), QStringLiteral("SINGLE_USER"));
    if (db.state == Database::State::Offline)
        o.insert(QLatin1String("state"), QStringLiteral("OFFLINE"));
    else if (db.state == Database::State::Restoring)
        o.insert(QLatin1String("state"), QStringLiteral("RESTORING"));
    if (db.owner.compare(QLatin1String("sa"), Qt::CaseInsensitive) != 0)
        o.insert(QLatin1String("owner"), db.owner);
    if (db.usedPages >= 0)
        o.insert(QLatin1String("usedMB"), double(db.usedPages) / 128);
}

// What SQL Server of that major version accepts in sp_dbcmptlevel and ALTER DATABASE ... COMPATIBILITY_LEVEL.
QVector<int> defaultCompatibilityLevels(int major)
{
    if (major <= 9)
        return { 70, 80, 90 };
    if (major == 10)
        return { 80, 90, 100 };
    if (major == 11)
        return { 90, 100, 110 };
    // From major 12 on, the levels run from 100 to ten times the major; 13 gives 100, 110, 120 and
    // 130.
    QVector<int> levels;
    for (int level = 100; level <= major * 10; level += 10)
        levels.append(level);
    return levels;
}

QString defaultDataFolder(const QString &productVersion)
{
    // The default instance's folder: MSSQL10_50 for 2008 R2, MSSQL11 for 2012, ...
    const QStringList parts = productVersion.split(QLatin1Char('.'));
    // For example, "10.50.1600.1" gives MSSQL10_50 and "11.0.2100.60" gives MSSQL11.
    QString instance = QStringLiteral("MSSQL") + parts.value(0);
    if (parts.value(0) == QLatin1String("10") && parts.value(1) == QLatin1String("50"))
        instance += QLatin1String("_50");
    return QStringLiteral("C:\\Program Files\\Microsoft SQL Server\\%1.MSSQLSERVER\\MSSQL\\DATA").arg(instance);
}

} // namespace

QVector<DatabaseFile> filesFromJson(const QJsonValue &files)
{
    QVector<DatabaseFile> out;
    for (const QJsonValue &v : files.toArray()) {
        // Type "log" marks a log file; any other type, or none, is a data file.
        const QJsonObject o = v.toObject();
        out.append({ o.value(QLatin1String("name")).toString(), o.value(QLatin1String("path")).toString(),
                     o.value(QLatin1String("type")).toString() == QLatin1String("log") });
    }
    return out;
}

QJsonArray filesToJson(const QVector<DatabaseFile> &files)
{
    QJsonArray out;
    for (const DatabaseFile &f : files) {
        QJsonObject o { { QLatin1String("name"), f.name },
                        { QLatin1String("type"), f.log ? QStringLiteral("log") : QStringLiteral("data") } };
        // A file without a path gets no "path" key.
        if (!f.path.isEmpty())
            o.insert(QLatin1String("path"), f.path);
        out.append(o);
    }
    return out;
}

int Model::majorVersion() const
{
    // "10.50.1600.1" gives 10; an unparsable version gives 0.
    return productVersion.section(QLatin1Char('.'), 0, 0).toInt();
}

// Recorded files are returned as they are. Otherwise the data file is named after the database and
// the log gets "_log", both in dataFolder. A separator is added only when missing: a slash if the
// folder already holds one, else a backslash. For example, "C:\Data" and AcctA give
// "C:\Data\AcctA.mdf" and "C:\Data\AcctA_log.ldf".
QVector<DatabaseFile> Model::filesOf(const Database &db) const
{
    if (!db.files.isEmpty())
        return db.files;
    const QString folder = dataFolder.endsWith(QLatin1Char('\\')) || dataFolder.endsWith(QLatin1Char('/'))
        ? dataFolder
        : dataFolder + (dataFolder.contains(QLatin1Char('/')) ? QLatin1Char('/') : QLatin1Char('\\'));
    return { { db.name, folder + db.name + QLatin1String(".mdf"), false },
             { db.name + QLatin1String("_log"), folder + db.name + QLatin1String("_log.ldf"), true } };
}

// A stored usedPages wins. Otherwise, one table with 1,000 integer cells holds 8,000 bytes, which
// is one data page plus two, so the total is 256 + 3 = 259 pages. An empty table still adds 2.
qint64 Model::dataPagesUsed(const Database &db)
{
    if (db.usedPages >= 0)
        return db.usedPages;
    // An empty database of SQL Server 2008 R2 and later uses about 2 MB for its system objects; a table takes its
    // IAM and root pages and one data page per 8,060 bytes of rows (integers 8 bytes, texts 2 per character).
    constexpr qint64 kEmptyDatabase = 256;
    constexpr qint64 kRowBytesPerPage = 8060;
    qint64 pages = kEmptyDatabase;
    for (const Table &t : db.tables) {
        qint64 bytes = 0;
        for (const Row &row : t.rows)
            for (const Value &v : row)
                bytes += v.kind == Value::Text ? 2 * v.s.size() : 8;
        pages += 2 + (bytes + kRowBytesPerPage - 1) / kRowBytesPerPage;
    }
    return pages;
}

QJsonValue valueToJson(const Value &v)
{
    switch (v.kind) {
    case Value::Null:
        return QJsonValue::Null;
    case Value::Int:
        return QJsonValue(v.i);
    case Value::Text:
        return v.s;
    }
    return QJsonValue::Null;
}

// A whole JSON number becomes an integer, and any other number becomes text, so 13.5 becomes
// "13.5". Booleans become 1 or 0, and null, arrays, objects and undefined become null.
Value valueFromJson(const QJsonValue &v)
{
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (d == static_cast<double>(static_cast<qint64>(d)))
            return Value::integer(static_cast<qint64>(d));
        return Value::text(QString::number(d));
    }
    if (v.isString())
        return Value::text(v.toString());
    if (v.isBool())
        return Value::integer(v.toBool() ? 1 : 0);
    return Value::null();
}

// Case-insensitive; -1 when no column matches.
int Table::columnIndex(const QString &column) const
{
    for (int c = 0; c < columns.size(); ++c)
        if (columns[c].compare(column, Qt::CaseInsensitive) == 0)
            return c;
    return -1;
}

Table *Database::table(const QString &n)
{
    for (Table &t : tables)
        if (t.name.compare(n, Qt::CaseInsensitive) == 0)
            return &t;
    return nullptr;
}

const Table *Database::table(const QString &n) const
{
    // Reuses the non-const search, which only reads the tables.
    return const_cast<Database *>(this)->table(n);
}

Procedure *Database::procedure(const QString &n)
{
    for (Procedure &p : procedures)
        if (p.name.compare(n, Qt::CaseInsensitive) == 0)
            return &p;
    return nullptr;
}

// Matches the first column through compareValues, so a match follows that function's rules. It
// returns an empty string when the table or row is absent.
QString Database::sysdataValue(const QString &subname) const
{
    const Table *t = table(QStringLiteral("T_Gbl_SysdataCw"));
    if (!t)
        return {};
    for (const Row &row : t->rows)
        if (compareValues(row[0], Value::text(subname)) == 0)
            return row[1].toText();
    return {};
}

Database *Model::database(const QString &n)
{
    for (Database &d : databases)
        if (d.name.compare(n, Qt::CaseInsensitive) == 0)
            return &d;
    return nullptr;
}

const Login *Model::login(const QString &n) const
{
    for (const Login &l : logins)
        if (l.name.compare(n, Qt::CaseInsensitive) == 0)
            return &l;
    return nullptr;
}

QString Login::sid() const
{
    // sa gets the fixed 0x01.
    if (name.compare(QLatin1String("sa"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("0x01");
    // A SQL login's SID is 16 bytes; any fixed bytes per name serve.
    return QStringLiteral("0x")
        + QString::fromLatin1(
               QCryptographicHash::hash(name.toLower().toUtf8(), QCryptographicHash::Md5).toHex().toUpper());
}

// An id of 0 or less takes nextId, and nextId then stays above every id added; an id of 9 makes it
// 10. The database goes before the first one with a larger id, so the list stays sorted by id.
void Model::addDatabase(Database db)
{
    if (db.id <= 0)
        db.id = nextId;
    nextId = std::max(nextId, db.id + 1);
    auto at = std::find_if(databases.begin(), databases.end(), [&](const Database &d) { return d.id > db.id; });
    databases.insert(at, std::move(db));
}

Database makeSystemDatabase(const QJsonObject &doc, quint8 serverCollation)
{
    Database db;
    db.name = QStringLiteral("MorvexSystem");
    db.system = true;
    db.id = doc.value(QLatin1String("id")).toInt();
    db.compatibility = doc.value(QLatin1String("compatibility")).toInt(100);
    db.collation = collationFromJson(doc, serverCollation);
    db.tables.append(textTable(QStringLiteral("SysConfig"), QStringLiteral("SubName"), QStringLiteral("SubValue"),
                               doc.value(QLatin1String("SysConfig"))));
    db.tables.append(textTable(QStringLiteral("Account"), QStringLiteral("AccName"), QStringLiteral("VersionNo"),
                               doc.value(QLatin1String("Account"))));
    db.tables.append(textTable(QStringLiteral("LoginUser"), QStringLiteral("AccName"), QStringLiteral("UserName"),
                               doc.value(QLatin1String("LoginUser"))));
    // Procedures the system database always has. Scenario procedures are appended after them.
    db.procedures = { nativeProcedure("P_Gbl_GetAccountsInfo", {}),
                      nativeProcedure("P_GBL_LoadOneAccountUser", { "@AccountName" }),
                      nativeProcedure("P_Gbl_UpdateSysAccountVersion", { "@AccountName" }),
                      nativeProcedure("P_Gbl_UpdateSysAccountUser", { "@AccountName" }),
                      nativeProcedure("P_Gbl_AddJob_Prepare", { "@cDBName", "@cDBVersion" }) };
    for (const QJsonValue &p : doc.value(QLatin1String("procedures")).toArray())
        db.procedures.append(procedureFromJson(p.toObject(), db.collation));
    for (const QJsonValue &t : doc.value(QLatin1String("tables")).toArray())
        db.tables.append(genericTableFromJson(t.toObject(), db.collation));
    // Runs after every table exists, so columnTypes can name any of them.
    applyColumnTypes(db, doc.value(QLatin1String("columnTypes")));
    readDatabaseOptions(db, doc);
    return db;
}

Database makeUserDatabase(const QJsonObject &doc, quint8 serverCollation)
{
    Database db;
    db.name = doc.value(QLatin1String("name")).toString();
    if (db.name.isEmpty())
        throw std::runtime_error("a database without a name");
    db.id = doc.value(QLatin1String("id")).toInt();
    db.compatibility = doc.value(QLatin1String("compatibility")).toInt(100);
    db.collation = collationFromJson(doc, serverCollation);
    // A "sysdata" key marks an account database. Such a database, like one with bill counts, gets
    // the five bill tables.
    const bool accountSet = doc.contains(QLatin1String("sysdata"));
    if (accountSet)
        db.tables.append(textTable(QStringLiteral("T_Gbl_SysdataCw"), QStringLiteral("Subname"),
                                   QStringLiteral("Subvalue"), doc.value(QLatin1String("sysdata"))));
    const QJsonObject unaudited = doc.value(QLatin1String("unauditedBills")).toObject();
    const QJsonObject outsourcing = doc.value(QLatin1String("outsourcingBills")).toObject();
    if (accountSet || !unaudited.isEmpty() || !outsourcing.isEmpty()) {
        for (const char *b : billTables)
            db.tables.append(makeTable(QLatin1String(b), { QStringLiteral("draft"), QStringLiteral("Vchtype") },
                                       { ColType::Int, ColType::Int }));
        for (auto it = unaudited.begin(); it != unaudited.end(); ++it) {
            Table *t = db.table(it.key());
            if (!t)
                throw std::runtime_error("unauditedBills names an unknown bill table: " + it.key().toStdString());
            // Each unaudited bill is a row with draft 4 and Vchtype 0; Dlyndx: 2 adds two such
            // rows.
            for (int n = it.value().toInt(); n > 0; --n)
                t->rows.append({ Value::integer(4), Value::integer(0) });
        }
        for (auto it = outsourcing.begin(); it != outsourcing.end(); ++it) {
            Table *t = db.table(it.key());
            if (!t)
                throw std::runtime_error("outsourcingBills names an unknown bill table: " + it.key().toStdString());
            // Each listed number becomes a row with draft 0 and that Vchtype.
            for (const QJsonValue &v : it.value().toArray())
                t->rows.append({ Value::integer(0), Value::integer(v.toInt()) });
        }
    }
    for (const QJsonValue &u : doc.value(QLatin1String("users")).toArray())
        db.users.append(u.toString());
    for (const QJsonValue &p : doc.value(QLatin1String("procedures")).toArray())
        db.procedures.append(procedureFromJson(p.toObject(), db.collation));
    for (const QJsonValue &t : doc.value(QLatin1String("tables")).toArray())
        db.tables.append(genericTableFromJson(t.toObject(), db.collation));
    applyColumnTypes(db, doc.value(QLatin1String("columnTypes")));
    readDatabaseOptions(db, doc);
    return db;
}

Model modelFromJson(const QJsonObject &s)
{
    Model m;
    m.version = s.value(QLatin1String("version"))
                    .toString(QStringLiteral("Microsoft SQL Server 2008 R2 (RTM) - 10.50.1600.1 (X64)"));
    m.productVersion = s.value(QLatin1String("productVersion")).toString(QStringLiteral("10.50.1600.1"));
    m.agentState = s.value(QLatin1String("agentState")).toString(QStringLiteral("Running."));
    m.dataFolder = s.value(QLatin1String("dataFolder")).toString(defaultDataFolder(m.productVersion));
    m.backupFolder = s.value(QLatin1String("backupFolder")).toString();
    for (const QJsonValue &level : s.value(QLatin1String("compatibilityLevels")).toArray())
        m.compatibilityLevels.append(level.toInt());
    // Without a list, the levels follow the major version.
    if (m.compatibilityLevels.isEmpty())
        m.compatibilityLevels = defaultCompatibilityLevels(m.majorVersion());
    // Index 0 is used when the scenario names no collation.
    m.collation = collationFromJson(s, 0);
    for (const QJsonValue &shape : s.value(QLatin1String("passThrough")).toArray())
        m.passThrough.append(shape.toString());
    for (const QJsonValue &l : s.value(QLatin1String("logins")).toArray()) {
        const QJsonObject o = l.toObject();
        Login login;
        login.name = o.value(QLatin1String("name")).toString();
        login.password = o.value(QLatin1String("password")).toString();
        // Only a login with a "roles" key has its roles replaced; other logins keep Login's
        // default roles.
        if (o.contains(QLatin1String("roles"))) {
            login.serverRoles.clear();
            for (const QJsonValue &role : o.value(QLatin1String("roles")).toArray())
                login.serverRoles.append(role.toString());
        }
        const QJsonObject users = o.value(QLatin1String("databases")).toObject();
        for (auto it = users.begin(); it != users.end(); ++it)
            login.databaseRoles.append({ it.key(), it.value().toString() });
        m.logins.append(login);
    }
    if (m.logins.isEmpty())
        throw std::runtime_error("the scenario has no logins");
    const char *serverDatabases[] = { "master", "tempdb", "model", "msdb" };
    // Ids 1 to 4 are the server databases, and nextId 5 gives the first added database the id
    // after them.
    for (int i = 0; i < 4; ++i) {
        Database db;
        db.name = QLatin1String(serverDatabases[i]);
        db.id = i + 1;
        m.databases.append(db);
    }
    m.nextId = 5;
    if (s.contains(QLatin1String("systemDatabase")))
        m.addDatabase(makeSystemDatabase(s.value(QLatin1String("systemDatabase")).toObject(), m.collation));
    for (const QJsonValue &d : s.value(QLatin1String("databases")).toArray()) {
        Database db = makeUserDatabase(d.toObject(), m.collation);
        // database() compares names case-insensitively, so names differing only in case count as
        // duplicates.
        if (m.database(db.name))
            throw std::runtime_error("database listed twice: " + db.name.toStdString());
        m.addDatabase(std::move(db));
    }
    // A newer server raises an older database to its lowest level, as when such a database is attached.
    for (Database &db : m.databases)
        db.compatibility = std::max(db.compatibility, m.compatibilityLevels.constFirst());
    return m;
}

QJsonObject modelToJson(const Model &m)
{
    QJsonObject s;
    s.insert(QLatin1String("version"), m.version);
    s.insert(QLatin1String("productVersion"), m.productVersion);
    s.insert(QLatin1String("agentState"), m.agentState);
    s.insert(QLatin1String("dataFolder"), m.dataFolder);
    if (!m.backupFolder.isEmpty())
        s.insert(QLatin1String("backupFolder"), m.backupFolder);
    QJsonArray levels;
    for (int level : m.compatibilityLevels)
        levels.append(level);
    s.insert(QLatin1String("compatibilityLevels"), levels);
    if (!m.passThrough.isEmpty())
        s.insert(QLatin1String("passThrough"), QJsonArray::fromStringList(m.passThrough));
    s.insert(QLatin1String("collation"), QLatin1String(collationAt(m.collation).name));
    QJsonArray logins;
    for (const Login &l : m.logins) {
        QJsonObject o { { QLatin1String("name"), l.name }, { QLatin1String("password"), l.password } };
        // Roles are written unless they are exactly sysadmin alone.
        if (l.serverRoles != QStringList { QStringLiteral("sysadmin") })
            o.insert(QLatin1String("roles"), QJsonArray::fromStringList(l.serverRoles));
        QJsonObject users;
        for (const auto &[database, role] : l.databaseRoles)
            users.insert(database, role);
        if (!users.isEmpty())
            o.insert(QLatin1String("databases"), users);
        logins.append(o);
    }
    s.insert(QLatin1String("logins"), logins);
    QJsonArray databases;
    for (const Database &db : m.databases) {
        // Ids 1 to 4 are the server databases modelFromJson always re-creates.
        if (db.id <= 4)
            continue;
        QJsonObject o;
        QJsonArray procedures;
        for (const Procedure &p : db.procedures)
            if (!p.native)
                procedures.append(procedureToJson(p));
        if (!procedures.isEmpty())
            o.insert(QLatin1String("procedures"), procedures);
        o.insert(QLatin1String("id"), db.id);
        o.insert(QLatin1String("compatibility"), db.compatibility);
        writeDatabaseOptions(db, o);
        // Collation is written only when it differs from the server's.
        if (db.collation != m.collation)
            o.insert(QLatin1String("collation"), QLatin1String(collationAt(db.collation).name));
        const QJsonObject columnTypes = columnTypesToJson(db, [](const Database &d, const QString &table) {
            return d.system ? table == QLatin1String("SysConfig") || table == QLatin1String("Account")
                    || table == QLatin1String("LoginUser")
                            : isStandardTable(table);
        });
        if (!columnTypes.isEmpty())
            o.insert(QLatin1String("columnTypes"), columnTypes);
        QJsonArray tables;
        // The system database's three fixed tables go under their own names as arrays of objects,
        // and any others go to "tables". The whole object is stored under "systemDatabase", not in
        // "databases".
        if (db.system) {
            for (const Table &t : db.tables) {
                if (t.name == QLatin1String("SysConfig") || t.name == QLatin1String("Account")
                    || t.name == QLatin1String("LoginUser"))
                    o.insert(t.name, tableToObjects(t));
                else
                    tables.append(genericTableToJson(t));
            }
            if (!tables.isEmpty())
                o.insert(QLatin1String("tables"), tables);
            s.insert(QLatin1String("systemDatabase"), o);
            continue;
        }
        o.insert(QLatin1String("name"), db.name);
        QJsonObject unaudited;
        QJsonObject outsourcing;
        for (const Table &t : db.tables) {
            if (!isStandardTable(t.name)) {
                tables.append(genericTableToJson(t));
            } else if (t.name == QLatin1String("T_Gbl_SysdataCw")) {
                o.insert(QLatin1String("sysdata"), tableToObjects(t));
            } else {
                // A bill table is written as counts. Rows with draft 4 count as unaudited; other
                // rows with a Vchtype from 211 to 214 are listed as outsourcing. Only these two
                // kinds are written.
                int drafts = 0;
                QJsonArray types;
                for (const Row &row : t.rows) {
                    if (row[0].toInt() == 4)
                        ++drafts;
                    else if (const auto v = row[1].toInt(); v && *v >= 211 && *v <= 214)
                        types.append(*v);
                }
                if (drafts)
                    unaudited.insert(t.name, drafts);
                if (!types.isEmpty())
                    outsourcing.insert(t.name, types);
            }
        }
        if (!unaudited.isEmpty())
            o.insert(QLatin1String("unauditedBills"), unaudited);
        if (!outsourcing.isEmpty())
            o.insert(QLatin1String("outsourcingBills"), outsourcing);
        if (!db.users.isEmpty())
            o.insert(QLatin1String("users"), QJsonArray::fromStringList(db.users));
        if (!tables.isEmpty())
            o.insert(QLatin1String("tables"), tables);
        databases.append(o);
    }
    s.insert(QLatin1String("databases"), databases);
    return s;
}

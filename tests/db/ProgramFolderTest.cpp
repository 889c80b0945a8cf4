#include "db/ProgramFolder.h"
#include "db/Settings.h"
#include "tests/support/TempEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

void createFile(const QString &path, const QByteArray &content = {})
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(content);
}

} // namespace

TEST(LocateFile, FindsANameInAnyLetterCaseAndPrefersTheExactOne)
{
    const struct
    {
        const char *name;
        QStringList present; // a trailing "/" makes a folder
        QString asked;
        QString found; // the name that comes back; the asked one when nothing matches
    } cases[] = {
        { "exact", { "CONFIG.INI" }, "CONFIG.INI", "CONFIG.INI" },
        { "lower case", { "config.ini" }, "CONFIG.INI", "config.ini" },
        { "upper-case extension", { "UpdateSimple130.SQL" }, "UpdateSimple130.sql", "UpdateSimple130.SQL" },
        { "exact among others",
          { "sysaccountpatch.sql", "SysAccountPatch.Sql", "SYSACCOUNTPATCH.SQL" },
          "SysAccountPatch.Sql",
          "SysAccountPatch.Sql" },
        { "first of other spellings", { "morvexsystem", "MORVEXSYSTEM" }, "MorvexSystem", "MORVEXSYSTEM" },
        { "folder", { "DATA/" }, "Data", "DATA" },
        { "missing", { "UpdateFull135.sql" }, "UpdateFull130.sql", "UpdateFull130.sql" },
        { "longer name", { "UpdateFull130.sql.bak", "xUpdateFull130.sql" }, "UpdateFull130.sql", "UpdateFull130.sql" },
        { "empty folder", {}, "CONFIG.INI", "CONFIG.INI" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QTemporaryDir dir;
        for (const QString &entry : c.present) {
            if (entry.endsWith(u'/'))
                ASSERT_TRUE(QDir(dir.path()).mkdir(entry.chopped(1)));
            else
                createFile(dir.filePath(entry));
        }
        EXPECT_EQ(locateFile(dir.path(), c.asked), dir.path() + u'/' + c.found);
        EXPECT_EQ(locateFile(dir.path() + u'/', c.asked), dir.path() + u'/' + c.found);
    }
}

TEST(LocateFile, TheProgramFolderAndItsDataFolderAreFoundAsOnWindows)
{
    const TempEnvironment env;
    const QString program = env.programFolder();
    ASSERT_TRUE(QDir(program).rename(QStringLiteral("Data"), QStringLiteral("DATA")));
    createFile(program + QStringLiteral("/config.ini"), "[server]\r\nWantAdUrl=http://127.0.0.1:9/\r\n");

    EXPECT_EQ(dataFolder(), program + QStringLiteral("/DATA/"));
    EXPECT_EQ(ReadConfigValue(QStringLiteral("WantAdUrl"), QStringLiteral("none")),
              QStringLiteral("http://127.0.0.1:9/"));
}

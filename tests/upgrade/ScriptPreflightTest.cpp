#include "upgrade/ScriptPreflight.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string_view>

using namespace std::literals;

// The runner stops at a script's first NUL character: a script with text after one would report success having
// run only its head, so the pre-flight refuses it; NULs and white space alone after it lose nothing.
TEST(ScriptPreflightTest, RefusesAScriptWithTextAfterANul)
{
    const struct
    {
        const char *name;
        std::string_view bytes;
        bool passes;
    } cases[] = {
        { "plain script", "SELECT 1\r\nGO\r\n"sv, true },
        { "second half NULs", "SELECT 1\r\nGO\r\n\0\0\0\0\0\0\0\0"sv, true },
        { "trailing NUL, then a line break", "SELECT 1\r\nGO\r\n\0\r\n"sv, true },
        { "a NUL in the middle", "SELECT 1\r\nGO\r\n\0\0\0\0UPDATE T SET a = 1\r\nGO\r\n"sv, false },
        { "UTF-16 LE", "\xFF\xFE-\0-\0 \0\x2D\x4E\r\0\n\0G\0O\0\r\0\n\0"sv, true },
        { "UTF-16 LE, a NUL character in the middle", "\xFF\xFE-\0-\0\0\0G\0O\0"sv, false },
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path() + u'/';
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile file(folder + QStringLiteral("UpdateSimple140.sql"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.bytes.data(), qint64(c.bytes.size()));
        file.close();
        ScriptPreflight preflight;
        EXPECT_EQ(preflight.check(folder, { QStringLiteral("UpdateSimple140.sql") }), c.passes);
        if (c.passes) {
            EXPECT_TRUE(preflight.problem().isEmpty()) << preflight.problem().toStdString();
        } else {
            EXPECT_EQ(preflight.problem(),
                      QStringLiteral("脚本 UpdateSimple140.sql 中间含有空字符（NUL），其后的内容不会被执行，"
                                     "文件可能已损坏或没有复制完整。"));
        }
    }
}

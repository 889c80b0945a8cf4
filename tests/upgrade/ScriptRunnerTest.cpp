#include "upgrade/ScriptRunner.h"

#include <QBuffer>
#include <QStringDecoder>
#include <QStringList>
#include <gtest/gtest.h>

#include <string_view>

using namespace std::literals;
using namespace Qt::StringLiterals;

namespace {

QStringList batchesOf(QStringView script)
{
    QStringList batches;
    EXPECT_TRUE(ExecuteSQLBatches(script, [&](const QString &batch) { batches << batch; }));
    return batches;
}

QString decode(std::string_view bytes, qsizetype chunkSize)
{
    QByteArray data(bytes.data(), qsizetype(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    return DecodeScript(buffer, chunkSize);
}

struct SplitCase
{
    const char *name;
    std::u16string_view script;
    QStringList expected;
};

TEST(ScriptSplitTest, SplitsAtLinesThatHoldOnlyGo)
{
    const SplitCase cases[] = {
        { "empty script", u"", {} },
        { "only separators and empty lines", u"GO\r\n\r\ngo\r\n\r\n\r\nGO", {} },
        { "only line breaks", u"\r\n\n\r\r\n", {} },
        { "last line without GO still runs", u"select 1\r\nGO\r\nselect 2", { "select 1\r\n", "select 2\r\n" } },
        { "last line without GO, text ending in a line break", u"select 1\r\n", { "select 1\r\n" } },
        { "lower-case go as the last line", u"select 1\r\ngo", { "select 1\r\n" } },
        { "Go with blanks as the last line", u"select 1\r\n  Go \t", { "select 1\r\n" } },
        { "separator as the first line", u"GO\r\nselect 1", { "select 1\r\n" } },
        { "two separators in a row run one batch", u"a\r\nGO\r\ngo\r\nb\r\nGO\r\n", { "a\r\n", "b\r\n" } },
        { "one-line batches", u"a\nGO\nb\nGO\nc", { "a\r\n", "b\r\n", "c\r\n" } },
        { "separator with control characters and any letter case", u"a\r\n\t\x01gO\x1f \r\nb", { "a\r\n", "b\r\n" } },
        { "GO with a count, a semicolon or a comment is SQL",
          u"a\r\nGO 5\r\nGO;\r\nGO -- done\r\nGO",
          { "a\r\nGO 5\r\nGO;\r\nGO -- done\r\n" } },
        { "GO inside a longer line",
          u"SELECT 'GO'\r\nGOTO done\r\nG O\r\nGOGO\r\nGO",
          { "SELECT 'GO'\r\nGOTO done\r\nG O\r\nGOGO\r\n" } },
        { "blanks above U+0020 are not trimmed",
          u"a\r\n\u00A0GO\r\n\uFF27\uFF2F\r\n\u3000GO",
          { u"a\r\n\u00A0GO\r\n\uFF27\uFF2F\r\n\u3000GO\r\n"_s } },
        { "empty lines dropped, lines of blanks kept with their blanks",
          u"  a  \r\n\r\n   \r\n\tb\r\n\x1a\r\nGO",
          { "  a  \r\n   \r\n\tb\r\n\x1a\r\n" } },
        { "a batch of blanks only runs", u"a\r\nGO\r\n \t \r\nGO", { "a\r\n", " \t \r\n" } },
        { "empty line inside a string literal that spans lines",
          u"INSERT T VALUES('x\r\n\r\ny')\r\nGO\r\n",
          { "INSERT T VALUES('x\r\ny')\r\n" } },
        { "mixed line endings, lone CR included",
          u"a\rb\nc\r\nGO\rd\n\re\r\r\nGO\nf",
          { "a\r\nb\r\nc\r\n", "d\r\ne\r\n", "f\r\n" } },
        { "separator ended by a lone CR", u"a\rGO\rb", { "a\r\n", "b\r\n" } },
        { "CR at the very end", u"a\r", { "a\r\n" } },
        { "long lines",
          u"SELECT 'abcdefghijklmnopqrstuvwxyz0123456789'\rGO\r\nSELECT 2",
          { "SELECT 'abcdefghijklmnopqrstuvwxyz0123456789'\r\n", "SELECT 2\r\n" } },
    };
    for (const SplitCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(batchesOf(QStringView(c.script.data(), qsizetype(c.script.size()))), c.expected);
    }
}

TEST(ScriptSplitTest, AnExecutorErrorStopsTheRun)
{
    QStringList run;
    EXPECT_THROW(ExecuteSQLBatches(u"a\r\nGO\r\nb\r\nGO\r\nc",
                                   [&](const QString &batch) {
                                       run << batch;
                                       if (batch.startsWith(u'b'))
                                           throw std::runtime_error("rejected");
                                   }),
                 std::runtime_error);
    EXPECT_EQ(run, QStringList({ "a\r\n", "b\r\n" }));
}

struct DecodeCase
{
    const char *name;
    std::string_view bytes;
    std::u16string_view expected;
};

TEST(ScriptDecodeTest, ChoosesTheEncodingAndEndsAtNul)
{
    const DecodeCase cases[] = {
        { "empty file", ""sv, u"" },
        { "UTF-8 mark only", "\xEF\xBB\xBF"sv, u"" },
        { "UTF-8 mark", "\xEF\xBB\xBF-- \xE4\xB8\xAD\xE6\x96\x87\r\nGO"sv, u"-- 中文\r\nGO" },
        { "UTF-8 mark, invalid bytes still UTF-8",
          "\xEF\xBB\xBF"
          "a\xD6\xD0"sv,
          u"a\uFFFD\uFFFD" },
        { "a second mark is text",
          "\xEF\xBB\xBF\xEF\xBB\xBF"
          "a"sv,
          u"\uFEFFa" },
        { "UTF-16 LE mark", "\xFF\xFE-\0-\0 \0\x2D\x4E\x87\x65\r\0\n\0"sv, u"-- 中文\r\n" },
        { "UTF-16 BE mark", "\xFE\xFF\0a\x4E\x2D\xD8\x3D\xDE\x00\0\n"sv, u"a中😀\n" },
        { "UTF-16 odd trailing byte",
          "\xFF\xFE"
          "a\0b"sv,
          u"a" },
        { "no mark, valid UTF-8", "SELECT N'\xE4\xB8\xAD\xE6\x96\x87\xF0\x9F\x98\x80'"sv, u"SELECT N'中文😀'" },
        { "no mark, GB18030", "SELECT N'\xD6\xD0\xCE\xC4' -- \x94\x39\xFC\x36 \x81\x30\x81\x30"sv,
          u"SELECT N'中文' -- 😀 \u0080" },
        { "no mark, invalid UTF-8 only near the end", "-- a long ASCII comment line\r\nSELECT '\xD6\xD0'"sv,
          u"-- a long ASCII comment line\r\nSELECT '中'" },
        { "no mark, UTF-8 sequence cut off at the end", "abcdefg\xE4\xB8"sv, u"abcdefg涓" },
        { "NUL ends ASCII text", "ab\0cd\r\nGO"sv, u"ab" },
        { "NUL ends UTF-8 text before invalid bytes", "\xE4\xB8\xAD\0\xD6"sv, u"中" },
        { "NUL ends GB18030 text", "\xD6\xD0\xCE\xC4\0\xE4\xB8\xAD"sv, u"中文" },
        { "NUL ends UTF-8-marked text",
          "\xEF\xBB\xBF"
          "a\0b"sv,
          u"a" },
        { "NUL ends UTF-16 text",
          "\xFF\xFE"
          "a\0\0\0b\0"sv,
          u"a" },
        { "NUL at the start", "\0abc"sv, u"" },
    };
    // Small pieces put multi-byte sequences, marks and NULs across the reads.
    for (const qsizetype chunkSize : { 4, 5, 7, 4 << 20 }) {
        for (const DecodeCase &c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunkSize));
            EXPECT_EQ(decode(c.bytes, chunkSize), QStringView(c.expected.data(), qsizetype(c.expected.size())));
        }
    }
}

// ASCII is widened outside the converter; the text must still be what the converter makes of the whole file,
// invalid sequences included.
TEST(ScriptDecodeTest, Gb18030MatchesTheConverterOnTheWholeFile)
{
    const std::string_view samples[] = {
        "SELECT N'\xD6\xD0\xCE\xC4' \x94\x39\xFC\x36 ascii \xB0\xE6\xB1\xBE"sv,
        "\x81\x30\x30\x81\x30\x81\x30\x41"sv,
        "\x81\x20\x81\x7F\x81\xFF\x80z\xFE\x39\xFE"sv,
        "abc\xD6\xD0\x81\x30\x81"sv,
        "\x81\x30\x81\x20\x81\x30\x81\x42\x81\x30\x81\xFF\x81\x39\x20"sv,
        "\xD6"sv,
    };
    for (const std::string_view bytes : samples) {
        QStringDecoder whole("GB18030", QStringConverter::Flag::Stateless);
        const QString expected = whole.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
        for (const qsizetype chunkSize : { 4, 5, 6, 7, 4 << 20 }) {
            SCOPED_TRACE(std::string(bytes) + ", chunk " + std::to_string(chunkSize));
            EXPECT_EQ(decode(bytes, chunkSize), expected);
        }
    }
}

// Where Qt has no GB18030 converter (Windows without ICU), scripts go through code page 54936 of the Windows API,
// never through the system code page (UTF-8 under Windows' UTF-8 option). The seam stands for the API here: it
// must get every non-ASCII run, in whole characters, also when the pieces cut characters apart.
TEST(ScriptDecodeTest, WithoutQtsConverterTheRunsGoToTheCodePageConverter)
{
    const std::string_view bytes = "-- \xD5\xCB\xCC\xD7\xC9\xFD\xBC\xB6\r\nSELECT N'\xD6\xD0\x81\x30\x81\x30'\r\nGO"sv;
    const QString expected = u"-- 账套升级\r\nSELECT N'中\u0080'\r\nGO"_s;
    QList<QByteArray> runs;
    setGb18030RunConverter([&runs](QByteArrayView run) {
        runs.append(run.toByteArray());
        QStringDecoder strict("GB18030", QStringConverter::Flag::Stateless);
        const QString text = strict.decode(run);
        EXPECT_FALSE(strict.hasError()) << "a character cut apart: " << run.toByteArray().toHex().constData();
        return text;
    });
    for (const qsizetype chunkSize : { 4, 5, 7, 4 << 20 }) {
        SCOPED_TRACE("chunk " + std::to_string(chunkSize));
        runs.clear();
        EXPECT_EQ(decode(bytes, chunkSize), expected);
        EXPECT_EQ(runs.join(), QByteArray("\xD5\xCB\xCC\xD7\xC9\xFD\xBC\xB6\xD6\xD0\x81\x30\x81\x30"));
    }
    setGb18030RunConverter({});
}

// The runner stops at the first NUL; the pre-flight refuses a script only where that loses text. The decoding
// after the NUL is the text's own, so a UTF-16 file's zero bytes are characters' halves, not NULs.
TEST(ScriptDecodeTest, TellsWhetherTextFollowsTheNul)
{
    const struct
    {
        const char *name;
        std::string_view bytes;
        bool textAfterNul;
    } cases[] = {
        { "no NUL", "SELECT 1\r\nGO\r\n"sv, false },
        { "ASCII text after a NUL", "SELECT 1\r\n\0GO\r\n"sv, true },
        { "only NULs after (a copy cut short)", "SELECT 1\r\n\0\0\0\0\0\0\0\0\0\0\0\0"sv, false },
        { "NULs and white space after", "SELECT 1\0\r\n\t \0\0 \v\f\r\n"sv, false },
        { "text far behind the NUL", "a\0                                \0\0\0\0\0\0\0\0           x"sv, true },
        { "ideographic space after, UTF-8", "a\0\xE3\x80\x80\0"sv, false },
        { "invalid bytes after, UTF-8 mark",
          "\xEF\xBB\xBF"
          "a\0\xFF"sv,
          true },
        { "text after, UTF-8 mark",
          "\xEF\xBB\xBF"
          "a\0b"sv,
          true },
        { "GB18030 text after", "\xD6\xD0\0\0 \xD6\xD0"sv, true },
        { "GB18030 ideographic space after", "\xD6\xD0\0\xA1\xA1\0"sv, false },
        { "UTF-16 LE: its own zero bytes",
          "\xFF\xFE"
          "a\0b\0\r\0\n\0\x2D\x4E"sv,
          false },
        { "UTF-16 LE: text after a NUL character",
          "\xFF\xFE"
          "a\0\0\0b\0"sv,
          true },
        { "UTF-16 LE: text well after a NUL character",
          "\xFF\xFE"
          "a\0\0\0 \0 \0 \0 \0 \0 \0 \0 \0\0\0b\0"sv,
          true },
        { "UTF-16 BE: NULs and spaces after", "\xFE\xFF\0a\0\0\0 \0\0\x30\x00\0\n"sv, false },
    };
    for (const qsizetype chunkSize : { 4, 5, 7, 4 << 20 }) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunkSize));
            QByteArray data(c.bytes.data(), qsizetype(c.bytes.size()));
            QBuffer buffer(&data);
            buffer.open(QIODevice::ReadOnly);
            bool clean = false;
            bool textAfterNul = !c.textAfterNul;
            const QString text = DecodeScript(buffer, chunkSize, &clean, &textAfterNul);
            EXPECT_EQ(textAfterNul, c.textAfterNul);
            EXPECT_TRUE(clean) << "what follows the NUL is not the text's";
            EXPECT_FALSE(text.contains(QChar(0)));
        }
    }
}

TEST(ScriptDecodeTest, ReadsFromTheDevicePosition)
{
    QByteArray data("xyz\xD6\xD0");
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    buffer.seek(3);
    EXPECT_EQ(DecodeScript(buffer), u"中"_s);
}

} // namespace

#include "upgrade/ScriptRunner.h"

#include "db/ConnectionString.h"
#include "db/OdbcConnection.h"
#include "db/Settings.h"
#include "db/ToolError.h"
#include "db/WinCodePage.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QStringDecoder>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define SCRIPT_RUNNER_SSE2 1
#endif

namespace {

// The byte-order mark is taken off before decoding; a second one is part of the text.
constexpr QStringConverter::Flags decoderFlags = QStringConverter::Flag::ConvertInitialBom;

// Turns pieces of a file into text, one encoding each. decode() gets a piece that starts at a character boundary,
// appends its text at out and returns how many bytes it used; the rest (a character cut off at the end of the
// piece, at most 3 bytes) comes again at the front of the next piece. With final set it uses everything.
class PieceDecoder
{
public:
    virtual ~PieceDecoder() = default;
    // Room that decode() may need at out for a piece of this many bytes.
    virtual qsizetype requiredSpace(qsizetype bytes) const = 0;
    virtual qsizetype decode(QByteArrayView piece, bool final, QChar *&out) = 0;
    virtual bool hasError() const = 0;
};

// Qt's own stateful decoders: UTF-16 and the ANSI code page.
class QtPieceDecoder : public PieceDecoder
{
public:
    explicit QtPieceDecoder(QStringDecoder decoder)
        : m_decoder(std::move(decoder))
    {
    }
    qsizetype requiredSpace(qsizetype bytes) const override { return m_decoder.requiredSpace(bytes); }
    qsizetype decode(QByteArrayView piece, bool, QChar *&out) override
    {
        out = m_decoder.appendToBuffer(out, piece);
        return piece.size();
    }
    bool hasError() const override { return m_decoder.hasError(); }

private:
    QStringDecoder m_decoder;
};

// UTF-8 decoded statelessly in pieces cut at sequence boundaries, so that a sequence cut off at the end of the
// file counts as invalid.
class Utf8PieceDecoder : public PieceDecoder
{
public:
    qsizetype requiredSpace(qsizetype bytes) const override { return m_decoder.requiredSpace(bytes); }
    qsizetype decode(QByteArrayView piece, bool final, QChar *&out) override
    {
        const qsizetype take = final ? piece.size() : boundary(piece);
        out = m_decoder.appendToBuffer(out, piece.first(take));
        return take;
    }
    bool hasError() const override { return m_decoder.hasError(); }

private:
    static qsizetype boundary(QByteArrayView bytes)
    {
        const qsizetype size = bytes.size();
        for (qsizetype back = 1; back <= 3 && back <= size; ++back) {
            const uchar c = uchar(bytes[size - back]);
            if ((c & 0xC0) == 0x80)
                continue;
            const qsizetype length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            return length > back ? size - back : size;
        }
        return size;
    }

    QStringDecoder m_decoder { QStringConverter::Utf8, decoderFlags | QStringConverter::Flag::Stateless };
};

// Widens the ASCII bytes at the front of [p, end) to out; returns the first byte that is not ASCII (or end).
const uchar *widenAscii(const uchar *p, const uchar *end, QChar *&out)
{
#ifdef SCRIPT_RUNNER_SSE2
    const __m128i zero = _mm_setzero_si128();
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        if (_mm_movemask_epi8(bytes) != 0)
            break;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8), _mm_unpackhi_epi8(bytes, zero));
        p += 16;
        out += 16;
    }
#endif
    while (p < end && *p < 0x80)
        *out++ = QChar(*p++);
    return p;
}

Gb18030RunConverter &runConverterOverride()
{
    static Gb18030RunConverter converter;
    return converter;
}

// GB18030, the code page of the product's scripts. The converter is slow on ASCII, which is most of a script, so
// ASCII is widened here and only runs of other bytes go to the converter, cut where the converter itself would
// start a new character, so that it never holds part of one between runs. The converter is Qt's, or one that
// converts such runs on its own (the Windows API where Qt has no GB18030).
class Gb18030PieceDecoder : public PieceDecoder
{
public:
    Gb18030PieceDecoder() = default;
    explicit Gb18030PieceDecoder(Gb18030RunConverter runs)
        : m_runs(std::move(runs))
    {
    }
    // A GB18030 character of 2 or 4 bytes is 1 or 2 UTF-16 units, an invalid byte one U+FFFD: at most one per byte.
    qsizetype requiredSpace(qsizetype bytes) const override { return m_runs ? bytes : m_decoder.requiredSpace(bytes); }
    qsizetype decode(QByteArrayView piece, bool final, QChar *&out) override
    {
        const uchar *const begin = reinterpret_cast<const uchar *>(piece.data());
        const uchar *const end = begin + piece.size();
        const uchar *p = begin;
        while (p < end) {
            p = widenAscii(p, end, out);
            const uchar *const run = p;
            while (p < end && *p >= 0x80) {
                const qsizetype length = characterLength(p, end, final);
                if (length == 0)
                    break;
                p += length;
            }
            if (p > run)
                out = appendRun(out, QByteArrayView(run, p - run));
            if (p < end && *p >= 0x80)
                break; // a character cut off at the end of the piece
        }
        return p - begin;
    }
    bool hasError() const override { return m_runError || m_decoder.hasError(); }

    static bool available() { return QStringDecoder("GB18030").isValid(); }

private:
    QChar *appendRun(QChar *out, QByteArrayView run)
    {
        if (!m_runs)
            return m_decoder.appendToBuffer(out, run);
        const QString text = m_runs(run);
        // Such a converter only shows an invalid byte by its replacement character.
        if (text.contains(QChar::ReplacementCharacter))
            m_runError = true;
        if (text.size() > run.size())
            throw ToolError(QStringLiteral("GB18030 编码转换器的输出超出预期。"));
        std::memcpy(static_cast<void *>(out), text.constData(), size_t(text.size()) * sizeof(QChar));
        return out + text.size();
    }

    // Bytes from a non-ASCII byte at p up to the one that completes its character or shows it invalid (the
    // converter then starts again after the lead byte, within the run); 0 when the piece ends before that.
    static qsizetype characterLength(const uchar *p, const uchar *end, bool final)
    {
        const auto in = [](uchar c, uchar low, uchar high) { return c >= low && c <= high; };
        const qsizetype left = end - p;
        if (!in(p[0], 0x81, 0xFE))
            return 1;
        if (left < 2)
            return final ? left : 0;
        if (!in(p[1], 0x30, 0x39))
            return 2;
        if (left < 3)
            return final ? left : 0;
        if (!in(p[2], 0x81, 0xFE))
            return 3;
        if (left < 4)
            return final ? left : 0;
        return 4;
    }

    Gb18030RunConverter m_runs;
    bool m_runError = false;
    QStringDecoder m_decoder { "GB18030", decoderFlags | QStringConverter::Flag::Stateless };
};

// Never the system code page: with Windows' UTF-8 option on, that is UTF-8, and GBK scripts would turn to garbage.
std::unique_ptr<PieceDecoder> unmarkedFallbackDecoder()
{
    if (const Gb18030RunConverter &converter = runConverterOverride())
        return std::make_unique<Gb18030PieceDecoder>(converter);
    if (Gb18030PieceDecoder::available())
        return std::make_unique<Gb18030PieceDecoder>();
#ifdef Q_OS_WIN
    // Qt without ICU (the usual Windows build) has no GB18030; Windows has it as code page 54936.
    return std::make_unique<Gb18030PieceDecoder>([](QByteArrayView run) { return decodeWindowsCodePage(54936, run); });
#else
    throw ToolError(QStringLiteral("无法读取脚本：本程序缺少 GB18030 编码转换器。"));
#endif
}

enum class Unit { Byte, Utf16 };

// Whether c, after the NUL that ended a script's text, would be lost text: anything but NULs and white space.
bool isLostText(QChar c)
{
    return !c.isNull() && !c.isSpace();
}

// After the NUL that ended the text: decodes the rest of source with the same decoder, the bytes still held in
// buffer first (carried of them), and tells whether anything but NULs and white space follows.
bool textFollows(QIODevice &source, PieceDecoder &decoder, QByteArray &buffer, qsizetype carried, qsizetype pieceSize)
{
    QString scratch;
    for (;;) {
        // Bytes left over from the piece that held the NUL may fill more than one piece.
        const qsizetype room = qMax<qsizetype>(pieceSize - carried, 0);
        const qint64 got = room > 0 ? source.read(buffer.data() + carried, room) : 0;
        if (got < 0)
            throw ToolError(source.errorString());
        const QByteArrayView piece(buffer.constData(), carried + got);
        const bool final = got == 0 && room > 0;
        scratch.resize(decoder.requiredSpace(piece.size()));
        QChar *end = scratch.data();
        const qsizetype taken = decoder.decode(piece, final, end);
        if (std::any_of(scratch.constData(), static_cast<const QChar *>(end), isLostText))
            return true;
        if (final)
            return false;
        carried = piece.size() - taken;
        std::memmove(buffer.data(), buffer.constData() + taken, carried);
    }
}

// Decodes source from its current position to its end or its first NUL into text, which grows in place so that
// only one piece of raw bytes is held at a time. With strict set, returns false at the first invalid sequence.
// clean tells whether the text (up to the NUL) decoded without an invalid sequence; textAfterNul, when given, is
// set when the text ended at a NUL that has more than NULs and white space after it.
bool readText(QIODevice &source, PieceDecoder &decoder, Unit unit, bool strict, qsizetype pieceSize, QString &text,
              bool &clean, bool *textAfterNul)
{
    constexpr qsizetype maxCarried = 3;
    // Every byte yields at most one UTF-16 unit in UTF-8 and GB18030; UTF-16 yields one per two bytes.
    const qint64 available = qMax<qint64>(source.bytesAvailable(), 0);
    const qsizetype slack = decoder.requiredSpace(pieceSize + maxCarried);
    text = QString(qsizetype(unit == Unit::Utf16 ? available / 2 : available) + slack, Qt::Uninitialized);
    qsizetype used = 0;
    if (textAfterNul)
        *textAfterNul = false;

    QByteArray buffer(pieceSize + maxCarried, Qt::Uninitialized);
    qsizetype carried = 0;
    for (;;) {
        const qint64 got = source.read(buffer.data() + carried, pieceSize);
        if (got < 0)
            throw ToolError(source.errorString());
        const QByteArrayView whole(buffer.constData(), carried + got);
        QByteArrayView piece = whole;
        bool stop = got == 0;
        bool atNul = false;
        if (unit == Unit::Byte) {
            if (const void *nul = std::memchr(piece.data(), 0, piece.size())) {
                piece = piece.first(static_cast<const char *>(nul) - piece.data());
                stop = true;
                atNul = true;
            }
        }

        const qsizetype needed = decoder.requiredSpace(piece.size());
        if (text.size() - used < needed)
            text.resize(qMax(used + needed, text.size() + text.size() / 2)); // the file grew while being read
        QChar *const begin = text.data() + used;
        QChar *end = begin;
        const qsizetype taken = decoder.decode(piece, stop, end);
        if (strict && decoder.hasError())
            return false;
        if (unit == Unit::Utf16) {
            const qsizetype nul = QStringView(begin, end).indexOf(QChar(0));
            if (nul >= 0) {
                if (textAfterNul)
                    *textAfterNul = std::any_of(begin + nul, end, isLostText);
                end = begin + nul;
                stop = true;
                atNul = true;
            }
        }
        used = end - text.constData();
        if (stop) {
            clean = !decoder.hasError();
            if (atNul && textAfterNul && !*textAfterNul) {
                // The bytes of this piece after the NUL (none for UTF-16, whose decoder took the whole piece).
                const qsizetype rest = unit == Unit::Byte ? whole.size() - piece.size() : 0;
                std::memmove(buffer.data(), whole.constData() + piece.size(), rest);
                *textAfterNul = textFollows(source, decoder, buffer, rest, pieceSize);
            }
            break;
        }
        carried = piece.size() - taken;
        Q_ASSERT(carried <= maxCarried);
        std::memmove(buffer.data(), buffer.constData() + taken, carried);
    }
    text.truncate(used);
    return true;
}

const char16_t *findLineBreak(const char16_t *p, const char16_t *end)
{
#ifdef SCRIPT_RUNNER_SSE2
    const __m128i cr = _mm_set1_epi16('\r');
    const __m128i lf = _mm_set1_epi16('\n');
    for (; end - p >= 8; p += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(units, cr), _mm_cmpeq_epi16(units, lf)));
        if (mask != 0)
            return p + std::countr_zero(unsigned(mask)) / 2;
    }
#endif
    for (; p < end; ++p) {
        if (*p == u'\r' || *p == u'\n')
            return p;
    }
    return end;
}

// GO alone: trimmed of everything up to U+0020 at both ends, then compared with ASCII letters only.
bool isSeparator(QStringView line)
{
    qsizetype first = 0;
    qsizetype last = line.size();
    while (first < last && line[first].unicode() <= 0x20)
        ++first;
    while (last > first && line[last - 1].unicode() <= 0x20)
        --last;
    return last - first == 2 && (line[first].unicode() | 0x20) == u'g' && (line[first + 1].unicode() | 0x20) == u'o';
}

} // namespace

void setGb18030RunConverter(Gb18030RunConverter converter)
{
    runConverterOverride() = std::move(converter);
}

QString DecodeScript(QIODevice &source, qsizetype chunkSize, bool *decodedCleanly, bool *textAfterNul)
{
    chunkSize = qMax<qsizetype>(chunkSize, 4);
    const QByteArray head = source.peek(3);
    QString text;
    bool clean = true;
    if (head.startsWith("\xEF\xBB\xBF")) {
        source.skip(3);
        Utf8PieceDecoder decoder;
        readText(source, decoder, Unit::Byte, false, chunkSize, text, clean, textAfterNul);
    } else if (head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF")) {
        source.skip(2);
        QtPieceDecoder decoder(QStringDecoder(
            head.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE : QStringConverter::Utf16BE, decoderFlags));
        readText(source, decoder, Unit::Utf16, false, chunkSize, text, clean, textAfterNul);
    } else {
        const qint64 start = source.pos();
        Utf8PieceDecoder utf8;
        if (!readText(source, utf8, Unit::Byte, true, chunkSize, text, clean, textAfterNul)) {
            text = QString();
            if (!source.seek(start))
                throw ToolError(source.errorString());
            const std::unique_ptr<PieceDecoder> fallback = unmarkedFallbackDecoder();
            readText(source, *fallback, Unit::Byte, false, chunkSize, text, clean, textAfterNul);
        }
    }
    if (decodedCleanly)
        *decodedCleanly = clean;
    return text;
}

QString ReadScriptText(const QString &fileName, bool *decodedCleanly, bool *textAfterNul)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        throw ToolError(
            QStringLiteral("Cannot open file \"%1\". %2").arg(QDir::toNativeSeparators(fileName), file.errorString()));
    }
    return DecodeScript(file, 4 << 20, decodedCleanly, textAfterNul);
}

int BatchPlace::scriptLine(int lineInBatch) const
{
    if (!lines || lines->isEmpty())
        return 0;
    if (lineInBatch < 1 || lineInBatch > lines->size())
        return lines->first();
    return lines->at(lineInBatch - 1);
}

bool ExecuteSQLBatches(QStringView script, const PlacedBatchExecutor &execute)
{
    // Running what is left at the end is the same as appending GO when the last line is not one: after a
    // separator the buffer is empty.
    QString batch;
    QList<int> lines; // the script's line of each line in the batch
    int ordinal = 0;
    int lineNumber = 0;
    const auto run = [&] {
        execute(batch, BatchPlace { ++ordinal, &lines });
        batch.resize(0); // keeps the capacity for the next batch
        lines.resize(0);
    };
    const char16_t *p = script.utf16();
    const char16_t *const end = p + script.size();
    while (p < end) {
        const char16_t *lineEnd = findLineBreak(p, end);
        const QStringView line(p, lineEnd);
        ++lineNumber;
        p = lineEnd;
        if (p < end)
            p += (*p == u'\r' && p + 1 < end && p[1] == u'\n') ? 2 : 1;

        if (line.isEmpty())
            continue;
        if (isSeparator(line)) {
            if (!batch.isEmpty())
                run();
            continue;
        }
        batch.append(line);
        batch.append(u"\r\n");
        lines.append(lineNumber);
    }
    if (!batch.isEmpty())
        run();
    return true;
}

bool ExecuteSQLBatches(QStringView script, const BatchExecutor &execute)
{
    return ExecuteSQLBatches(script, [&execute](const QString &batch, const BatchPlace &) { execute(batch); });
}

ScriptBatchError::ScriptBatchError(const DbError &cause, QString fileName, int batch, int line)
    : DbError(QStringLiteral("脚本 %1 第 %2 批（第 %3 行）执行失败：\n%4")
                  .arg(fileName)
                  .arg(batch)
                  .arg(line)
                  .arg(cause.message()),
              cause.sqlState(), cause.nativeError(), cause.serverLine())
    , m_fileName(std::move(fileName))
    , m_batch(batch)
    , m_line(line)
    , m_serverMessage(cause.message())
{
}

namespace {

// Keeps the informational messages of a script up to the report's limit in lines.
void keepMessages(ScriptRunReport &report, const QStringList &messages)
{
    for (const QString &message : messages) {
        if (report.messagesCut)
            return;
        const QStringList lines = message.split(QLatin1Char('\n'));
        int kept = 0;
        for (const QString &m : std::as_const(report.messages))
            kept += int(m.count(QLatin1Char('\n'))) + 1;
        if (kept + lines.size() > ScriptRunReport::kMaxMessageLines) {
            report.messagesCut = true;
            return;
        }
        report.messages.append(message);
    }
}

} // namespace

namespace {

const QString kStoppedByUser = QStringLiteral("脚本的执行已被用户停止。");

std::mutex g_runMutex;
OdbcConnection *g_running = nullptr; // the connection of the script that runs now
bool g_stopRequested = false;

// Makes the runner's connection reachable for a stop while the batches run.
class RunningScript
{
public:
    explicit RunningScript(OdbcConnection &connection)
    {
        std::lock_guard lock(g_runMutex);
        g_running = &connection;
        if (g_stopRequested)
            connection.cancel();
    }
    ~RunningScript()
    {
        std::lock_guard lock(g_runMutex);
        g_running = nullptr;
    }
    RunningScript(const RunningScript &) = delete;
    RunningScript &operator=(const RunningScript &) = delete;
};

} // namespace

void StopRunningScript()
{
    std::lock_guard lock(g_runMutex);
    g_stopRequested = true;
    if (g_running)
        g_running->cancel();
}

void ResetScriptStop()
{
    std::lock_guard lock(g_runMutex);
    g_stopRequested = false;
}

StoppableStatement::StoppableStatement(OdbcConnection *connection)
    : m_connection(connection)
{
    std::lock_guard lock(g_runMutex);
    if (!m_connection || g_running)
        return;
    g_running = m_connection;
    if (g_stopRequested)
        m_connection->cancel();
}

StoppableStatement::~StoppableStatement()
{
    std::lock_guard lock(g_runMutex);
    if (g_running == m_connection)
        g_running = nullptr;
    if (m_connection)
        m_connection->clearCancel();
}

bool ScriptStopRequested()
{
    std::lock_guard lock(g_runMutex);
    return g_stopRequested;
}

bool ScriptBatchesRunning()
{
    std::lock_guard lock(g_runMutex);
    return g_running != nullptr;
}

bool ExecuteSQLFile(const QString &DatabaseName, const QString &FileName, ScriptRunReport *report)
{
    if (!QFileInfo(FileName).isFile())
        return false;

    TConnectionString settings;
    LoadConnectionString(settings);
    OdbcConnection connection; // closed by its destructor on every path
    // The classic provider's default login time-out of 15 seconds: FreeTDS alone would wait for ever on a server
    // that accepts and never answers. Batches themselves have no time limit.
    connection.open(OdbcConnectionString(settings.DBServerName, DatabaseName, settings.LoginName, settings.Password),
                    15);

    // Read only now, so that an unreachable server fails before the file's content matters.
    const QString script = ReadScriptText(FileName);
    if (report) {
        QFile file(FileName);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (file.open(QIODevice::ReadOnly) && hash.addData(&file))
            report->sha256 = hash.result().toHex();
    }
    ScriptRunReport unused;
    ScriptRunReport &progress = report ? *report : unused;
    const QString fileName = QFileInfo(FileName).fileName();
    const RunningScript running(connection);
    ExecuteSQLBatches(script, [&](const QString &batch, const BatchPlace &place) {
        // A stop that came while the script was read, or between two batches, ends the run before the next batch:
        // that batch was never sent, so no batch of the file is named.
        if (ScriptStopRequested())
            throw DbError(kStoppedByUser, QStringLiteral("HY008"));
        ++progress.batchesSent;
        try {
            connection.execute(batch, nullptr, 0);
        } catch (const DbError &error) {
            if (report)
                keepMessages(progress, connection.lastMessages());
            // A stop from the wait prompt fails the batch it cancelled, saying so instead of the driver's text.
            const bool stopped = error.sqlState() == QLatin1String("HY008") && ScriptStopRequested();
            throw ScriptBatchError(stopped ? DbError(kStoppedByUser, error.sqlState(), error.nativeError()) : error,
                                   fileName, place.ordinal, place.scriptLine(error.serverLine()));
        }
        if (report)
            keepMessages(progress, connection.lastMessages());
        ++progress.batchesCompleted;
    });
    connection.close();
    return true;
}

// Reading, decoding and splitting a generated 100 MB upgrade script, without a server: throughput in MB/s and
// peak memory growth as a multiple of the file's size. Goals: at least 300 MB/s, at most 3 x the file.
// Prints figures only; never fails on them.

#include "upgrade/ScriptRunner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr qint64 scriptSize = 100LL * 1000 * 1000;

// Peak and current resident set size of this process in bytes (Linux; 0 elsewhere).
qint64 statusBytes(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0)
            return std::stoll(line.substr(prefix.size())) * 1024;
    }
    return 0;
}

// Makes VmHWM start again from the current resident size.
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// A script in the shape of the product's upgrade scripts: Chinese comments and literals, blank lines, GO in
// several spellings, CR LF line ends.
QString scriptPiece(int step)
{
    const QString n = QString::number(step);
    return QStringLiteral("-- 升级步骤 %1：调整凭证表结构\r\n"
                          "IF NOT EXISTS(SELECT 1 FROM syscolumns WHERE id = object_id(N'T_Voucher') AND "
                          "name = N'FCol%1')\r\n"
                          "    ALTER TABLE T_Voucher ADD FCol%1 NVARCHAR(50) NULL\r\n"
                          "GO\r\n"
                          "UPDATE T_Gbl_SysdataCw SET Subvalue = N'%1' WHERE Subname = N'版本%1'\r\n"
                          "\r\n"
                          "INSERT INTO T_Log(FText) VALUES (N'第%1步完成：凭证、账簿与报表')\r\n"
                          "go\r\n"
                          "CREATE PROCEDURE P_Step%1 @cDBName NVARCHAR(128)\r\n"
                          "AS\r\n"
                          "BEGIN\r\n"
                          "    SELECT FNumber, FName FROM T_Account WHERE FLevel = 1 -- 一级科目\r\n"
                          "    RETURN 0\r\n"
                          "END\r\n"
                          "  Go  \r\n")
        .arg(n);
}

// Writes about scriptSize bytes in the given encoding, a piece at a time so that generating costs no memory.
qint64 writeScript(const QString &path, const char *encoding)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    QStringEncoder encoder(encoding);
    QString block;
    qint64 written = 0;
    for (int step = 0; written < scriptSize; ++step) {
        block += scriptPiece(step);
        if (block.size() >= (1 << 20)) {
            written += file.write(encoder.encode(block));
            block.clear();
        }
    }
    written += file.write(encoder.encode(block));
    return written;
}

struct Round
{
    double decodeSeconds;
    double splitSeconds;
    qint64 peakGrowth;
    qint64 batches;
};

Round measure(const QString &path)
{
    Round round {};
    resetPeak();
    const qint64 baseline = statusBytes("VmRSS");
    QElapsedTimer timer;
    timer.start();
    {
        const QString text = ReadScriptText(path);
        round.decodeSeconds = timer.nsecsElapsed() / 1e9;
        timer.restart();
        qint64 characters = 0;
        ExecuteSQLBatches(text, [&](const QString &batch) {
            ++round.batches;
            characters += batch.size();
        });
        round.splitSeconds = timer.nsecsElapsed() / 1e9;
        if (characters == 0)
            std::printf("no batches?\n");
        round.peakGrowth = statusBytes("VmHWM") - baseline;
    }
    return round;
}

void run(const QTemporaryDir &dir, const char *encoding, int rounds)
{
    const QString path = dir.filePath(QStringLiteral("script-%1.sql").arg(QLatin1String(encoding)));
    const qint64 size = writeScript(path, encoding);
    std::vector<Round> results;
    for (int i = 0; i < rounds; ++i)
        results.push_back(measure(path));
    QFile::remove(path);

    const double mb = size / 1e6;
    std::printf("script_split %s: file %.1f MB, %lld batches\n", encoding, mb, (long long)results.front().batches);
    for (const Round &r : results) {
        std::printf("  read+decode %.3f s (%.0f MB/s), split %.3f s (%.0f MB/s), total %.0f MB/s, "
                    "peak growth %.1f MB = %.2f x file\n",
                    r.decodeSeconds, mb / r.decodeSeconds, r.splitSeconds, mb / r.splitSeconds,
                    mb / (r.decodeSeconds + r.splitSeconds), r.peakGrowth / 1e6, double(r.peakGrowth) / size);
    }
    std::vector<double> totals;
    qint64 worstPeak = 0;
    for (const Round &r : results) {
        totals.push_back(mb / (r.decodeSeconds + r.splitSeconds));
        worstPeak = std::max(worstPeak, r.peakGrowth);
    }
    std::sort(totals.begin(), totals.end());
    // The best round is the one least disturbed by other work on the machine.
    std::printf("  => median %.0f MB/s, best %.0f MB/s (goal >= 300), worst peak %.2f x file (goal <= 3)\n",
                totals[totals.size() / 2], totals.back(), double(worstPeak) / size);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        qFatal("no temporary folder");
    // UTF-8 without a mark is the path that validates before it decodes; GB18030 is the product's own code page.
    run(dir, "UTF-8", 5);
    run(dir, "GB18030", 3);
    return 0;
}

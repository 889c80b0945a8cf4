// The pre-flight of a long upgrade: twelve generated 20 MB scripts opened and decoded completely before
// the first batch would run, as ScriptPreflight does, compared with one plain read and decode of the same files
// (what the runner itself costs). Encodings: UTF-8 without a mark and GB18030 (the product's code page).
// Prints figures only; never fails on them.

#include "bench/Median.h"
#include "upgrade/ScriptPreflight.h"
#include "upgrade/ScriptRunner.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kScripts = 12;
constexpr qint64 kScriptSize = 20LL * 1000 * 1000;
constexpr int kRounds = 5;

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
                          "go\r\n")
        .arg(n);
}

bool writeScripts(const QString &folder, QStringList &names, const char *encoding)
{
    QStringEncoder encoder(encoding);
    if (!encoder.isValid())
        return false;
    for (int i = 0; i < kScripts; ++i) {
        const QString name = QStringLiteral("UpdateSimple%1.sql").arg(140 + i);
        QFile file(folder + name);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        qint64 written = 0;
        for (int step = 0; written < kScriptSize; ++step) {
            QString chunk;
            for (int k = 0; k < 200; ++k)
                chunk += scriptPiece(step * 200 + k);
            const QByteArray bytes = encoder.encode(chunk);
            file.write(bytes);
            written += bytes.size();
        }
        names << name;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    for (const char *encoding : { "UTF-8", "GB18030" }) {
        QTemporaryDir dir;
        const QString folder = dir.path() + u'/';
        QStringList names;
        if (!writeScripts(folder, names, encoding)) {
            std::printf("%s: cannot write the scripts (or no such encoder)\n", encoding);
            continue;
        }
        qint64 total = 0;
        for (const QString &name : names)
            total += QFile(folder + name).size();

        std::vector<double> preflight, plain, hashing;
        for (int round = 0; round < kRounds; ++round) {
            QElapsedTimer clock;
            clock.start();
            ScriptPreflight check;
            if (!check.check(folder, names)) {
                std::printf("%s: pre-flight refused: %s\n", encoding, qPrintable(check.problem()));
                return 1;
            }
            preflight.push_back(clock.nsecsElapsed() / 1e9);

            clock.restart();
            qsizetype characters = 0;
            for (const QString &name : names)
                characters += ReadScriptText(folder + name).size();
            plain.push_back(clock.nsecsElapsed() / 1e9);

            // What the runner adds for the journal when each script's turn comes.
            clock.restart();
            for (const QString &name : names) {
                QFile file(folder + name);
                QCryptographicHash hash(QCryptographicHash::Sha256);
                if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
                    return 1;
            }
            hashing.push_back(clock.nsecsElapsed() / 1e9);
            if (characters == 0)
                return 1;
        }
        const double mb = total / 1e6;
        std::printf("%s: %d scripts, %.0f MB in all (files in the page cache)\n", encoding, kScripts, mb);
        std::printf("  pre-flight (open and decode all):       median %.2f s (%.0f MB/s) over %d rounds\n",
                    median(preflight), mb / median(preflight), kRounds);
        std::printf("  one read and decode of the same files:  median %.2f s (%.0f MB/s)\n", median(plain),
                    mb / median(plain));
        std::printf("  SHA-256 of the files (spread over the run): median %.2f s\n", median(hashing));
    }
    return 0;
}

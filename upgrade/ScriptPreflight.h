#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Checks every script of a run before the first batch is sent: each one must be a regular file that opens and
// decodes completely, by the same reading and decoding the runner uses, with no text after a NUL character (the
// runner stops at the first NUL; NULs and white space alone after it lose nothing). A script that would stop the run
// half-way for one of these reasons stops it here, before anything has changed. The texts are not kept: the runner
// reads each script again when its turn comes. This class sends nothing to the server.
class ScriptPreflight
{
public:
    struct Script
    {
        QString fileName;
        QString path;
    };

    // folder ends with a separator; fileNames in run order, each found in any letter case as locateFile finds it.
    // False at the first script that fails.
    bool check(const QString &folder, const QStringList &fileNames);

    const QList<Script> &scripts() const { return m_scripts; }
    // The first failing script and the cause, in one line for the user; empty after a passing check.
    const QString &problem() const { return m_problem; }

private:
    QList<Script> m_scripts;
    QString m_problem;
};

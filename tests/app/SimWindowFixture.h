#pragma once

#include "app/StringGrid.h"
#include "tests/app/WindowFixture.h"
#include "tests/support/SampleData.h"
#include "tests/support/SimServer.h"
#include "ui/MessageDialog.h"
#include "upgrade/UpdateCatalogue.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <functional>
#include <optional>

inline const QString kSimPassword = QStringLiteral("Passw0rd!");

using SampleData::systemDatabase;

inline QJsonObject scenarioWith(const QJsonArray &databases, const QJsonObject &system = {},
                                const QString &version = {})
{
    QJsonObject scenario = SimServer::basicScenario();
    scenario.insert(QStringLiteral("logins"),
                    QJsonArray { QJsonObject { { QStringLiteral("name"), QStringLiteral("sa") },
                                               { QStringLiteral("password"), kSimPassword } } });
    scenario.insert(QStringLiteral("databases"), databases);
    if (!system.isEmpty())
        scenario.insert(QStringLiteral("systemDatabase"), system);
    else
        scenario.remove(QStringLiteral("systemDatabase"));
    if (!version.isEmpty())
        scenario.insert(QStringLiteral("version"), version);
    return scenario;
}

// The grid row of an account set, -1 when it is not listed.
inline int rowOf(const TfrmMain &w, const QString &name)
{
    for (int r = 1; r < w.MainGrid->RowCount(); ++r) {
        if (w.MainGrid->Cells(1, r) == name)
            return r;
    }
    return -1;
}

// Notes the wait prompt's two lines each time its stage line is painted (writing it paints at once).
class StageRecorder : public QObject
{
public:
    StageRecorder() { qApp->installEventFilter(this); }
    ~StageRecorder() override { qApp->removeEventFilter(this); }
    QStringList seen;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && frmMessageDialog && watched == frmMessageDialog->lblStage) {
            const QString both = frmMessageDialog->Prompt() + u'|' + frmMessageDialog->Stage();
            if (seen.isEmpty() || seen.last() != both)
                seen << both;
        }
        return false;
    }
};

// A window whose CONFIG.INI points the ODBC layer at a simulator started by the test.
// Each script announces itself in a batch of its own, then moves the data version.
inline QByteArray announcingScript(const QString &fileName, const QString &version)
{
    return "-- " + fileName.toUtf8() + "\r\nGO\r\nUPDATE T_Gbl_SysdataCw SET Subvalue = '" + version.toUtf8()
        + "' WHERE Subname = 'DataVersion'\r\nGO\r\n";
}

class SimWindowTest : public WindowTest
{
protected:
    void SetUp() override { WindowTest::SetUp(); }

    // Writes every script of the upgrade chain into the Data folder, each made by script(file name, version, full).
    void writeChainScripts(const std::function<QByteArray(const QString &, const QString &, bool)> &script)
    {
        TUpdateFileList chain;
        FillUpdateFileList(chain);
        for (const TUpdateFileInfo &step : chain) {
            env.writeDataFile(step.SimpleFileName, script(step.SimpleFileName, step.sVersion, false));
            env.writeDataFile(step.FullFileName, script(step.FullFileName, step.sVersion, true));
        }
    }

    // config: more lines of CONFIG.INI's [SERVER] section.
    void startServer(const QJsonObject &scenario, const QStringList &config = {})
    {
        sim.emplace(scenario);
        env.writeConfig(QStringList { QStringLiteral("WantAdUrl=http://127.0.0.1:9/banner/"),
                                      QStringLiteral("Port=%1").arg(sim->port()), QStringLiteral("OdbcDriver=FreeTDS") }
                        + config);
    }

    void typeLogin(TfrmMain &w, const QString &server, const QString &login, const QString &password)
    {
        w.cbServerList->setEditText(server);
        w.edtLoginUser->setText(login);
        w.edtPassword->setText(password);
    }

    // Logs in as sa through the connect button.
    void login(TfrmMain &w, const QString &server = QStringLiteral("127.0.0.1"))
    {
        typeLogin(w, server, QStringLiteral("sa"), kSimPassword);
        w.btnOk->click();
    }

    // Starts the server, opens the window and logs in, with nothing said on the way; firstRow, when given, is the
    // account set the list shows first. Boxes recorded so far are forgotten.
    TfrmMain &openLoggedIn(const QJsonObject &scenario, const QStringList &config = {},
                           const QString &firstRow = QString())
    {
        startServer(scenario, config);
        TfrmMain &w = makeWindow();
        boxes.clear();
        login(w);
        EXPECT_TRUE(boxes.shown().isEmpty()) << boxes.texts().join(u'|').toStdString();
        if (!firstRow.isNull()) {
            EXPECT_EQ(w.MainGrid->Cells(1, 1), firstRow);
        }
        boxes.clear();
        return w;
    }

    std::optional<SimServer> sim;
};

// A server holding this one account set, registered at the version it holds.
inline QJsonObject registeredScenario(const QJsonObject &database, const QJsonArray &faults = {})
{
    const QString name = database.value(QStringLiteral("name")).toString();
    QString version;
    for (const QJsonValue &row : database.value(QStringLiteral("sysdata")).toArray()) {
        if (row[QStringLiteral("Subname")].toString() == QStringLiteral("DataVersion"))
            version = row[QStringLiteral("Subvalue")].toString();
    }
    QJsonObject scenario = scenarioWith({ database }, systemDatabase({ { name, version } }));
    if (!faults.isEmpty())
        scenario.insert(QStringLiteral("faults"), faults);
    return scenario;
}

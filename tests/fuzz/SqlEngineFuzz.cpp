#include "tests/fuzz/FuzzSupport.h"

#include "Backup.h"
#include "Rpc.h"
#include "SqlEngine.h"

#include <QJsonDocument>
#include <QTemporaryDir>

// The simulator's parser and engine over any input: the first byte chooses a SQL batch (the rest as UTF-8 text) or
// an RPC request (the rest as the request's bytes after ALL_HEADERS). Whatever comes in, a reply comes out and
// nothing crashes: errors are the server's messages, a stack overflow or an exception escaping would end the
// simulator with every connection.
namespace {

const Model &baseModel()
{
    static const Model model = [] {
        const QByteArray scenario = R"json({
            "version": "Microsoft SQL Server 2008 R2 (SP2) - 10.50.4000.0 (X64)",
            "productVersion": "10.50.4000.0",
            "logins": [{"name": "sa", "password": "x"}],
            "databases": [
                {"name": "AcctA", "sysdata": [{"Subname": "version2", "Subvalue": "680"},
                                               {"Subname": "DataVersion", "Subvalue": "13.5"}],
                 "users": ["admin"], "unauditedBills": {"Dlyndx": 2}},
                {"name": "Plain"}
            ],
            "systemDatabase": {"Account": [{"AccName": "AcctA", "VersionNo": "13.5"}],
                               "LoginUser": [{"AccName": "AcctA", "UserName": "admin"}]}
        })json";
        return modelFromJson(QJsonDocument::fromJson(scenario).object());
    }();
    return model;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ensureApplication();
    static QTemporaryDir files;
    Backup::confineTo(files.path()); // BACKUP and RESTORE write only there
    if (size == 0)
        return 0;
    Model model = baseModel();
    Session session;
    session.database = QStringLiteral("AcctA");
    TdsWriter out;
    if (data[0] & 1) {
        const QByteArray request(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
        std::vector<RpcCall> calls;
        QString problem;
        if (readRpcRequest(request, 0, 0, calls, problem))
            for (const RpcCall &call : calls)
                runRpc(model, session, out, call);
    } else {
        runBatch(model, session, out, fuzzText(data + 1, size - 1));
    }
    out.takeReply();
    rollbackTransaction(model, session, nullptr);
    return 0;
}

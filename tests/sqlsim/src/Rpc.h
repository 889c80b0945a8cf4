#pragma once

#include "Value.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// One parameter of a remote procedure call, its value decoded from the TYPE_INFO the client sent.
struct RpcParam
{
    QString name; // with its '@'; empty when passed by position
    bool output = false; // fByRefValue
    bool byDefault = false; // fDefaultValue
    std::optional<ColType> type; // the simulator's nearest type; nullopt leaves it to the value
    Value value;
};

// One call of an RPC request (packet type 3): the procedure by name, or by the id of a special procedure
// (sp_executesql 10, sp_prepare 11, sp_execute 12, sp_prepexec 13, sp_unprepare 15; MS-TDS 2.2.6.6).
struct RpcCall
{
    QString procedure;
    quint16 procId = 0;
    std::vector<RpcParam> params;
};

// Reads every call of a request from start (after ALL_HEADERS); calls are separated by the batch flag. Returns
// false, with what was wrong, when the request does not follow MS-TDS or uses a type the simulator does not read.
// Bounds are checked on every read: any bytes at all may come in.
bool readRpcRequest(const QByteArray &payload, int start, quint8 defaultCollation, std::vector<RpcCall> &calls,
                    QString &problem);

// The special procedures' names by id ("sp_executesql" for 10); empty for an id the simulator does not know.
QString specialProcedureName(quint16 id);

# Precompiled headers: Qt's and GoogleTest's headers are most of what each of our files costs to compile, and the
# same few dozen are parsed again in every file. One precompiled header a target halves the build.
# tool_precompiled_headers(<target> core|widgets|tests)
option(TOOL_PRECOMPILED_HEADERS "Precompile the Qt and GoogleTest headers of each target" ON)

set(TOOL_PCH_CORE
    <QByteArray> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QList> <QMap> <QObject> <QPointer>
    <QRegularExpression> <QString> <QStringList> <QTimer> <QVariant>
    <functional> <memory> <optional> <string> <vector>)
set(TOOL_PCH_WIDGETS
    <QApplication> <QComboBox> <QDialog> <QHBoxLayout> <QHeaderView> <QLabel> <QLineEdit> <QProgressBar>
    <QPushButton> <QTableWidget> <QVBoxLayout> <QWidget>)
set(TOOL_PCH_TESTS
    <gtest/gtest.h> <QJsonArray> <QJsonDocument> <QJsonObject> <QProcess> <QSignalSpy> <QTemporaryDir> <QTest>)

function(tool_precompiled_headers target kind)
    if(NOT TOOL_PRECOMPILED_HEADERS)
        return()
    endif()
    set(headers ${TOOL_PCH_CORE})
    if(kind STREQUAL "widgets" OR kind STREQUAL "tests")
        list(APPEND headers ${TOOL_PCH_WIDGETS})
    endif()
    if(kind STREQUAL "tests")
        list(APPEND headers ${TOOL_PCH_TESTS})
    endif()
    target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

#pragma once

#include "app/MainWindow.h"
#include "tests/support/RecordingPresenter.h"
#include "tests/support/TempEnvironment.h"

#include <QApplication>
#include <gtest/gtest.h>
#include <memory>

// A window in a temporary program folder whose banner service is a closed port on 127.0.0.1, with the message
// boxes recorded and the program's end caught instead of quitting the test.
class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        env.writeConfig(configLines());
        TfrmMain::applicationTerminate() = [this] { ++terminated; };
    }
    void TearDown() override
    {
        // Whatever the test did, no box came up while the wait prompt or the progress form was on screen.
        EXPECT_TRUE(boxes.shownOverProgress().isEmpty()) << boxes.shownOverProgress().join(u'|').toStdString();
        window.reset();
        TfrmMain::applicationTerminate() = [] { QCoreApplication::quit(); };
    }
    virtual QStringList configLines() const { return { QStringLiteral("WantAdUrl=http://127.0.0.1:9/banner/") }; }

    TfrmMain &makeWindow(bool show = true)
    {
        window = std::make_unique<TfrmMain>();
        if (show) {
            window->show();
            window->activateWindow();
        }
        return *window;
    }

    TempEnvironment env;
    RecordingPresenter boxes;
    std::unique_ptr<TfrmMain> window;
    int terminated = 0;
};

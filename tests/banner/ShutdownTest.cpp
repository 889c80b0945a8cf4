#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace {

class BannerShutdown : public ::testing::TestWithParam<const char *>
{
};

// The probe ends its application while its banner thread waits for a request that never gets an answer (or
// is between the download and the hand-over), with a transfer timeout of ten minutes. It must end normally
// and at once, without waiting for the request and without destroying a running thread, and no banner thread
// may still run once the application is gone.
TEST_P(BannerShutdown, ApplicationEndsWhileTheBannerThreadIsBusy)
{
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0")); // the probe leaks its server
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(BANNER_SHUTDOWN_PROBE), { QString::fromLatin1(GetParam()) });
    ASSERT_TRUE(probe.waitForStarted());
    // Far below the probe's transfer timeout: only an exit that waits for the request runs into it.
    ASSERT_TRUE(probe.waitForFinished(120000)) << "the probe waited for its banner request";

    const QString output = QString::fromUtf8(probe.readAllStandardOutput());
    const QString errors = QString::fromUtf8(probe.readAllStandardError());
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit) << errors.toStdString();
    EXPECT_EQ(probe.exitCode(), 0) << errors.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("quit at /"))) << output.toStdString();
    // Ended, not left running into the destruction of the program's globals.
    EXPECT_TRUE(output.contains(QStringLiteral("application destroyed, banner threads left: 0")))
        << output.toStdString();
    EXPECT_FALSE(errors.contains(QStringLiteral("QThread"))) << errors.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Banner, BannerShutdown,
                         ::testing::Values("service-hangs", "picture-hangs", "picture-answered",
                                           "picture-answered-window-kept"),
                         [](const auto &info) {
                             std::string name = info.param;
                             std::erase(name, '-');
                             return name;
                         });

} // namespace

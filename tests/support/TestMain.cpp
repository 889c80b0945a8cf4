#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv)
{
    // Headless, and FreeTDS must take the port and protocol version from our connection strings only.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    unsetenv("TDSPORT");
    unsetenv("TDSVER");
    unsetenv("TDSDUMP");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

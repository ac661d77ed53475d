#include "test_support/test_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#ifdef PELLORA_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv)
{
    test_support::TestProcess process(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    // Widget tests never need a display; a caller may still pick another platform.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    TestApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return process.finish(RUN_ALL_TESTS());
}

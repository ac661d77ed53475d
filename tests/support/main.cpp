#include "test_support/test_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

int main(int argc, char** argv)
{
    test_support::TestProcess process(argc, argv);
    // A test that writes to a socket whose peer has gone wants the error, not the signal.
    std::signal(SIGPIPE, SIG_IGN);
    ::testing::InitGoogleMock(&argc, argv);
    return process.finish(RUN_ALL_TESTS());
}

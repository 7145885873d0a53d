// Shared main for every test program: widgets draw offscreen unless a test run
// asks for a real display (the end-to-end tests under Xvfb do).
#include "platform/host/WindowThread.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Never the tester's own pad device: a program that signs links the
    // in-process device (support/InProcessPadDevice.h), which points this at its
    // private socket; every other one sees no pad.
    setenv("VORN_VIRTUAL_PAD_SOCKET", "/dev/null/no-pad-device", 1);
    ::testing::InitGoogleTest(&argc, argv);
    // Stop the window thread while every Qt global it may have created is still
    // alive; at exit, Qt tears some of them down before atexit handlers run.
    struct StopWindowThread : ::testing::Environment {
        void TearDown() override { Vorn::Platform::Host::WindowThread::Instance().Shutdown(); }
    };
    ::testing::AddGlobalTestEnvironment(new StopWindowThread);
    return RUN_ALL_TESTS();
}

// Shared main for every test program: widgets draw offscreen unless a test run
// asks for a real display (the end-to-end tests under Xvfb do).
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

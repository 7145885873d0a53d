// Linked as an object into the test programs that sign on the in-process pad:
// the device listens before their first test. After the last it keeps serving
// to the end of the process: the program's own component instances still hold
// their link to it, whose threads are not ours to stop here.
#include "support/InProcessPadDevice.h"

#include <gtest/gtest.h>

namespace {

struct PadDeviceEnvironment : ::testing::Environment {
    void SetUp() override { Vorn::Testing::InProcessPadDevice::Instance(); }
    void TearDown() override { Vorn::Testing::InProcessPadDevice::Instance().RemoveSocket(); }
};

[[maybe_unused]] auto* const g_environment = ::testing::AddGlobalTestEnvironment(new PadDeviceEnvironment);

} // namespace

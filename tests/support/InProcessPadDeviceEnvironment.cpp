// Linked as an object into the test programs that sign on the in-process pad:
// the device listens before their first test. After the last the program's
// own link to it is stopped (its threads joined), then the device.
#include "platform/pad/PadClient.h"
#include "support/InProcessPadDevice.h"

#include <gtest/gtest.h>

namespace {

struct PadDeviceEnvironment : ::testing::Environment {
    void SetUp() override { Vorn::Testing::InProcessPadDevice::Instance(); }
    void TearDown() override {
        Vorn::Platform::Pad::StopDeviceLink();
        Vorn::Testing::InProcessPadDevice::Instance().Close();
    }
};

[[maybe_unused]] auto* const g_environment = ::testing::AddGlobalTestEnvironment(new PadDeviceEnvironment);

} // namespace

#pragma once
// Tests against a network scanner: our eSCL emulator on 127.0.0.1, reached
// through SANE's airscan backend with a configuration folder of its own (only
// airscan, one device, no discovery). Each test gets a fresh emulator on a
// port of its own and a fresh SANE, which reads the folder again.
//
// Without the airscan backend the tests are skipped, except where
// VORN_REQUIRE_AIRSCAN is set (CI): there a missing backend fails them.

#include "support/EsclEmulator.h"
#include "support/TempDir.h"

#include "platform/scanner/SaneSession.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace Vorn::Testing {

// Base: the test class it builds on (the capture tests' CaptureTest, whose
// set-up points SANE at the test backend: this one points it back).
template <class Base = ::testing::Test> class AirscanFixtureT : public Base {
protected:
    static constexpr const char* kName = "Desk MFP";
    static std::string DeviceName() { return std::string("airscan:e0:") + kName; }
    // The name the device list shows (SANE's vendor and model).
    static std::string ListName() { return std::string("eSCL ") + kName; }

    static void SetUpTestSuite() {
        static TempDir dir;
        folder_ = dir.Path().string();
    }

    void SetUp() override {
        Base::SetUp();
        // A fresh scanner on a port of its own for every test, written into
        // the configuration the next sane_init() reads.
        emulator_ = std::make_unique<EsclEmulator>();
        const bool available = PrepareAirscanBackend(folder_, kName, emulator_->Url());
        if (!available) {
            if (std::getenv("VORN_REQUIRE_AIRSCAN"))
                FAIL() << "SANE's airscan backend (Debian package sane-airscan) is not installed";
            GTEST_SKIP() << "SANE's airscan backend (sane-airscan) is not installed";
        }
        Platform::Scanner::SaneSession::Instance().Exit();
    }

    void TearDown() override {
        Platform::Scanner::SaneSession::Instance().Exit();
        emulator_.reset();
        Base::TearDown();
    }

    static EsclEmulator& Emulator() { return *emulator_; }
    // The scanner switched on again after Emulator().Stop(): a fresh one on the same port.
    static void SwitchOnAgain() {
        const int port = emulator_->Port();
        emulator_.reset();
        emulator_ = std::make_unique<EsclEmulator>(port);
    }

private:
    static inline std::string folder_;
    static inline std::unique_ptr<EsclEmulator> emulator_;
};

using AirscanFixture = AirscanFixtureT<>;

} // namespace Vorn::Testing

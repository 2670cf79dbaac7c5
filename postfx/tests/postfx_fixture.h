// What the post-processing tests share: a headless 640 x 480 device with the resource manager,
// and per-channel pixel comparisons.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "gfx/device.h"
#include "gfx/display_device.h"
#include "gfx/resource_manager.h"

namespace qvn::postfx::testing {

inline int Channel(uint32_t colour, int shift) {
    return static_cast<int>((colour >> shift) & 0xFF);
}

// Red, green and blue each within `tolerance`; alpha is not compared.
inline ::testing::AssertionResult Near(uint32_t actual, uint32_t expected, int tolerance) {
    for (int shift : {0, 8, 16})
        if (std::abs(Channel(actual, shift) - Channel(expected, shift)) > tolerance)
            return ::testing::AssertionFailure() << std::hex << "0x" << (actual & 0xFFFFFF)
                                                 << " is not 0x" << (expected & 0xFFFFFF);
    return ::testing::AssertionSuccess();
}

class DeviceFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        gfx::display::Init(0);
        ASSERT_EQ(gfx::display::CreateDevice(gfx::DeviceRequest{}), 0);
        ASSERT_EQ(gfx::resources::Init(), 0);
        gfx::display::ApplyDefaultStates();
    }
    void TearDown() override {
        gfx::resources::Shutdown();
        gfx::display::Shutdown();
    }
};

}  // namespace qvn::postfx::testing

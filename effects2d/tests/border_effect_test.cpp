/*
 * Draws the border once over a grey render target and reads pixels back, to check where the bars
 * end and that commands leave the layer alone.
 */
#include "effects2d/border_effect.h"

#include <gtest/gtest.h>

#include "gfx/device.h"
#include "gfx/display_device.h"

namespace qvn {
namespace {

TEST(BorderEffect, BlackBarsCoverTheTopAndBottomTenth) {
    using namespace gfx;
    display::Init(0);
    DeviceRequest request;
    ASSERT_EQ(display::CreateDevice(request), 0);
    Device* device = display::GetDevice();
    UpdateScreenSize();
    device->Clear(0, nullptr, CLEAR_TARGET | CLEAR_ZBUFFER, 0xFF808080, 0.0f,
                  0);  // a full depth buffer
    BorderEffect border;
    ASSERT_EQ(border.Load("BARS", "ignored"), 0);
    border.SetLayer(5);
    // BorderEffect overrides Command with a plain return of 0, so the layer set just above has to
    // survive.
    EXPECT_EQ(border.Command(0.0f, "LAYER 9"), 0);
    EXPECT_EQ(border.GetLayer(), 5);  // no layer command for the border
    EXPECT_EQ(border.Update(0.0f), 1);

    Surface* target = nullptr;
    device->GetRenderTarget(&target);
    LockedRect locked{};
    ASSERT_EQ(target->LockRect(&locked, nullptr, LOCK_READONLY), kOk);
    auto row_colour = [&](int y) {
        return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.bits) +
                                           y * locked.pitch)[320];
    };
    // A tenth of 480 rows is 48, so the bars hold rows 0 to 47 and 432 to 479; the rows tested sit
    // on both sides of each edge.
    for (int y : {0, 47, 432, 479}) EXPECT_EQ(row_colour(y), 0xFF000000u) << "row " << y;
    for (int y : {48, 240, 431}) EXPECT_EQ(row_colour(y), 0xFF808080u) << "row " << y;
    target->UnlockRect();
    target->Release();
    display::Shutdown();
}

}  // namespace
}  // namespace qvn

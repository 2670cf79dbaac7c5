/*
 * Drives the resource manager and the dynamic buffers through a freshly created device and checks
 * what comes back: ids, formats, pixels, return codes and captured messages. The manager, the
 * display and the buffers are reached through free functions, so tests share process-wide state
 * and the fixture rebuilds it around each one. Start brings up the display, the device and then
 * the manager; teardown goes the other way. A test that needs other limits, or a device without
 * stencil, calls Start again before it creates anything. Expected slot numbers build on the three
 * scratch targets that Init makes first.
 */
#include "gfx/resource_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "gfx/device.h"
#include "gfx/display_device.h"
#include "gfx/geometry_buffers.h"
#include "gfx/image.h"
#include "tests/support/test_support.h"

namespace qvn::gfx {
namespace {

class ResourceManagerTest : public ::testing::Test {
  protected:
    void SetUp() override { Start(nullptr, true); }
    // Resources go before the display because they were created on its device.
    void TearDown() override {
        resources::Shutdown();
        display::Shutdown();
        display::ResetAdapter();
    }
    // Shuts down first, so a test can call it again on top of the Start that SetUp made. A failed
    // ASSERT in here returns from Start alone: during SetUp gtest then skips the test body, but a
    // test that called Start itself runs on.
    void Start(const DeviceCaps* caps, bool stencil) {
        resources::Shutdown();
        display::Shutdown();
        // The caps are in place before Init and CreateDevice, so the device is made under them.
        display::OverrideCapsForTesting(caps);
        display::Init(0);
        DeviceRequest request;
        request.want_stencil = stencil;
        ASSERT_EQ(display::CreateDevice(request), 0);
        ASSERT_EQ(resources::Init(), 0);
    }
    // One colour everywhere means that shrinking or averaging into smaller levels cannot change
    // it, so a test may read any pixel of any level and expect the same value.
    static Image Picture(uint32_t width, uint32_t height, uint32_t argb) {
        Image image;
        image.Create({width, height, 0, FormatARGB32});
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                WritePixelValue(image.PixelAddress(x, y), 32, argb);
        return image;
    }
    // For 32-bit formats only, as x counts whole uint32_t texels. Rows are stepped in bytes by the
    // pitch, which may be wider than the pixels: with a pitch of 64, pixel (3, 2) lies at byte 2 *
    // 64 + 3 * 4 = 140.
    static uint32_t LevelPixel(Texture* texture, uint32_t level, uint32_t x, uint32_t y) {
        LockedRect locked{};
        // EXPECT rather than ASSERT, since gtest's fatal assertions need a function that returns
        // void.
        EXPECT_EQ(texture->LockRect(level, &locked, nullptr, LOCK_READONLY), kOk);
        const uint32_t value =
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.bits) + y * locked.pitch)[x];
        texture->UnlockRect(level);
        return value;
    }
};

TEST_F(ResourceManagerTest, PicturesBecomeTexturesWithFullChains) {
    const Image picture = Picture(64, 32, 0x80FF8040);
    const ResourceId id = resources::CreateTextureFromImage(picture, FMT_A8R8G8B8, false);
    ASSERT_GE(id, 0);
    Texture* texture = resources::GetTexture(id);
    ASSERT_NE(texture, nullptr);
    // The longer side decides the count: 64, 32, 16, 8, 4, 2, 1 makes seven, and the height stays
    // at 1 once it gets there.
    EXPECT_EQ(texture->GetLevelCount(), 7u);  // 64x32 down to 1x1
    EXPECT_EQ(LevelPixel(texture, 0, 5, 5), 0x80FF8040u);
    // Level 6 is the single 1x1 texel, so (0, 0) is its one valid position.
    EXPECT_EQ(LevelPixel(texture, 6, 0, 0), 0x80FF8040u);
#ifdef NDEBUG  // where QVN_ASSERT is live, asking for the wrong kind asserts (WrongKindIds)
    EXPECT_EQ(resources::GetCubeTexture(id), nullptr);
#endif
    EXPECT_EQ(resources::GetBaseTexture(id), texture);
}

TEST_F(ResourceManagerTest, TextureFormatFollowsAlphaAndThe32BitSetting) {
    Image opaque = Picture(16, 16, 0xFF336699);
    Image rgb;
    rgb.Create({16, 16, 0, FormatRGB24});
    // Same colours without an alpha channel. The two pictures show that the pixel format decides:
    // the first is fully opaque and still gets a texture format with alpha.
    rgb.CopyFrom(opaque);
    EXPECT_EQ(resources::TextureFormatFor(opaque), static_cast<uint32_t>(FMT_A8R8G8B8));
    EXPECT_EQ(resources::TextureFormatFor(rgb), static_cast<uint32_t>(FMT_X8R8G8B8));
    resources::Set32BitTextures(false);
    EXPECT_EQ(resources::TextureFormatFor(rgb), static_cast<uint32_t>(FMT_R5G6B5));
    // The 16-bit path keeps working end to end: 0x336699 in 5-6-5 reads back as 0x306498.
    const ResourceId id =
        resources::CreateTextureFromImage(rgb, resources::TextureFormatFor(rgb), false);
    // Put back before the next ASSERT can leave the test, so a failure cannot carry 16-bit
    // textures into later tests.
    resources::Set32BitTextures(true);
    ASSERT_GE(id, 0);
    LockedRect locked{};
    Texture* texture = resources::GetTexture(id);
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, LOCK_READONLY), kOk);
    // 0x33, 0x66 and 0x99 keep their top 5, 6 and 5 bits, which are 6, 25 and 19 and pack to
    // 0x3333. Shifted back up they give 0x30, 0x64 and 0x98, with the low bits left zero.
    const uint16_t value = *static_cast<uint16_t*>(locked.bits);
    texture->UnlockRect(0);
    EXPECT_EQ(UnpackPixel(FormatRGB565, value), 0xFF306498u);
}

TEST_F(ResourceManagerTest, OversizedPicturesShrinkAndOddSizesAreRefused) {
    DeviceCaps small;
    // With both limits at 512, the 1024 x 512 picture loses half its width and keeps its height,
    // so its proportions change.
    small.max_texture_width = small.max_texture_height = 512;
    Start(&small, true);
    const ResourceId id =
        resources::CreateTextureFromImage(Picture(1024, 512, 0xFF00FF00), FMT_X8R8G8B8, false);
    ASSERT_GE(id, 0);
    SurfaceDesc desc{};
    resources::GetTexture(id)->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.width, 512u);
    EXPECT_EQ(desc.height, 512u);

    // Starts capturing after the accepted picture, so LastError can only come from the refused
    // one.
    testing::CapturedMessages messages;
    // 640 and 480 are not powers of two. The width is over the limit of 512 as well, yet the
    // picture is refused rather than shrunk to fit.
    EXPECT_EQ(resources::CreateTextureFromImage(Picture(640, 480, 0), FMT_X8R8G8B8, false),
              kNoResource);
    EXPECT_EQ(messages.LastError(), "Texturas potencia de 2 por favor!");
}

TEST_F(ResourceManagerTest, FreedIdsAreReusedMostRecentFirst) {
    std::vector<ResourceId> ids;
    // With slots 0 to 2 taken by the scratch targets, these four get 3, 4, 5 and 6.
    for (int i = 0; i < 4; ++i) ids.push_back(resources::CreateTexture(8, 8, FMT_X8R8G8B8, 1));
    // Slots: in release builds the ids themselves, elsewhere with a generation on top.
    ASSERT_EQ(ResourceSlot(ids.front()), 3);  // after the three scratch targets
    resources::ReleaseResource(ids[0]);
    resources::ReleaseResource(ids[2]);
    // Had the second release queued slot 5 again, both creations below would get 5 instead of 5
    // and then 3.
    resources::ReleaseResource(ids[2]);  // twice: nothing happens
    resources::ReleaseResource(-1);
    EXPECT_EQ(ResourceSlot(resources::CreateTexture(8, 8, FMT_X8R8G8B8, 1)), 5);
    EXPECT_EQ(ResourceSlot(resources::CreateTexture(8, 8, FMT_X8R8G8B8, 1)), 3);
    // No resource was ever given slot 42, and that answers null rather than asserting.
    EXPECT_EQ(resources::GetTexture(42), nullptr);
}

// The format passed to CreateDepthSurface is a colour format. The depth format that results
// depends on whether the device was requested with stencil, hence a restart for each case.
TEST_F(ResourceManagerTest, DepthSurfacesFollowTheStencilRequest) {
    struct Case {
        bool stencil;
        uint32_t format;
    };
    for (const Case& c : {Case{true, FMT_D24S8}, Case{false, FMT_D16_LOCKABLE}}) {
        Start(nullptr, c.stencil);
        const ResourceId id = resources::CreateDepthSurface(64, 64, FMT_X8R8G8B8);
        ASSERT_GE(id, 0);
        SurfaceDesc desc{};
        resources::GetSurface(id)->GetDesc(&desc);
        EXPECT_EQ(desc.format, c.format);
    }
}

// Equal heights have no slope, whatever the grey, so each normal points straight out as (0, 0, 1).
// Mapped from -1..1 to a byte, 0 becomes 0x80 and 1 becomes 0xFF, giving 8080FF.
TEST_F(ResourceManagerTest, FlatHeightMapGivesAFlatNormalMap) {
    const ResourceId id =
        resources::CreateBumpTextureFromImage(Picture(16, 16, 0xFF404040), FMT_A8R8G8B8);
    ASSERT_GE(id, 0);
    Texture* texture = resources::GetTexture(id);
    EXPECT_EQ(LevelPixel(texture, 0, 3, 7), 0xFF8080FFu);
    EXPECT_EQ(LevelPixel(texture, 2, 1, 1), 0xFF8080FFu);  // renormalised levels stay flat
}

TEST_F(ResourceManagerTest, CubeTexturesNeedSixSquarePicturesOfOneSize) {
    std::vector<Image> faces;
    for (int i = 0; i < 6; ++i)
        faces.push_back(Picture(16, 16, 0xFF000000u | static_cast<uint32_t>(i * 40)));
    // Addresses are taken in a second loop, once the vector is full, because push_back may move
    // the images while it grows.
    const Image* pointers[6];
    for (int i = 0; i < 6; ++i) pointers[i] = &faces[static_cast<size_t>(i)];
    const ResourceId id = resources::CreateCubeTextureFromImages(pointers, FMT_X8R8G8B8);
    ASSERT_GE(id, 0);
    EXPECT_NE(resources::GetCubeTexture(id), nullptr);
    // Square and a power of two in itself, so its size differing from the other five is the reason
    // for the refusal.
    const Image odd = Picture(8, 8, 0);
    pointers[3] = &odd;
    EXPECT_EQ(resources::CreateCubeTextureFromImages(pointers, FMT_X8R8G8B8), kNoResource);
}

TEST_F(ResourceManagerTest, RenderTargetStackAlwaysReturnsToItsBase) {
    Device* device = display::GetDevice();
    Surface* original = nullptr;
    // GetRenderTarget adds a reference on each call, so every surface fetched in this test is
    // released again, the original last.
    device->GetRenderTarget(&original);
    // A push that names neither a colour target nor a depth surface fails. The depth stays at 1,
    // which counts the base entry.
    EXPECT_EQ(resources::PushRenderTarget(kNoResource, kNoResource), -1);
    EXPECT_EQ(resources::RenderTargetDepth(), 1);
    EXPECT_EQ(resources::PopRenderTarget(), -1);  // the base is never popped
    EXPECT_EQ(resources::RenderTargetDepth(), 1);
    // A texture not made as a render target is refused by the device: nothing is pushed, the
    // current target stays, and the next pop still finds nothing to pop.
    const ResourceId plain = resources::CreateTexture(16, 16, FMT_X8R8G8B8, 1);
    ASSERT_GE(plain, 0);
    EXPECT_EQ(resources::PushRenderTarget(plain, resources::GetScratchDepthSurface(0)), -1);
    EXPECT_EQ(resources::RenderTargetDepth(), 1);
    Surface* still = nullptr;
    device->GetRenderTarget(&still);
    EXPECT_EQ(still, original);
    still->Release();
    EXPECT_FLOAT_EQ(GetScreenWidth(), 640.0f);
    EXPECT_EQ(resources::PopRenderTarget(), -1);
    resources::ReleaseResource(plain);

    const ResourceId targets[2] = {resources::GetScratchRenderTexture(0),
                                   resources::GetScratchRenderTexture(1)};
    // A fixed seed makes the same sequence of pushes and pops on every run, so a failure can be
    // repeated.
    std::mt19937 random(7);
    int depth = 1;
    for (int step = 0; step < 200; ++step) {
        // Keeps the depth from 1 to 7: at 1 it must push, at 7 it must pop, and in between a
        // random bit decides. The same target may be pushed on top of itself.
        if (depth > 1 && (random() % 2 || depth > 6)) {
            ASSERT_EQ(resources::PopRenderTarget(), 0);
            --depth;
        } else {
            ASSERT_EQ(resources::PushRenderTarget(targets[random() % 2],
                                                  resources::GetScratchDepthSurface(0)),
                      0);
            ++depth;
            // The scratch textures are 128 wide, so the screen width follows the pushed target. It
            // is not checked after a pop, where either 128 or 640 can be right.
            EXPECT_FLOAT_EQ(GetScreenWidth(), 128.0f);
        }
        ASSERT_EQ(resources::RenderTargetDepth(), depth);
    }
    while (depth > 1) {
        resources::PopRenderTarget();
        --depth;
    }
    Surface* now = nullptr;
    device->GetRenderTarget(&now);
    // Compares the surface itself, not just its size, so an equal-looking replacement would fail.
    EXPECT_EQ(now, original);
    EXPECT_FLOAT_EQ(GetScreenWidth(), 640.0f);
    now->Release();
    original->Release();
}

// The report names what callers left behind; the manager's own scratch targets (two render
// textures and a depth surface, made at Init or on request) are released silently.
TEST_F(ResourceManagerTest, ShutdownReleasesWhatEffectsForgot) {
    // Captures messages during one Shutdown and keeps just its report line, so other traces do not
    // matter; an empty string means that nothing was reported. It leaves the manager shut down, so
    // Init must follow before any further use.
    auto shutdown_traces = [] {
        testing::CapturedMessages messages;
        resources::Shutdown();
        std::string released;
        for (const std::string& t : messages.Traces())
            if (t.find("Shutdown(): released") != std::string::npos) released += t;
        return released;
    };
    resources::CreateTexture(8, 8, FMT_X8R8G8B8, 1);
    resources::CreateRenderTexture(32, 32, FMT_X8R8G8B8, 1);
    // Five resources exist here, but the three scratch targets are left out of the count.
    EXPECT_EQ(shutdown_traces(),
              "ResourceManager::Shutdown(): released 2 resources still in use\n");
    EXPECT_EQ(resources::ResourceCount(), 0);
    ASSERT_EQ(resources::Init(), 0);  // and the next start begins clean
    // The three scratch targets alone, with nothing carried over from the session before.
    EXPECT_EQ(resources::ResourceCount(), 3);

    EXPECT_EQ(shutdown_traces(), "");  // nothing forgotten

    // A scratch target released and made again is still the manager's; one the caller made
    // and released is no longer counted.
    ASSERT_EQ(resources::Init(), 0);
    resources::ReleaseResource(resources::GetScratchRenderTexture(1));
    ASSERT_GE(resources::GetScratchRenderTexture(1), 0);
    resources::ReleaseResource(resources::CreateTexture(8, 8, FMT_X8R8G8B8, 1));
    // The one resource left to report. It is the caller's own although it is a depth surface like
    // the manager's scratch one, so ownership and not kind decides.
    resources::CreateDepthSurface(64, 64, FMT_X8R8G8B8);
    EXPECT_EQ(shutdown_traces(),
              "ResourceManager::Shutdown(): released 1 resources still in use\n");
}

// Asking for the wrong kind of resource is a programmer error: it asserts where QVN_ASSERT is
// live and answers null in release builds. kNoResource and free slots answer null everywhere.
TEST_F(ResourceManagerTest, WrongKindIds) {
    const ResourceId texture = resources::CreateTexture(8, 8, FMT_X8R8G8B8, 1);
    const ResourceId depth = resources::CreateDepthSurface(64, 64, FMT_X8R8G8B8);
    std::vector<Image> faces;
    for (int i = 0; i < 6; ++i) faces.push_back(Picture(8, 8, 0xFF000000u));
    const Image* pointers[6];
    for (int i = 0; i < 6; ++i) pointers[i] = &faces[static_cast<size_t>(i)];
    const ResourceId cube = resources::CreateCubeTextureFromImages(pointers, FMT_X8R8G8B8);
    ASSERT_GE(texture, 0);
    ASSERT_GE(depth, 0);
    ASSERT_GE(cube, 0);
    // One table serves both builds: the calls are stored rather than made, so that in a debug
    // build each one runs, and asserts, inside the child process of EXPECT_DEATH. The message is
    // matched there as a regular expression.
    struct Case {
        const char* message;
        std::function<const void*()> get;
    };
    const Case cases[] = {
        {"GetCubeTexture on the id of a texture",
         [&] { return resources::GetCubeTexture(texture); }},
        {"GetCubeTexture on the id of a texture or surface",
         [&] { return resources::GetCubeTexture(depth); }},
        {"GetTexture on the id of a cube texture", [&] { return resources::GetTexture(cube); }},
        {"GetTexture on the id of a cube texture or surface",
         [&] { return resources::GetTexture(depth); }},
        {"GetSurface on the id of a texture", [&] { return resources::GetSurface(texture); }},
        {"GetSurface on the id of a texture", [&] { return resources::GetSurface(cube); }},
    };
#ifdef NDEBUG
    for (const Case& c : cases) EXPECT_EQ(c.get(), nullptr) << c.message;
#else
    // This style starts the test program afresh for each death check instead of going on from a
    // bare fork, which would carry over none of the other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the renderer runs threads
    for (const Case& c : cases) EXPECT_DEATH(c.get(), c.message);
#endif
    EXPECT_EQ(resources::GetBaseTexture(depth), nullptr);  // documented: null when neither
    EXPECT_EQ(resources::GetTexture(kNoResource), nullptr);
    EXPECT_EQ(resources::GetSurface(kNoResource), nullptr);
    resources::ReleaseResource(texture);
    // The slot is free and not yet reused, so even the old id answers null without asserting.
    EXPECT_EQ(resources::GetTexture(texture), nullptr);
}

#ifndef NDEBUG
// A released id whose slot now holds another resource must not reach it, within one session
// and across a Shutdown and Init (a demo reload).
TEST_F(ResourceManagerTest, StaleIdsAssertOnceTheirSlotIsReused) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ResourceId stale = resources::CreateTexture(8, 8, FMT_X8R8G8B8, 1);
    resources::ReleaseResource(stale);
    const ResourceId fresh = resources::CreateTexture(16, 16, FMT_A8, 1);
    // The test rests on the slot being reused at once. The ids still differ because of the
    // generation on top, which release builds do not have; hence the debug-only test.
    ASSERT_EQ(ResourceSlot(fresh), ResourceSlot(stale));
    ASSERT_NE(fresh, stale);
    EXPECT_NE(resources::GetTexture(fresh), nullptr);
    EXPECT_DEATH(resources::GetTexture(stale), "stale resource id");
    EXPECT_DEATH(resources::GetBaseTexture(stale), "stale resource id");
    // Without this check, the forgotten id would release the new owner's texture.
    EXPECT_DEATH(resources::ReleaseResource(stale), "stale resource id");

    resources::Shutdown();
    ASSERT_EQ(resources::Init(), 0);
    // The scratch targets take slots 0 to 2 again, so the first texture lands in the slot that
    // fresh had. Generations must outlive Shutdown, or an id kept from before could match a new
    // resource.
    const ResourceId after_reload = resources::CreateTexture(8, 8, FMT_X8R8G8B8, 1);
    ASSERT_EQ(ResourceSlot(after_reload), ResourceSlot(fresh));
    EXPECT_DEATH(resources::GetTexture(fresh), "stale resource id");
    EXPECT_NE(resources::GetTexture(after_reload), nullptr);
}
#endif

TEST_F(ResourceManagerTest, DynamicBuffersAppendWithinAFrameAndWrapWithADiscard) {
    const int vb = buffers::DynamicVertexBufferId();
    const int ib = buffers::DynamicIndexBufferId();
    uint8_t* data = nullptr;
    buffers::BeginBufferFrame();
    // Braced initialisers run left to right and each comma expression unlocks before it appends,
    // so there is one lock at a time. The buffer holds 2340000 bytes: two batches fit at 0 and
    // 1000000, and the third would end at 3000000, so it wraps to 0.
    const int32_t offsets[3] = {
        buffers::AppendVertices(vb, 1000000, &data),
        (buffers::UnlockVertices(vb), buffers::AppendVertices(vb, 1000000, &data)),
        (buffers::UnlockVertices(vb), buffers::AppendVertices(vb, 1000000, &data))};
    buffers::UnlockVertices(vb);
    EXPECT_EQ(offsets[0], 0);
    EXPECT_EQ(offsets[1], 1000000);
    EXPECT_EQ(offsets[2], 0);

    testing::CapturedMessages messages;
    // One byte more than the whole buffer cannot fit even after a wrap. The failed append is not
    // followed by an unlock.
    EXPECT_EQ(buffers::AppendVertices(vb, buffers::kDynamicVertexBytes + 1, &data), -1);
    EXPECT_EQ(messages.LastError(),
              "en VB dinamico no caben 2340001 bytes. Probablemente el objeto tenga demasiados "
              "poligonos");
    EXPECT_EQ(buffers::AppendIndices(ib, buffers::kDynamicIndexBytes + 1, &data), -1);
    EXPECT_EQ(messages.Errors().size(), 1u);  // the index version says nothing

    // The new-frame flag is shared: the first append of the frame (indices) takes it.
    ASSERT_EQ(buffers::AppendIndices(ib, 600, &data), 0);
    buffers::UnlockIndices(ib);
    buffers::BeginBufferFrame();
    // Returns 0 instead of 600: this append took the new-frame flag and started the index buffer
    // over.
    EXPECT_EQ(buffers::AppendIndices(ib, 100, &data), 0);
    buffers::UnlockIndices(ib);
    // The flag is gone by now, so the vertices carry on after the wrapped batch, which filled
    // bytes 0 to 999999.
    EXPECT_EQ(buffers::AppendVertices(vb, 36, &data), 1000000);  // goes on behind the last batch
    buffers::UnlockVertices(vb);
    EXPECT_EQ(buffers::AppendVertices(-1, 36, &data), -1);
    EXPECT_EQ(buffers::UnlockVertices(99), -1);
}

}  // namespace
}  // namespace qvn::gfx

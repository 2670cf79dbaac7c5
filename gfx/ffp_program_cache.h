// Fixed-function emulation, step 3 of 3: GL programs by key.
//
// What it does: on the first request for a key, generates its two shaders (gfx/ffp_glsl.h),
// compiles and links them, points each sampler uniform at its stage's texture unit, and
// resolves the location of every FfpUniform once, into the program's slot array, so uploads
// index an array instead of looking a name up per upload. A key whose code does not compile or
// link is remembered as a program without a GL object, so it costs one trace, not one per draw.
//
// What it does not do: build keys (gfx/ffp_key.h), decide which uniforms are stale or upload
// values (the device does, through the slots, FfpProgram::seen_versions and
// FfpProgram::uploaded), or evict: a demo uses a few dozen keys and keeps them all.
//
// Ownership: the cache owns its programs and their GL objects and deletes them when destroyed,
// which must happen with the creating context current. Returned pointers stay valid for the
// cache's lifetime. Internal to gfx/, single-threaded like the device.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "gfx/ffp_glsl.h"
#include "gfx/ffp_key.h"

namespace qvn::gfx {

class GlStateShadow;

struct FfpProgram {
    uint32_t program = 0;  // GL program name; 0 when the key's code did not build
    std::array<int32_t, kFfpUniformCount> locations{};  // -1 where the program lacks it
    // The device's uniform-group versions this program last received (the device's to read
    // and write; the cache only keeps the storage beside the program).
    std::array<uint64_t, 8> seen_versions{};
    // The values each uniform last received, so that a value the program holds already is not
    // sent again (also the device's): a group goes stale as a whole, while a draw usually
    // changes only one of its uniforms.
    std::array<std::vector<float>, kFfpUniformCount> uploaded;

    int32_t Location(FfpUniform uniform) const { return locations[static_cast<size_t>(uniform)]; }
};

class FfpProgramCache {
  public:
    FfpProgramCache() = default;
    ~FfpProgramCache();
    FfpProgramCache(const FfpProgramCache&) = delete;
    FfpProgramCache& operator=(const FfpProgramCache&) = delete;

    // The program for a key, built on first use. Never null; check `program` for failure.
    // Building binds the new program through `gl`, so the shadow stays truthful.
    FfpProgram* Find(const FixedFunctionKey& key, GlStateShadow& gl);

    // Builds, for every pre-transformed key cached so far, the key with the alpha test off where
    // it was on and `func` where it was off (see Device::PrepareAlphaTestVariants).
    void PrepareAlphaTestVariants(uint32_t func, GlStateShadow& gl);

    uint64_t Lookups() const { return lookups_; }
    uint64_t Compiled() const { return compiled_; }

  private:
    std::unique_ptr<FfpProgram> Build(const FixedFunctionKey& key, GlStateShadow& gl);

    std::unordered_map<FixedFunctionKey, std::unique_ptr<FfpProgram>, FixedFunctionKeyHash>
        programs_;
    uint64_t lookups_ = 0;
    uint64_t compiled_ = 0;
};

}  // namespace qvn::gfx

// Fragment programs: a user's own fragment shader drawn over the whole viewport.
//
// What it does: compiles a complete fragment shader text (its #version included) against a
// vertex stage of the device's own that covers the viewport with one triangle, keeps uniform
// values by name and uploads them at each draw, binds up to kFragmentTextureUnits textures to
// units 0.. with a linear or nearest, repeating or clamped sampler, and draws into the current
// render target with the device's blend, blend-operation and colour-write states. Depth, stencil,
// culling, clip planes and the alpha test do not apply to these draws. It also copies the
// current render target into a texture with its rows reversed, which is how a render target
// becomes an input whose texture coordinate v = 0 is the picture's bottom row.
//
// Conventions: gl_FragCoord is GL's, counted from row 0 of the target, which is the top of the
// picture (gfx/device.h); a shader that wants y up from the bottom redeclares gl_FragCoord with
// layout(origin_upper_left), which in this device's targets means exactly that.
//
// What it does not do: the fixed-function state machine is untouched; after a draw or a copy the
// next fixed-function draw finds its own state as it left it. It adds no uniforms of its own.
//
// Ownership: programs are reference-counted like every device object; release them before the
// device goes. The interface belongs to the device (GetFragmentPrograms); nobody deletes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gfx/device.h"

namespace qvn::gfx {

inline constexpr uint32_t kFragmentTextureUnits = 8;

class FragmentProgram : public Unknown {
  public:
    // Sets a uniform the program uses (arrays by their name without "[0]"): floats for float
    // and vector uniforms, ints for int, ivec and sampler uniforms. `components` must match the
    // uniform's type, `count` is at most its array size. False (and nothing kept) for a name
    // the program does not use or a type that does not match.
    virtual bool SetFloats(const char* name, const float* values, uint32_t components,
                           uint32_t count = 1) = 0;
    virtual bool SetInts(const char* name, const int32_t* values, uint32_t components,
                         uint32_t count = 1) = 0;
    // Whether the program uses a uniform of that name, and its components (1 to 4; 0 if not).
    virtual uint32_t UniformComponents(const char* name) const = 0;
    // The names of the uniforms it uses (arrays without "[0]"), in no particular order.
    virtual std::vector<std::string> UniformNames() const = 0;
    // Every uniform back to the value it had when the program was linked (its initialiser).
    virtual void ResetValues() = 0;
};

struct FragmentTexture {
    BaseTexture* texture = nullptr;  // null leaves the unit alone
    bool linear = true;
    bool repeat = true;
};

class FragmentPrograms {
  public:
    // The fragment shader's whole text. On failure null with the compiler's or linker's log in
    // `errors`; kErrInvalidCall.
    virtual int32_t CreateFragmentProgram(const char* source, FragmentProgram** program,
                                          std::string* errors) = 0;
    // Draws the program over the current viewport; textures[i] goes to unit i.
    virtual int32_t DrawFragmentProgram(FragmentProgram* program, const FragmentTexture* textures,
                                        uint32_t count) = 0;
    // Copies the current render target into level 0 of a render-target texture, bottom row
    // first, scaled (linearly) when the sizes differ.
    virtual int32_t CopyTargetFlipped(Texture* texture) = 0;

  protected:
    ~FragmentPrograms() = default;
};

// The device's fragment programs; null for a device that has none.
FragmentPrograms* GetFragmentPrograms(Device* device);

}  // namespace qvn::gfx

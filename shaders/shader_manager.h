// The shader manager: named material shaders and the textures they use, shared by name with
// use counts; the evaluation of a pass into device state; and the shader files' reader.
//
// Shaders are created from the files of "data/shaders/" (LoadShaderDirectory) or on the fly
// for a name no file defines (an automatic one-pass shader over the texture of that name).
// A shader's textures load when it is first acquired and go when its last user releases it.
//
// The engine keeps a stack of current managers: the demo host's at the bottom, the script
// player's on top while it instantiates, draws and cleans up. Every lookup made while drawing
// goes to the manager on top (CurrentShaderManager).
//
// Ownership: a manager owns its shaders and its texture entries; the resource manager owns the
// textures themselves (by id). Drawing thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/pool_list.h"
#include "app/slot_generations.h"
#include "gfx/d3d_types.h"
#include "shaders/shader.h"

namespace qvn {
class TagNode;
}

namespace qvn::shaders {

struct ShaderTexture {
    std::string name;     // as requested
    int32_t handle = -1;  // resource id
    int32_t use_count = 0;
};

enum AutomaticKind : int {
    kAutoNull = 0,        // no texture, cull none (the built-in "NULL" shader)
    kAutoTextured = 1,    // the requested texture
    kAutoReflection = 2,  // the requested texture as a sphere reflection
    kAutoDiffuseAndReflection = 3,
    kAutoFlatColor = 4,  // a texture factor colour, no texture
};

class ShaderManager {
  public:
    ShaderManager();
    ~ShaderManager();
    ShaderManager(const ShaderManager&) = delete;
    ShaderManager& operator=(const ShaderManager&) = delete;

    // Empties the tables and creates the built-in "NULL" shader; 0 or -1.
    int Init();
    // Destroys every shader and releases every texture still loaded.
    void Clear();

    int FindShader(std::string_view name) const;  // index or -1; not acquired
    Shader* GetShaderByName(std::string_view name);
    Shader* GetShader(int index);
    int ShaderCount() const { return shaders_.Count(); }
    int FallbackShader() const { return fallback_; }

    // Acquire by name: a shader of that name, or an automatic one over the texture of that
    // name. The index, or -1 when its textures cannot be loaded.
    int AcquireShader(std::string_view name);
    // Creates (or, when the name exists, acquires) an automatic shader of a kind.
    int AcquireAutomaticShader(AutomaticKind kind, std::string_view name,
                               std::string_view texture1 = {}, std::string_view texture2 = {},
                               uint32_t color = 0);
    void ReleaseShader(int index);

    int LoadTexture(std::string_view name);  // texture table index or -1
    void ReleaseTexture(int index);
    const ShaderTexture* GetTexture(int index) const { return textures_.Get(index); }
    int TextureCount() const { return textures_.Count(); }

    // Appends a parsed shader; -1 when one of its name exists.
    int AddShader(std::unique_ptr<Shader> shader);

    // Sets the device state for drawing pass `pass` of `shader` at demo time `time` (seconds),
    // which drives the pass's waves.
    void ApplyPass(const Shader& shader, int pass, float time);
    // The same with `texture` (an index in this manager's texture table; -1 binds none) bound in
    // place of the pass's own for this one application. One shared shader can then draw with
    // another shader's texture while its record, and the use counts that follow the record's
    // textures, stay exactly as they were.
    void ApplyPassWithTexture(const Shader& shader, int pass, float time, int texture);

    // While mirrored geometry is drawn, clockwise and counter-clockwise culling swap.
    bool mirror = false;

  private:
    int Acquire(int index);
    void ApplyPassState(const ShaderPass& pass, float time, int texture);
    PoolList<std::unique_ptr<Shader>> shaders_{1};
    // Shader indices are handles over shaders_ (checked where QVN_ASSERT is live); they
    // outlive Clear, so an index kept across a reload is caught.
    SlotGenerations shader_generations_;
    PoolList<ShaderTexture> textures_{1};
    int fallback_ = -1;
};

// The current-manager stack.
void PushShaderManager(ShaderManager* manager);
void PopShaderManager();
ShaderManager* CurrentShaderManager();

// Makes `manager` current for the life of the object: pushed on construction, popped on
// destruction, so an early return or an error path cannot leave it on the stack.
class CurrentShadersScope {
  public:
    explicit CurrentShadersScope(ShaderManager& manager) { PushShaderManager(&manager); }
    ~CurrentShadersScope() { PopShaderManager(); }
    CurrentShadersScope(const CurrentShadersScope&) = delete;
    CurrentShadersScope& operator=(const CurrentShadersScope&) = delete;
};

float EvaluateWave(const Wave& wave, float time);

// Process-wide drawing switches and counters.
void AddPolygons(uint32_t count);
uint32_t GetPolygonCount();
void ResetPolygonCount();
void ToggleWireframe();
bool Wireframe();
void SetForcedAdditive(bool on);
// The current camera's orientation (rows right, up, forward, then position), for the
// reflection texgens and the sprite shaders.
void SetCurrentCameraOrientation(const gfx::Matrix& orientation);
const gfx::Matrix& CurrentCameraOrientation();

// Shader files.
int LoadShaderDirectory(ShaderManager& manager, std::string_view directory);
int ParseShaderFile(ShaderManager& manager, std::string_view path);
// One SHADER element; the new shader's index, or -1.
int ParseShader(ShaderManager& manager, const TagNode& element);

}  // namespace qvn::shaders

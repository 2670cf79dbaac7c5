// A headless OpenGL 3.3 core context (EGL, surfaceless), for tests, CI and rendering without a
// window. Hosts with a window (SDL in qvnplay, Qt in the studio) make their own context current
// instead and create the device in it.
#pragma once

#include <memory>
#include <string>

namespace qvn::gfx {

class HeadlessGlContext {
  public:
    // Null, with the reason in `error`, when no such context can be made here.
    static std::unique_ptr<HeadlessGlContext> Create(std::string* error = nullptr);
    ~HeadlessGlContext();
    HeadlessGlContext(const HeadlessGlContext&) = delete;
    HeadlessGlContext& operator=(const HeadlessGlContext&) = delete;

    bool MakeCurrent();
    std::string Renderer() const;  // e.g. "llvmpipe (LLVM 15.0.6, 256 bits)"

  private:
    HeadlessGlContext() = default;
    void* display_ = nullptr;
    void* context_ = nullptr;
};

}  // namespace qvn::gfx

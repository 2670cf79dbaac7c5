// A tracker module rendered on its own, away from the audio layer: for analysis that runs on
// a worker thread (the studio's waveform), where the layer's channels may not be touched.
//
// What it does: holds its own libopenmpt module made from a copy of the file data, seeks to a
// time and renders stereo frames at the output rate, as the layer renders a module.
// What it does not do: share anything with the layer or with another renderer, so each
// renderer may live on any one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qvn::audio {

class ModuleRender {
  public:
    ModuleRender();
    ~ModuleRender();
    ModuleRender(const ModuleRender&) = delete;
    ModuleRender& operator=(const ModuleRender&) = delete;

    // false when libopenmpt refuses the data.
    bool Open(const void* data, size_t size);
    // Moves to `seconds` of the song (at the row that starts there or next).
    void Seek(double seconds);
    // Renders up to `frames` interleaved stereo frames at kOutputRate; fewer at the song's
    // end, 0 past it or when nothing is open.
    int64_t Read(float* stereo, int64_t frames);

  private:
    struct Module;
    std::unique_ptr<Module> module_;
};

}  // namespace qvn::audio

/*
 * Renders a tracker module through a libopenmpt handle of its own: Open creates it, Seek moves it,
 * and each Read continues where the previous one ended.
 */
#include "audio/module_render.h"

#include <libopenmpt/libopenmpt.h>

#include "audio/audio_layer.h"

namespace qvn::audio {

struct ModuleRender::Module {
    openmpt_module* handle = nullptr;
    ~Module() {
        if (handle) openmpt_module_destroy(handle);
    }
};

ModuleRender::ModuleRender() = default;
// Defined here because unique_ptr needs the complete Module to delete it.
ModuleRender::~ModuleRender() = default;

bool ModuleRender::Open(const void* data, size_t size) {
    // Dropped before the checks, so a failed Open leaves nothing open.
    module_.reset();
    if (!data || size == 0) return false;
    openmpt_module* handle = openmpt_module_create_from_memory2(data, size, openmpt_log_func_silent,
                                                                nullptr, openmpt_error_func_ignore,
                                                                nullptr, nullptr, nullptr, nullptr);
    if (!handle) return false;
    module_ = std::make_unique<Module>();
    module_->handle = handle;
    return true;
}

void ModuleRender::Seek(double seconds) {
    // Negative times and NaN both become 0.
    if (module_)
        openmpt_module_set_position_seconds(module_->handle, seconds > 0.0 ? seconds : 0.0);
}

int64_t ModuleRender::Read(float* stereo, int64_t frames) {
    if (!module_ || !stereo) return 0;
    int64_t done = 0;
    while (done < frames) {
        // The library may return fewer frames than asked, hence the loop; each frame takes two
        // floats, so the write offset is done * 2.
        const size_t rendered = openmpt_module_read_interleaved_float_stereo(
            module_->handle, kOutputRate, static_cast<size_t>(frames - done), stereo + done * 2);
        if (rendered == 0) break;
        done += static_cast<int64_t>(rendered);
    }
    return done;
}

}  // namespace qvn::audio

// The engine's composition root: the one place that knows every effect folder.
//
// What it does: registers the effect types in the system's fixed order (MUSIC, BORDER,
// VIDEOSTREAM, IMAGE, SOUNDSYNCER, 3DSCENE, FILTER, then the later types as they join: GLSL) and
// fills the demo host's module slots (audio output, tiled images, video streams). The programs
// differ only in the options they pass: qvnplay renders silently or plays through the sound card,
// the studio always plays, tests and benchmarks usually want no audio output at all.
//
// What it does not do: create a device, a window or a demo; open files. Those stay with the demo
// host (runtime/demo_control.h) and the programs.
//
// Ownership: the factories are process-wide statics; the module slots hold plain functions.
// Calling InitEngine again re-registers nothing twice and replaces the module slots, so a test
// may switch options. Drawing thread only, like the rest of the engine.
#pragma once

namespace qvn::engine {

enum class AudioOutput {
    kNone,    // the host starts no audio output (tests of drawing, benchmarks)
    kSilent,  // a dummy output and muted music: the beat detector still hears every demo time
    kDevice,  // the sound card
};

struct EngineOptions {
    AudioOutput audio = AudioOutput::kNone;
};

void InitEngine(const EngineOptions& options);

}  // namespace qvn::engine

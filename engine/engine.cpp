#include "engine/engine.h"

#include "audio/music_effect.h"
#include "audio/sound_syncer_effect.h"
#include "effects2d/border_effect.h"
#include "effects2d/image_effect.h"
#include "effects2d/text_effect.h"
#include "effects2d/video_stream_effect.h"
#include "gfx/tiled_images.h"
#include "glsl/glsl_effect.h"
#include "postfx/filter_effect.h"
#include "runtime/demo_control.h"
#include "runtime/effect_registry.h"
#include "runtime/script_player.h"
#include "scene/objects/metaball_field.h"
#include "scene/scene_effect.h"
#include "video/video_stream.h"

namespace qvn::engine {
namespace {

Effect* FindInstanceOfPlayer(ScriptPlayer* player, const char* name) {
    return player->FindInstance(name);
}

// The order is part of the system: MUSIC, BORDER, VIDEOSTREAM, IMAGE, SOUNDSYNCER, 3DSCENE,
// FILTER, then the types that came later (GLSL, TEXT), so that enumeration lists the newest first
// and the first seven keep their relative order. A type joins here once its effect exists.
void RegisterEffectTypes() {
    static EffectFactoryOf<MusicEffect> music;
    static EffectFactoryOf<BorderEffect> border;
    static EffectFactoryOf<VideoStreamEffect> video_stream;
    static EffectFactoryOf<ImageEffect> image;
    static EffectFactoryOf<SoundSyncerEffect> sound_syncer;
    static EffectFactoryOf<SceneEffect> scene;
    static EffectFactoryOf<postfx::FilterEffect> filter;
    static EffectFactoryOf<GlslEffect> glsl;
    static EffectFactoryOf<TextEffect> text;
    RegisterEffectFactory(&music);
    RegisterEffectFactory(&border);
    RegisterEffectFactory(&video_stream);
    RegisterEffectFactory(&image);
    RegisterEffectFactory(&sound_syncer);
    RegisterEffectFactory(&scene);
    RegisterEffectFactory(&filter);
    RegisterEffectFactory(&glsl);
    RegisterEffectFactory(&text);
    // SETINPUT names a music instance of the syncer's own script.
    SetInstanceFinder(FindInstanceOfPlayer);
}

void InstallHostModules(const EngineOptions& options) {
    HostModules& modules = GetHostModules();
    // The tiled images start and stop with a demo's infrastructure; the video streams start
    // when a demo loads. Both serve the 2D effects.
    modules.start_tiled_images = [] { return gfx::InitTiledImages(); };
    modules.stop_tiled_images = [] { gfx::ShutdownTiledImages(); };
    // The metaball field's arrays live as long as the demo's infrastructure.
    modules.start_metaballs = [] { return InitMetaballs(); };
    modules.stop_metaballs = [] { ShutdownMetaballs(); };
    modules.start_video = [] { return InitVideoStreams(); };
    switch (options.audio) {
        case AudioOutput::kNone:
            modules.start_audio = nullptr;
            modules.stop_audio = nullptr;
            break;
        case AudioOutput::kSilent:
            SetMusicMuted(true);
            modules.start_audio = [] { return StartMusicSystem("dummy"); };
            modules.stop_audio = StopMusicSystem;
            break;
        case AudioOutput::kDevice:
            SetMusicMuted(false);
            modules.start_audio = [] { return StartMusicSystem(); };
            modules.stop_audio = StopMusicSystem;
            break;
    }
}

}  // namespace

void InitEngine(const EngineOptions& options) {
    RegisterEffectTypes();
    InstallHostModules(options);
}

}  // namespace qvn::engine

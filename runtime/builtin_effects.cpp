#include "runtime/builtin_effects.h"

#include "audio/music_effect.h"
#include "audio/sound_syncer_effect.h"
#include "effects2d/border_effect.h"
#include "effects2d/image_effect.h"
#include "effects2d/two_d_modules.h"
#include "effects2d/video_stream_effect.h"
#include "runtime/effect_registry.h"
#include "runtime/script_player.h"

namespace qvn {
namespace {

Effect* FindInstanceOfPlayer(ScriptPlayer* player, const char* name) {
    return player->FindInstance(name);
}

}  // namespace

// The order is part of the system: MUSIC, BORDER, VIDEOSTREAM, IMAGE, SOUNDSYNCER, 3DSCENE,
// FILTER, so that enumeration lists FILTER first. A type joins here once its effect exists.
void RegisterBuiltinEffects() {
    static EffectFactoryOf<MusicEffect> music;
    static EffectFactoryOf<BorderEffect> border;
    static EffectFactoryOf<VideoStreamEffect> video_stream;
    static EffectFactoryOf<ImageEffect> image;
    static EffectFactoryOf<SoundSyncerEffect> sound_syncer;
    RegisterEffectFactory(&music);
    RegisterEffectFactory(&border);
    RegisterEffectFactory(&video_stream);
    RegisterEffectFactory(&image);
    RegisterEffectFactory(&sound_syncer);
    // SETINPUT names a music instance of the syncer's own script.
    SetInstanceFinder(FindInstanceOfPlayer);
    // The host starts the tiled images and the video streams the 2D effects draw with.
    RegisterTwoDModules();
}

}  // namespace qvn

// 3DSCENE.
//
// Sections: option tables · tokens · loading · commands · drawing.
#include "scene/scene_effect.h"

#include <cmath>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

#include "app/diagnostics.h"
#include "app/file_layer.h"
#include "app/text.h"
#include "audio/beat_detector.h"
#include "gfx/display_device.h"
#include "runtime/demo_clock.h"
#include "scene/scene_cache.h"
#include "scene/scene_loader.h"
#include "scene/scene_records.h"
#include "scene/scene_renderer.h"

namespace qvn {
namespace {

// ---- Option tables ---------------------------------------------------------------------------

const OptionPair kLoadOptions[] = {
    {"filename.txt",
     "loads scene with name filename. It will search for the filename.qvn\r\n in "
     "data/scenesbin/.\r\nIf it doesnt find it there, it will search\r\nfor filename.txt in "
     "data/scenes/"},
};

// This table is only handed out by GetCommandOptions. Command compares keywords on its own, so an
// entry added here changes nothing that is accepted.
const OptionPair kCommandOptions[] = {
    {"SHOW", "shows the scene. by default the scene is showed"},
    {"HIDE", "hides the scene"},
    {"SETTIME time", "sets an offset in the animation time"},
    {"SETABSOLUTETIME time", "sets the animation time"},
    {"NEXTCAMERA time", "next camera every time seconds"},
    {"NEXTCAMERA off", "turns off next camera"},
    {"SETSPEED speed", "sets the animation speed"},
    {"CAMERA cameraname", "sets cameraname as the current camera"},
    {"FOG ON startfog endfog r g b", "sets linear fog from startfog to endfog (range is 0..1)"},
    {"FOG OFF", "turns fog off"},
    {"VERTEXCOLORS ON", "turns vertex colors on"},
    {"VERTEXCOLORS OFF", "turns vertex colors off"},
    {"VIEWPORT x y w h", "sets viewport, coords are assumed to be from 0 to 640 and 0 to 480"},
    {"VIEWPORT x y w h time",
     "morphs viewport. coords are assumed to be from 0 to 640 and 0 to 480"},
    {"NOISE x y z time", "camera will have noise and fade out in time"},
    {"FLIPX ON", "mirror x on"},
    {"FLIPX OFF", "mirror x off (default)"},
    {"FLIPY ON", "mirror y on"},
    {"FLIPY OFF", "mirror y off (default)"},
    {"SHADOWS ON", "shadows on"},
    {"SHADOWS OFF", "shadows off"},
    {"PARTICLEPARAMS nombreobjeto parametros", "manda parametros a sistema de particulas"},
    {"PARTICLEPARAMS nombreobjeto tamanyo tiempodevida particulasporsegundo vx vy vz ax ay az",
     "manda parametros a sistema de particulas"},
    {"PARTICLEPARAMS nombreobjeto tamanyo tiempodevida particulasporsegundo vx vy vz ax ay az "
     "radiodisco",
     "manda parametros a sistema de particulas"},
    {"BEATFORWARD OFF", "desactiva forward con beat"},
    {"BEATFORWARD tiempo", "forwardea la escena con cada beat el tiempo indicado"},
    {"TRACK TIMEOFFSET track", "the animation time's offset (seconds) follows a sync track"},
    {"TRACK FOV track", "the camera's field of view (degrees) follows a sync track"},
    {"TRACK X track", "the camera's x follows a sync track (Y, Z likewise)"},
    {"TRACK TARGETX track", "the x of the point the camera looks at follows a sync track"},
};

// Beats closer than this to the last one taken belong to the same hit.
constexpr float kBeatGap = 0.3f;

// The text path of a scene and its cache, from the first word of the load parameters; false
// when there is none.
bool ScenePaths(const char* parameters, std::string& text_path, std::string& cache_path) {
    // A string_view must not be built from a null pointer, so null parameters become an empty
    // text, which has no first word and gives false.
    WordReader tokens(parameters ? parameters : "");
    std::string_view file;
    if (!tokens.Next(&file)) return false;
    text_path = "data/scenes/" + std::string(file);
    // The text path keeps any folder given in the parameters, while the cache path is built from
    // the base name alone.
    cache_path = SceneCachePath(text_path);
    return true;
}

// A smooth step from near 0 to near 1 that gives 0.5 at x = 0; a larger steepness narrows the
// rise. With steepness 3, x = 1 gives about 0.95.
float Sigmoid(float steepness, float x) {
    return 1.0f / (1.0f + std::exp(-steepness * x));
}

}  // namespace

// The beat source has no initializer in the class, so it gets one here. A null set later through
// SetBeatSource counts as no beat.
SceneEffect::SceneEffect() : beat_source_(IsBeat) {}

SceneEffect::~SceneEffect() {
    // Covers an instance destroyed without Unload, so that its shaders still go back to their
    // manager.
    scene_.ClearScene();
}

// The caller gets a pointer to a static table, which it must not free, and the number of entries
// as the result.
int SceneEffect::GetLoadOptions(const OptionPair** options) {
    *options = kLoadOptions;
    return static_cast<int>(std::size(kLoadOptions));
}

int SceneEffect::GetCommandOptions(const OptionPair** options) {
    *options = kCommandOptions;
    return static_cast<int>(std::size(kCommandOptions));
}

// ---- Loading ---------------------------------------------------------------------------------

int SceneEffect::Load(const char* instance_name, const char* parameters) {
    // The name comes first because the messages below print it.
    SetInstanceName(instance_name);
    // Dropping the old scene clears loaded_ too, so after any failing return below Update draws
    // nothing.
    Unload();
    std::string text_path, cache_path;
    if (!ScenePaths(parameters, text_path, cache_path)) {
        ErrorBox("%s: no scene file given", GetInstanceName());
        return -1;
    }
    // The lower layers' messages do not always name the scene (a scene without a camera), and
    // a demo check must say which one failed.
    const auto fail = [&] {
        ErrorBox("%s: error loading the scene %s", GetInstanceName(), text_path.c_str());
        return -1;
    };
    if (FileExists(cache_path)) {
        std::string refusal;
        // Success ends the load here. A failure splits on `refusal`: when it is empty the load
        // fails, when it holds a reason the code goes on to rebuild from the text.
        if (scene_.LoadSceneCache(cache_path, &refusal) == 0) {
            loaded_ = true;
            return 0;
        }
        // Whatever went wrong, the next load converts the text again instead of failing on
        // the same bytes.
        DeleteFile(cache_path);
        if (refusal.empty()) return fail();
        // A damaged cache is never drawn: the text it was made from is converted again.
        if (!FileExists(text_path)) {
            ErrorBox("%s: the scene cache %s %s, and there is no %s to rebuild it from",
                     GetInstanceName(), cache_path.c_str(), refusal.c_str(), text_path.c_str());
            return -1;
        }
        Trace("%s: the scene cache %s %s; rebuilding it from %s\n", GetInstanceName(),
              cache_path.c_str(), refusal.c_str(), text_path.c_str());
    }
    // Reached when there was no cache file or when the one found was refused.
    std::string bytes;
    switch (LoadSceneTextOrBytes(text_path, cache_path, bytes)) {
        case SceneTextLoad::kCached:
            break;
        case SceneTextLoad::kInMemory:
            // A read-only data folder still plays; the text is converted again next time.
            Trace("%s: cannot write the scene cache %s, building %s from memory\n",
                  GetInstanceName(), cache_path.c_str(), text_path.c_str());
            // The span views `bytes` without copying it, so the string has to stay alive and
            // unchanged during this call.
            if (scene_.LoadSceneCacheBytes(
                    std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                    cache_path) != 0)
                return fail();
            loaded_ = true;
            return 0;
        case SceneTextLoad::kFailed:
            return fail();
    }
    // Only kCached gets here: the cache file is read back through the same path a later load
    // takes. A failure now ends the load instead of starting another conversion, so a cache that
    // never reads cannot cause a loop.
    if (scene_.LoadSceneCache(cache_path) != 0) {
        DeleteFile(cache_path);
        return fail();
    }
    loaded_ = true;
    return 0;
}

// The effect's own command state (viewport, beat settings, tracks) is left alone; Reset is what
// clears it.
int SceneEffect::Unload() {
    scene_.ClearScene();
    loaded_ = false;
    return 0;
}

void SceneEffect::PrepareReload(const char* parameters) {
    // Reload means "the text changed": the cache it would otherwise read is stale.
    std::string text_path, cache_path;
    // Parameters without a file name lead to no cache path, so there is nothing to delete.
    if (ScenePaths(parameters, text_path, cache_path)) DeleteFile(cache_path);
}

int SceneEffect::Start(float time) {
    // The new base holds no track offset, so the remembered one must go to zero with it. If 2 were
    // left over and the track still gave 2, ApplyTracks would turn a base of 10 into 10 + 2 - 2 =
    // 10 instead of 8.
    scene_.SetTimeBase(time);
    track_time_offset_ = 0.0f;
    return 0;
}

// Nothing is released or hidden here; a later Update would still draw the scene.
int SceneEffect::Stop() {
    return 0;
}

SceneEffect::Viewport SceneEffect::WholeScreen() {
    return {0.0f, 0.0f, gfx::GetVirtualScreenWidth(), 480.0f};
}

// Puts the command state back to its defaults but keeps the loaded scene. The morph's times and
// the camera interval are not cleared, as each command that turns those features on sets them
// again.
int SceneEffect::Reset() {
    shown_ = true;
    forward_counter_ = 0;
    forward_start_ = 0.0f;
    forward_active_ = 0;
    next_camera_ = false;
    morph_start_ = target_ = WholeScreen();
    morphing_ = false;
    beat_forward_ = false;
    beat_forward_amount_ = 0.0f;
    beat_latched_ = false;
    // One second before zero, so a beat at time 0 already passes the gap test: 0 - (-1) = 1, more
    // than 0.3.
    last_beat_time_ = -1.0f;
    scene_.ResetScene();
    tracks_.Clear();
    track_time_offset_ = 0.0f;
    // ApplyTracks returns early when no track is bound, so without this line the last tracked
    // camera would stay in force.
    scene_.camera_override = {};
    return 0;
}

// ---- Commands --------------------------------------------------------------------------------

int SceneEffect::Command(float time, const char* command) {
    Effect::Command(time, command);
    const std::string_view text = command ? command : "";
    WordReader tokens(text);
    std::string_view keyword, word;
    if (!tokens.Next(&keyword)) return 0;
    // Takes one word from the command, so the numbers after it are next in line. A missing word,
    // or one other than "ON", means off.
    const auto on = [&tokens, &word] { return tokens.Next(&word) && word == "ON"; };

    if (keyword == "SHOW") {
        shown_ = true;
    } else if (keyword == "HIDE") {
        shown_ = false;
    } else if (keyword == "SETTIME") {
        // Moving the base back moves the animation ahead: with a base of 10, SETTIME 2 gives 8.
        // The shift is relative, so repeated commands add up.
        scene_.SetTimeBase(scene_.time_base() - tokens.Number(0.0f));
    } else if (keyword == "SETABSOLUTETIME") {
        const float animation_time = tokens.Number(0.0f);
        // Replaces the base outright, so shifts that earlier SETTIME commands left in it no longer
        // count.
        scene_.SetTimeBase(time);
        scene_.SetAnimationTime(animation_time);
    } else if (keyword == "NEXTCAMERA") {
        if (tokens.Next(&word) && word == "OFF") {
            next_camera_ = false;
        } else {
            next_camera_ = true;
            next_camera_interval_ = static_cast<float>(ParseDecimalDouble(word));
        }
    } else if (keyword == "SETSPEED") {
        // The speed change is dated with the demo clock, not with the command's own time.
        scene_.SetSpeed(tokens.Number(0.0f), GetDemoTime());
    } else if (keyword == "CAMERA") {
        if (tokens.Next(&word)) scene_.SelectCamera(word);
    } else if (keyword == "VERTEXCOLORS") {
        scene_.vertex_colors = on();
    } else if (keyword == "FOG") {
        scene_.fog = on();
        // The numbers are read only for ON, so FOG OFF leaves the former range and colour in
        // place.
        if (scene_.fog) {
            scene_.fog_start = tokens.Number(0.0f);
            scene_.fog_end = tokens.Number(0.0f);
            // Each channel is read in its own statement because the order of the reads decides
            // which number is which; calls inside one expression could run in another order.
            const uint32_t r = ColorChannelByte(tokens.Number(0.0f));
            const uint32_t g = ColorChannelByte(tokens.Number(0.0f));
            const uint32_t b = ColorChannelByte(tokens.Number(0.0f));
            // Packed as 0xRRGGBB: channel bytes 255, 128 and 0 give 0xFF8000.
            scene_.fog_color = r << 16 | g << 8 | b;
        }
    } else if (keyword == "VIEWPORT") {
        // Only the target changes here; UpdateViewport copies it to the scene at the next drawn
        // frame.
        target_.x = tokens.Number(0.0f);
        target_.y = tokens.Number(0.0f);
        target_.width = tokens.Number(0.0f);
        target_.height = tokens.Number(0.0f);
    } else if (keyword == "VIEWPORTMORPH") {
        // The morph starts from the previous target, which must be saved before the reads below
        // overwrite it.
        morph_start_ = target_;
        target_.x = tokens.Number(0.0f);
        target_.y = tokens.Number(0.0f);
        target_.width = tokens.Number(0.0f);
        target_.height = tokens.Number(0.0f);
        morph_duration_ = tokens.Number(0.0f);
        morph_start_time_ = time;
        morphing_ = true;
    } else if (keyword == "NOISE") {
        // The amplitudes come before the duration in the command, so this loop has to run first.
        for (float& amplitude : scene_.noise_amplitude) amplitude = tokens.Number(0.0f);
        scene_.noise_duration = tokens.Number(0.0f);
        scene_.noise_start = time;
    } else if (keyword == "FORWARD") {
        // Starts a short pulse that Update ends and counts. Sending FORWARD again before then
        // restarts its clock, and the two count as one.
        forward_active_ = 1;
        forward_start_ = GetDemoTime();
    } else if (keyword == "FLIPX") {
        scene_.flip_x = on();
    } else if (keyword == "FLIPY") {
        scene_.flip_y = on();
    } else if (keyword == "SHADOWS") {
        scene_.shadows = on();
    } else if (keyword == "PARTICLEPARAMS") {
        // The object name is taken off here and the remaining words are passed on unparsed.
        if (tokens.Next(&word)) scene_.SetParticleParams(word, tokens.Rest());
    } else if (keyword == "BEATFORWARD") {
        if (!tokens.Next(&word)) {
            beat_forward_ = true;
            beat_forward_amount_ = 1.0f;
        } else if (word == "OFF") {
            beat_forward_ = false;
        } else {
            beat_forward_ = true;
            beat_forward_amount_ = static_cast<float>(ParseDecimalDouble(word));
        }
        // Forgets the last beat, so the first one after this command is taken however soon it
        // comes.
        beat_latched_ = false;
        last_beat_time_ = -1.0f;
    } else if (keyword == "TRACK") {
        std::string error;
        // A binding that fails is reported, but the command still returns 0.
        if (!tracks_.Bind(tokens.Rest(), &error))
            ErrorBox("%s: %s", GetInstanceName(), error.c_str());
    }
    return 0;
}

// Fog and shadows change the programs the scene's materials draw with (and shadows add the
// volume passes): drawn once with them switched on, then put back.
void SceneEffect::PrecacheCommand(const char* command) {
    WordReader tokens(command ? std::string_view(command) : std::string_view());
    std::string_view keyword, word;
    if (!tokens.Next(&keyword) || (keyword != "FOG" && keyword != "SHADOWS")) return;
    if (!tokens.Next(&word) || word != "ON") return;
    // The FOG branch of Command writes the switch, range and colour, and the SHADOWS branch its
    // switch. A new scene field written by either branch must be saved and restored here as well.
    const bool fog = scene_.fog, shadows = scene_.shadows;
    const float fog_start = scene_.fog_start, fog_end = scene_.fog_end;
    const uint32_t fog_color = scene_.fog_color;
    Command(0.0f, command);
    // This draws only if a scene is loaded and shown.
    Update(0.0f);
    scene_.fog = fog;
    scene_.shadows = shadows;
    scene_.fog_start = fog_start;
    scene_.fog_end = fog_end;
    scene_.fog_color = fog_color;
}

// ---- Drawing ---------------------------------------------------------------------------------

void SceneEffect::UpdateViewport() {
    Viewport shown = target_;
    if (morphing_) {
        const float now = GetDemoTime();
        float w = 1.0f;
        // A zero or elapsed duration skips the curve and leaves w at 1, which puts the viewport on
        // its target in this same frame.
        if (morph_start_time_ + morph_duration_ > now && morph_duration_ != 0.0f) {
            // The curve runs on elapsed seconds and is not stretched to the duration, which only
            // decides when the morph ends. w is about 0.39 at the start, 0.5 after 0.15 s and 0.93
            // after 1 s.
            w = Sigmoid(3.0f, now - morph_start_time_ - 0.15f);
        } else {
            morphing_ = false;
        }
        shown.x = morph_start_.x + w * (target_.x - morph_start_.x);
        shown.y = morph_start_.y + w * (target_.y - morph_start_.y);
        shown.width = morph_start_.width + w * (target_.width - morph_start_.width);
        shown.height = morph_start_.height + w * (target_.height - morph_start_.height);
    }
    // Written on every drawn frame, so a viewport set directly on the scene lasts only until the
    // next one.
    scene_.viewport_x = shown.x;
    scene_.viewport_y = shown.y;
    scene_.viewport_width = shown.width;
    scene_.viewport_height = shown.height;
}

void SceneEffect::UpdateBeatForward(float time) {
    // The latch opens once the source reports no beat, so a beat that lasts several frames moves
    // the animation only once.
    if (!beat_forward_ || !beat_source_ || !beat_source_(time)) {
        beat_latched_ = false;
        return;
    }
    // After a beat taken at 1.0 s, one that begins at 1.2 s is too close and is rejected. The
    // latch stays open, though, so if that beat still holds at 1.31 s it is taken then.
    if (!beat_latched_ && time - last_beat_time_ > kBeatGap) {
        scene_.SetTimeBase(scene_.time_base() - beat_forward_amount_);
        beat_latched_ = true;
        Trace("BEAT\n");
        last_beat_time_ = time;
    } else {
        // Also reached on the later frames of a beat already taken, not just for beats that come
        // too early.
        Trace("REJECTED\n");
    }
}

int SceneEffect::Update(float time) {
    // While the scene is hidden, morphs, beats and tracks are not processed either. The result is
    // 1 whether or not anything was drawn.
    if (!loaded_ || !shown_) return 1;
    if (forward_active_) {
        const float now = GetDemoTime();
        // The sigmoid passes 0.99 about 0.06 s after its midpoint, which lies 0.05 s after the
        // start, so the pulse ends on the first frame later than about 0.11 s.
        if (Sigmoid(75.0f, now - 0.05f - forward_start_) > 0.99f) {
            forward_active_ = 0;
            ++forward_counter_;
        }
    }
    // These three steps write the viewport, time base and camera into the scene, so they must come
    // before DrawScene reads it.
    UpdateViewport();
    UpdateBeatForward(time);
    ApplyTracks(time);
    DrawScene(scene_, nullptr, false, GetDemoTime());
    return 1;
}

void SceneEffect::ApplyTracks(float time) {
    if (!tracks_.AnyBound()) return;
    if (tracks_.Bound(kTrackTimeOffset)) {
        // As SETTIME does, moved by the change since the last frame.
        const float offset = tracks_.Value(kTrackTimeOffset, time, 0.0f);
        // Takes out last frame's offset and puts in the new one: base 10, old offset 2 and new
        // offset 2.5 give 9.5. Shifts from SETTIME and from beats therefore survive, and a
        // constant track leaves the base still.
        scene_.SetTimeBase(scene_.time_base() + track_time_offset_ - offset);
        track_time_offset_ = offset;
    }
    Scene::CameraOverride& camera = scene_.camera_override;
    // An unbound track gives 0 degrees, so this flag is what tells whether the angle counts.
    camera.fov = tracks_.Bound(kTrackFov);
    camera.fov_degrees = tracks_.Value(kTrackFov, time, 0.0f);
    camera.look = false;
    // Relies on the six camera tracks being consecutive in the enum, whose order must also match
    // the names given to tracks_.
    for (size_t i = kTrackX; i <= kTrackTargetZ; ++i) camera.look = camera.look || tracks_.Bound(i);
    camera.eye = {tracks_.Value(kTrackX, time, 0.0f), tracks_.Value(kTrackY, time, 0.0f),
                  tracks_.Value(kTrackZ, time, 0.0f)};
    camera.target = {tracks_.Value(kTrackTargetX, time, 0.0f),
                     tracks_.Value(kTrackTargetY, time, 0.0f),
                     tracks_.Value(kTrackTargetZ, time, 0.0f)};
}

}  // namespace qvn

// IMAGE.
//
// Sections: option tables · tokens · loading · commands · drawing.
#include "effects2d/image_effect.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <new>
#include <string>
#include <string_view>

#include "app/diagnostics.h"
#include "app/file_layer.h"
#include "app/text.h"
#include "audio/beat_detector.h"
#include "gfx/tiled_images.h"

namespace qvn {
namespace {

// ---- Option tables ---------------------------------------------------------------------------

const OptionPair kLoadOptions[] = {
    {"nimages framelength name1 name2 ... namen",
     "nimages: number of images\r\nframelength: how much time each frame will be "
     "displayed\r\nNote: Images will be "
     "loaded from data/images/"},
};

// Only what GetCommandOptions hands out: Command parses its keywords itself and never reads this
// table, so a new command has to be added in both places.
const OptionPair kCommandOptions[] = {
    {"POSITION iFrame x y", "Updates position of iFrame(from 0 to nimages-1)"},
    {"POSITIONALL x y", "Updates positions of all frames"},
    {"VELOCITY x y", "velocity moving in pixels per second"},
    {"BLEND ADDITIVE", "sets image blend to additive"},
    {"BLEND SUBSTRACTIVE", "sets image blend to substractive"},
    {"BLEND MULTIPLY", "sets image blend to multiply"},
    {"BLEND NORMAL", "sets image blend to normal"},
    {"BLEND INVERT", "sets image blend to invert"},
    {"FADEIN time", "does a fade in"},
    {"FADEOUT time", "does a fade out"},
    {"FADESOUNDSYNC BEAT fadetime", ""},
    {"ALPHAINVERT ON", ""},
    {"ALPHAINVERT OFF", ""},
    {"FADESOUNDSYNC RAW startamplitude endamplitude startfreq endfreq",
     "usa el soundsyncer para seleccionar el fade start/endamplitude: rango amplitud (0.0f-1.0f). "
     "startfreq y "
     "endfreq: frecuencias a  examinar (0.0f-1.0f)"},
    {"FADESOUNDSYNC OFF", "deshabilita soundsyncer para imagen"},
    {"ZOOM start speed", "makes zoom of image"},
    {"ZOOM 1.0  1.0", "Zoom out"},
    {"ZOOM 1.0 -1.0", "Zoom In"},
    {"TRACK X track", "the frames' x follows a sync track"},
    {"TRACK Y track", "the frames' y follows a sync track"},
    {"TRACK ZOOM track", "the zoom follows a sync track"},
    {"TRACK ALPHA track", "the opacity (0 to 1) follows a sync track, in place of the fades"},
};

// Infinity comes out as 1, so a result can be scaled to a byte or a bin index without overflowing
// the cast.
float Clamp01(float value) {
    if (!(value > 0.0f)) return 0.0f;  // NaN too
    return value < 1.0f ? value : 1.0f;
}

// Why a picture did not load: missing, or there but unreadable.
const char* MissingOrUnreadable(const std::string& path) {
    // Asked only after a load has failed. The path carries no extension, so each ending is tried,
    // and one hit is enough to tell an unreadable picture from a missing one.
    for (const char* suffix : {".tga", ".bmp", ".jpg", ".png", "@rgb.jpg"})
        if (FileExists(path + suffix))
            return "the file is not a picture this program reads (TGA, BMP, JPEG or PNG)";
    return "no such picture (looked for .tga, .bmp, .jpg and .png)";
}

}  // namespace

ImageEffect::~ImageEffect() = default;

// The caller receives a pointer to a static table and its entry count; there is nothing to free.
int ImageEffect::GetLoadOptions(const OptionPair** options) {
    *options = kLoadOptions;
    return static_cast<int>(std::size(kLoadOptions));
}

int ImageEffect::GetCommandOptions(const OptionPair** options) {
    *options = kCommandOptions;
    return static_cast<int>(std::size(kCommandOptions));
}

// ---- Loading ---------------------------------------------------------------------------------

int ImageEffect::Load(const char* instance_name, const char* parameters) {
    // The name is set first because the error boxes below print it.
    SetInstanceName(instance_name);
    // Loading again starts from no frames; otherwise the new ones would be appended to the old. It
    // also clears loaded_, so after any failure below Update draws nothing.
    Unload();
    const std::string text = parameters ? parameters : "";
    WordReader tokens(text);
    std::string_view word;
    // "3 0.5 a _ b" gives three frames of half a second each, the middle one blank. With empty or
    // null parameters the count falls back to 1, and the missing frame length is then what gets
    // reported.
    const int count = tokens.Next(&word) ? ParseDecimalInt(word) : 1;
    if (!tokens.Next(&word)) {
        ErrorBox("%s: the frame length is missing in \"%s\"", GetInstanceName(), text.c_str());
        return -1;
    }
    frame_length_ = static_cast<float>(ParseDecimalDouble(word));
    if (count <= 0) {
        ErrorBox("%s: the number of images must be at least 1 in \"%s\"", GetInstanceName(),
                 text.c_str());
        return -1;
    }
    // Frames are added as their names are read, so a count larger than the names given never
    // reserves memory for frames that do not exist.
    for (int i = 0; i < count; ++i) {
        if (!tokens.Next(&word)) {
            ErrorBox("Numero de ficheros es menor que el numero de imagenes que has puesto: %s",
                     text.c_str());
            Unload();
            return -1;
        }
        Frame frame;
        // A frame named "_" loads no picture but still takes its place and its time in the cycle.
        if (word != "_") {
            const std::string path = "data/images/" + BaseName(word);
            frame.image = gfx::LoadTiledImage(path);
            if (frame.image < 0) {
                ErrorBox("Error loading %s: %s", path.c_str(), MissingOrUnreadable(path));
                Unload();
                return -1;
            }
        }
        try {
            frames_.push_back(frame);
        } catch (const std::bad_alloc&) {
            ErrorBox("%s: not enough memory for %i images", GetInstanceName(), count);
            Unload();
            return -1;
        }
    }
    // Set last, once every name has been read and loaded, since Update relies on it.
    loaded_ = true;
    return 0;
}

int ImageEffect::Unload() {
    frames_.clear();
    // clear() alone keeps the vector's capacity; this asks for the memory back as well.
    frames_.shrink_to_fit();
    loaded_ = false;
    return 0;
}

int ImageEffect::Start(float time) {
    // The frame cycle, the zoom and the motion start together, but each has its own clock, so a
    // later ZOOM or POSITION does not restart the cycle. The fade clock is set by the fades and
    // the beats instead.
    start_time_ = zoom_time_ = position_time_ = time;
    return 0;
}

int ImageEffect::Stop() {
    return 0;
}

int ImageEffect::Reset() {
    fading_out_ = fading_in_ = false;
    blend_ = gfx::kBlendNormal;
    velocity_x_ = velocity_y_ = 0.0f;
    // A start of 1 with no speed holds the zoom at 1. Clearing the tracks below hands position,
    // zoom and opacity back to the commands.
    zoom_start_ = 1.0f;
    zoom_speed_ = 0.0f;
    if (!frames_.empty()) frames_[0].x = frames_[0].y = 0.0f;
    sync_beat_ = sync_spectrum_ = false;
    tracks_.Clear();
    return 0;
}

// ---- Commands --------------------------------------------------------------------------------

int ImageEffect::Command(float time, const char* command) {
    // The base class sees every command first, even those that no branch below knows.
    Effect::Command(time, command);
    const std::string_view text = command ? command : "";
    WordReader tokens(text);
    std::string_view keyword, word;
    if (!tokens.Next(&keyword)) return 0;

    if (keyword == "POSITION") {
        const int index = tokens.Next(&word) ? ParseDecimalInt(word) : 1;
        const float x = tokens.Number(1.0f), y = tokens.Number(1.0f);
        // This check keeps the index inside frames_, also when nothing is loaded.
        if (index < 0 || index >= FrameCount()) {
            ErrorBox("Estas pasando un frame fuera de rango: %s", std::string(text).c_str());
        } else {
            frames_[index].x = x;
            frames_[index].y = y;
        }
        position_time_ = time;
    } else if (keyword == "POSITIONALL") {
        const float x = tokens.Number(1.0f), y = tokens.Number(1.0f);
        for (Frame& frame : frames_) {
            frame.x = x;
            frame.y = y;
        }
        // Motion counts from this moment, so the frames stand exactly at x, y now. With a velocity
        // of 10, a frame put at x 100 at time 4 is at 120 at time 6.
        position_time_ = time;
    } else if (keyword == "BLEND") {
        if (!tokens.Next(&word)) word = {};
        blend_ = gfx::BlendNamed(word);
    } else if (keyword == "FADEIN" || keyword == "FADEOUT") {
        fade_length_ = tokens.Number(1.0f);
        fade_start_ = time;
        // The flag stays set after the fade ends, so a finished FADEOUT keeps the picture hidden
        // until another fade command or Reset.
        fading_in_ = keyword == "FADEIN";
        fading_out_ = !fading_in_;
        // The last command wins: FadeFactor works out the sound modes after the fades, and a sync
        // flag left on would overwrite this fade.
        sync_beat_ = sync_spectrum_ = false;
    } else if (keyword == "ALPHAINVERT") {
        // Any other word, or none, switches the inversion off.
        alpha_invert_ = tokens.Next(&word) && word == "ON";
    } else if (keyword == "FADESOUNDSYNC") {
        const bool has_mode = tokens.Next(&word);
        // Everything is cleared before the mode is looked at, so OFF needs no branch of its own.
        fading_in_ = fading_out_ = false;
        sync_beat_ = sync_spectrum_ = false;
        if (has_mode && word == "BEAT") {
            // BEAT shares fade_length_ and fade_start_ with the fades; FadeFactor moves the start
            // to each beat it hears.
            sync_beat_ = true;
            fade_length_ = tokens.Number(1.0f);
        } else if (has_mode && word == "RAW") {
            // The order is amplitudes, then frequencies. Clamping the frequencies to 0..1 is what
            // keeps FadeFactor's bin indices between 0 and 1023.
            sync_low_ = Clamp01(tokens.Number(1.0f));
            sync_high_ = Clamp01(tokens.Number(1.0f));
            sync_from_ = Clamp01(tokens.Number(1.0f));
            sync_to_ = Clamp01(tokens.Number(1.0f));
            sync_spectrum_ = true;
        }
    } else if (keyword == "VELOCITY") {
        // The motion so far stays where it took the frames.
        const float elapsed = time - position_time_;
        // This must run before the new velocity is read. A frame at x 0 moving at 20 for 3 s is
        // stored at 60 and goes on from there at the new speed.
        for (Frame& frame : frames_) {
            frame.x += elapsed * velocity_x_;
            frame.y += elapsed * velocity_y_;
        }
        velocity_x_ = tokens.Number(1.0f);
        velocity_y_ = tokens.Number(1.0f);
        position_time_ = time;
    } else if (keyword == "ZOOM") {
        zoom_start_ = tokens.Number(1.0f);
        zoom_speed_ = tokens.Number(1.0f);
        zoom_time_ = time;
    } else if (keyword == "TRACK") {
        std::string error;
        if (!tracks_.Bind(tokens.Rest(), &error))
            ErrorBox("%s: %s", GetInstanceName(), error.c_str());
    }
    return 0;
}

// Each blend mode draws with texture stages of its own: drawn once in it, then put back.
void ImageEffect::PrecacheCommand(const char* command) {
    WordReader tokens(command ? std::string_view(command) : std::string_view());
    std::string_view keyword;
    if (!tokens.Next(&keyword) || keyword != "BLEND") return;
    // Among Command's branches, BLEND changes blend_ alone, so saving that one field is enough.
    // Precaching another keyword would need its own fields put back too.
    const int blend = blend_;
    Command(0.0f, command);
    Update(0.0f);
    blend_ = blend;
}

// ---- Drawing ---------------------------------------------------------------------------------

float ImageEffect::FadeFactor(float time, bool* fading) {
    // Fade, beat and spectrum each overwrite f in turn, and the commands leave at most one kind
    // active. With none, f stays 1 and fading stays false.
    float f = 1.0f;
    *fading = false;
    if (fading_in_ || fading_out_) {
        // A fade of no length (or a negative one) is over at once.
        const float progress = fade_length_ > 0.0f ? (time - fade_start_) / fade_length_ : 1.0f;
        // For FADEOUT 2 given at time 10, progress at 11.5 is 0.75 and f becomes 0.25. Progress
        // before the start is negative and is left to the final clamp.
        f = progress >= 1.0f ? 1.0f : progress;
        if (fading_out_) f = 1.0f - f;
        *fading = true;
    }
    if (sync_beat_) {
        // A beat heard later than now was heard before a seek back: it would light the picture
        // until the demo reached it again.
        if (fade_start_ > time) fade_start_ = 0.0f;
        // The beat restarts the fade at full brightness; with a fade time of 0.5, f is 0.8 a tenth
        // of a second later.
        if (IsBeat(time)) fade_start_ = time;
        // With no fade time the picture shows on the beat's own frames only.
        const float progress = fade_length_ > 0.0f ? (time - fade_start_) / fade_length_
                                                   : (time > fade_start_ ? 1.0f : 0.0f);
        f = 1.0f - Clamp01(progress);
        *fading = true;
    }
    if (sync_spectrum_) {
        const float* bins = nullptr;
        // Without a spectrum the picture shows in full rather than vanishing.
        if (!GetSpectrum(time, &bins) || !bins) {
            f = 1.0f;
        } else {
            // The last bin is excluded: 0 to 0.1 reads bins 0 to 101. If the range is empty or
            // reversed, loudest stays 0.
            const int first = static_cast<int>(sync_from_ * 1023.0f);
            const int last = static_cast<int>(sync_to_ * 1023.0f);
            float loudest = 0.0f;
            for (int i = first; i < last; ++i) loudest = std::max(loudest, bins[i]);
            // Guards the division by zero and std::clamp's need for ordered bounds. With
            // amplitudes 0.2 to 0.6, a loudest bin of 0.3 gives 0.25.
            if (sync_high_ > sync_low_) {
                loudest = std::clamp(loudest, sync_low_, sync_high_);
                f = (loudest - sync_low_) / (sync_high_ - sync_low_);
            } else {
                f = 1.0f;
            }
        }
        *fading = true;
    }
    // Applied after all three sources: 0.25 becomes 0.75. With no fade or sync active, 1 becomes 0
    // and Update draws nothing.
    if (alpha_invert_) f = 1.0f - f;
    // Whatever the arithmetic gave (a fade seen before it started, a NaN), the colour bytes
    // must come from 0..1.
    return Clamp01(f);
}

int ImageEffect::Update(float time) {
    if (!loaded_ || frames_.empty()) return 1;
    // Before Start, with a frame length of 0 or below, or a quotient too large for any count,
    // the first frame shows.
    const float frames_passed = (time - start_time_) / frame_length_;
    int index = 0;
    // Three frames of 0.5 s, 2.2 s after Start: 4.4 truncates to 4, and 4 modulo 3 shows frame 1.
    // The remainder is taken in floating point because casting a huge quotient straight to int
    // would be undefined.
    if (frame_length_ > 0.0f && frames_passed >= 0.0f && std::isfinite(frames_passed))
        index = static_cast<int>(
            std::fmod(std::trunc(frames_passed), static_cast<float>(frames_.size())));
    const Frame& frame = frames_[static_cast<size_t>(index)];
    if (frame.image < 0) return 1;

    bool fading = false;
    float f = FadeFactor(time, &fading);
    // A bound alpha track replaces the fade's result, though FadeFactor has still run and kept its
    // beat start up to date.
    if (tracks_.Bound(kTrackAlpha)) {
        f = Clamp01(tracks_.Value(kTrackAlpha, time, 1.0f));
        fading = true;
    }
    if (f == 0.0f) return 1;

    const float moving = time - position_time_;
    const float x = tracks_.Value(kTrackX, time, frame.x + moving * velocity_x_);
    const float y = tracks_.Value(kTrackY, time, frame.y + moving * velocity_y_);
    float zoom = tracks_.Value(kTrackZoom, time, zoom_start_ + (time - zoom_time_) * zoom_speed_);
    // Written as a negation so that NaN is caught too. After ZOOM 1.0 -1.0 the zoom reaches 0 in
    // one second and stays there instead of going negative.
    if (!(zoom > 0.0f) || !std::isfinite(zoom)) zoom = 0.0f;
    uint32_t colour = 0xFFFFFFFFu;
    if (fading && f != 1.0f) {
        // The same byte goes into alpha and all three colours, so the picture darkens as it turns
        // transparent: 0.5 gives 127, hence 0x7F7F7F7F. The cast relies on f lying in 0..1.
        const uint32_t byte = static_cast<uint32_t>(f * 255.0f);
        colour = byte << 24 | byte << 16 | byte << 8 | byte;
    }
    gfx::DrawTiledImage(frame.image, x, y, blend_, colour, zoom);
    return 1;
}

}  // namespace qvn

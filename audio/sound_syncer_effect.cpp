/*
 * Turns script commands into settings of the global beat detector and can draw a graph of the
 * result. Command splits its text into words, then passes SETINPUT to a helper that resolves the
 * instance through the installed finder, sets the two thresholds, or flips draw_. Update checks
 * draw_ and calls DrawGraph, which reads spectrum, beat state and thresholds back from the
 * detector. The finder is one pointer shared by all syncers, so it has to be installed before
 * SETINPUT can have an effect.
 */
#include "audio/sound_syncer_effect.h"

#include <iterator>
#include <string>
#include <vector>

#include "app/diagnostics.h"
#include "app/text.h"
#include "audio/beat_detector.h"
#include "audio/music_effect.h"
#include "gfx/display_device.h"
#include "shaders/shader_manager.h"

namespace qvn {
namespace {

InstanceFinder g_instance_finder = nullptr;

const OptionPair kLoadOptions[] = {
    {"", "Load the sound syncer"},
};
const OptionPair kCommandOptions[] = {
    {"SETINPUT namemusicfx",
     "Pone como stream actual el efecto de musica que pases como parametro"},
    {"BEATTHRESHOLD Peak Amplitude",
     "Peak (0 - 1) frecuencia maxima que se mira para el beat\nAmplitude (0 - 1) amplitud minima "
     "para beat"},
    {"DRAW ON", "DRAW GRAPH"},
    {"DRAW OFF", "DONT DRAW GRAPH"},
};

constexpr uint32_t kGreen = 0xff00ff00;
constexpr uint32_t kRed = 0xffff0000;
constexpr uint32_t kWhite = 0xffffffff;

// Pre-transformed, with a diffuse colour and one texture coordinate: x, y, z, 1/w, colour, u, v.
struct GraphVertex {
    float x, y, z, rhw;
    uint32_t color;
    float u, v;
};
// The vertex size is passed as the stride when drawing, so padding would shift every vertex after
// the first: 16 bytes of position, 4 of colour, 8 of texture coordinates.
static_assert(sizeof(GraphVertex) == 28);
constexpr uint32_t kGraphVertexFormat =
    gfx::FVF_XYZRHW | gfx::FVF_DIFFUSE | (1u << gfx::FVF_TEXCOUNT_SHIFT);

GraphVertex Vertex(float x, float y, uint32_t color) {
    return {x, y, 0.0f, 1.0f, color, 0.0f, 0.0f};
}

// Runs of spaces and tabs count as one separator, so "DRAW  OFF" gives two words. Null or blank
// text gives an empty list.
std::vector<std::string> Words(const char* text) {
    std::vector<std::string> words;
    const std::string all = text ? text : "";
    size_t begin = all.find_first_not_of(" \t");
    while (begin != std::string::npos) {
        const size_t end = all.find_first_of(" \t", begin);
        words.push_back(all.substr(begin, end == std::string::npos ? end : end - begin));
        begin = end == std::string::npos ? end : all.find_first_not_of(" \t", end);
    }
    return words;
}

// The name is taken by value because it is upper-cased in place before the lookup.
void SetInput(Effect& syncer, std::string name) {
    ToUpperAsciiInPlace(name.data());
    ScriptPlayer* owner = syncer.GetOwner();
    if (!owner || !g_instance_finder) {
        Trace("SoundSyncerEffect::Command(): SETINPUT %s ignored, %s belongs to no script\n",
              name.c_str(), syncer.GetInstanceName());
        return;
    }
    Effect* found = g_instance_finder(owner, name.c_str());
    if (!found) return;
    // Only a music instance has a channel: reading another effect as one would feed the
    // detector whatever lies in that object.
    auto* music = dynamic_cast<MusicEffect*>(found);
    if (!music) {
        Trace("SoundSyncerEffect::Command(): SETINPUT %s ignored, it is a %s, not a MUSIC\n",
              name.c_str(), found->GetName());
        return;
    }
    // The detector receives what GetChannel returns at this moment, not the effect itself.
    SetBeatInput(music->GetChannel());
}

}  // namespace

// Returning the previous finder lets a caller put it back afterwards; null uninstalls it.
InstanceFinder SetInstanceFinder(InstanceFinder finder) {
    const InstanceFinder previous = g_instance_finder;
    g_instance_finder = finder;
    return previous;
}

int SoundSyncerEffect::Load(const char* instance_name, const char*) {
    SetInstanceName(instance_name);
    return 0;
}

int SoundSyncerEffect::Unload() {
    return 0;
}
int SoundSyncerEffect::Start(float) {
    return 0;
}
int SoundSyncerEffect::Stop() {
    return 0;
}

// Only the graph is switched off: the detector's input and thresholds stay as the last commands
// left them.
int SoundSyncerEffect::Reset() {
    draw_ = false;
    return 0;
}

int SoundSyncerEffect::Update(float time) {
    if (draw_) DrawGraph(time);
    return 1;
}

// Keywords must be in upper case, while the argument of DRAW matches in any case. The base class
// sees every command first, and an unknown keyword is ignored here with the same result, 0.
int SoundSyncerEffect::Command(float time, const char* command) {
    Effect::Command(time, command);
    const std::vector<std::string> words = Words(command);
    if (words.empty()) return 0;
    const std::string& keyword = words[0];
    if (keyword == "SETINPUT") {
        if (words.size() >= 2) SetInput(*this, words[1]);
    } else if (keyword == "BEATTHRESHOLD") {
        if (words.size() < 3) return 0;
        bool peak_read = false, amplitude_read = false;
        const double peak = ParseDecimalDouble(words[1], &peak_read);
        const double amplitude = ParseDecimalDouble(words[2], &amplitude_read);
        // Both numbers must parse before either is applied: "BEATTHRESHOLD 0.5 x" leaves the
        // detector as it was.
        if (peak_read && amplitude_read)
            SetBeatParameters(static_cast<float>(peak), static_cast<float>(amplitude));
    } else if (keyword == "DRAW") {
        // "DRAW OFF" must hide the graph its option offers to hide; a bare DRAW hides it too.
        draw_ = words.size() >= 2 && !EqualsIgnoreCaseAscii(words[1], "OFF");
    }
    return 0;
}

void SoundSyncerEffect::DrawGraph(float time) {
    shaders::ShaderManager* manager = shaders::CurrentShaderManager();
    gfx::Device* device = gfx::display::GetDevice();
    if (!manager || !device) return;
    const shaders::Shader* null_shader = manager->GetShaderByName("NULL");
    if (!null_shader) return;
    // The pass is applied before the vertex format is set, so that the format in force for the
    // draws below is the graph's own, whatever the pass set up.
    manager->ApplyPass(*null_shader, 0, time);
    device->SetVertexShader(kGraphVertexFormat);

    const float width = gfx::GetScreenWidth();
    const float height = gfx::GetScreenHeight();
    const float* bins = nullptr;
    // Without a spectrum only the strip is skipped; the limit lines are still drawn.
    if (GetSpectrum(time, &bins)) {
        // Two pixels per bin: the upper half of the spectrum falls off the right edge, where
        // little of a demo's music lives.
        GraphVertex strip[kBeatSpectrumBins];
        for (int i = 0; i < kBeatSpectrumBins; ++i)
            strip[i] = Vertex(static_cast<float>(i) * width / 512.0f,
                              height - height * bins[i] * 0.5f, kWhite);
        // A strip of N points has N - 1 segments, and the call counts segments.
        device->DrawPrimitiveUP(gfx::PT_LINESTRIP, kBeatSpectrumBins - 1, strip,
                                sizeof(GraphVertex));
    }
    const uint32_t color = IsBeat(time) ? kGreen : kRed;
    float peak = 0.0f, amplitude = 0.0f;
    GetBeatParameters(&peak, &amplitude);
    const float x = peak * width;
    // Same vertical scale as the strip, so a bin can be compared with the limit by eye. On a
    // screen 768 high, amplitude 0.5 gives y = 768 - 768 * 0.5 * 0.5 = 576.
    const float y = height - height * amplitude * 0.5f;
    // A line list takes vertices in pairs: the first pair rises from the bottom edge to the corner
    // (x, y), the second runs from the left edge to that same corner.
    const GraphVertex limits[4] = {Vertex(x, height, color), Vertex(x, y, color),
                                   Vertex(0.0f, y, color), Vertex(x, y, color)};
    device->DrawPrimitiveUP(gfx::PT_LINELIST, 2, limits, sizeof(GraphVertex));
}

int SoundSyncerEffect::GetLoadOptions(const OptionPair** options) {
    *options = kLoadOptions;
    return static_cast<int>(std::size(kLoadOptions));
}

int SoundSyncerEffect::GetCommandOptions(const OptionPair** options) {
    *options = kCommandOptions;
    return static_cast<int>(std::size(kCommandOptions));
}

}  // namespace qvn

/*
 * Supplies the behaviour concrete effects inherit: many operations just report success, while
 * reloading, layer commands, naming and the pickers do real work here. Command splits its text
 * with NextWord and changes the layer only once the number has passed the range check. Both Choose
 * methods fetch a table through a virtual getter and hand it to RunPicker, which calls the one
 * picker shared by all effects.
 */
#include "runtime/effect.h"

#include <cstring>
#include <iterator>
#include <string>

#include "app/diagnostics.h"
#include "app/text.h"
#include "runtime/script_player.h"

namespace qvn {
namespace {

OptionPicker g_option_picker = nullptr;

const OptionPair kDefaultLoadOptions[] = {
    {"DEFAULT 1", "default load 1"},   {"DEFAULT 2", "default load 2"},
    {"DEFAULT 3", "default load 3"},   {"DEFAULT 4", "default load 4"},
    {"DEFAULT 5", "default load 5"},   {"DEFAULT 6", "default load 6"},
    {"DEFAULT 7", "default load 7"},   {"DEFAULT 8", "default load 8"},
    {"DEFAULT 9", "default load 9"},   {"DEFAULT 10", "default load 10"},
    {"DEFAULT 11", "default load 11"},
};

const OptionPair kDefaultCommandOptions[] = {
    {"DEFAULT 1", "default command 1"},   {"DEFAULT 2", "default command 2"},
    {"DEFAULT 3", "default command 3"},   {"DEFAULT 4", "default command 4"},
    {"DEFAULT 5", "default command 5"},   {"DEFAULT 6", "default command 6"},
    {"DEFAULT 7", "default command 7"},   {"DEFAULT 8", "default command 8"},
    {"DEFAULT 9", "default command 9"},   {"DEFAULT 10", "default command 10"},
    {"DEFAULT 11", "default command 11"},
};

// Splits off the next token delimited by spaces or tabs; null when none is left.
const char* NextWord(std::string& text, size_t& position) {
    // Skipping leading blanks first means a run of them never yields an empty word.
    position = text.find_first_not_of(" \t", position);
    if (position == std::string::npos) return nullptr;
    const size_t end = text.find_first_of(" \t", position);
    const size_t start = position;
    if (end == std::string::npos) {
        position = text.size();
    } else {
        // The terminator goes into the caller's string, so the returned pointer lasts only while
        // that string is unchanged. For "LAYER 5" the first call returns "LAYER" and leaves
        // position at 6; the second returns "5" and leaves it at 7, the size, so a third gives
        // null.
        text[end] = '\0';
        position = end + 1;
    }
    return text.c_str() + start;
}

// Every nonzero picker result becomes -1, so callers see just 0 or -1.
int RunPicker(PickerKind kind, const OptionPair* options, int count, char* buffer, int size) {
    if (!g_option_picker || !buffer || size <= 0) return -1;
    return g_option_picker(kind, options, count, buffer, size) == 0 ? 0 : -1;
}

}  // namespace

OptionPicker SetOptionPicker(OptionPicker picker) {
    OptionPicker previous = g_option_picker;
    g_option_picker = picker;
    return previous;
}

int Effect::Load(const char*, const char*) {
    return 0;
}
int Effect::Unload() {
    return 0;
}

int Effect::Reload(const char* parameters) {
    PrepareReload(parameters);
    // Its result is not checked: Load runs regardless, and the caller gets Load's result.
    Unload();
    // The name is copied first: Load stores it again into the same field.
    const std::string name = instance_name_;
    return Load(name.c_str(), parameters);
}

void Effect::PrepareReload(const char*) {}

int Effect::Start(float) {
    return 0;
}
int Effect::Stop() {
    return 0;
}
int Effect::Reset() {
    return 0;
}

// Only records the flag; it does not stop or unload the instance.
int Effect::SetDisabled(int disabled) {
    disabled_ = disabled;
    return 0;
}

bool Effect::NeedsPrecache() {
    return true;
}
void Effect::PrecacheCommand(const char*) {}
bool Effect::PlaysOnInFrameExport() {
    return true;
}
void Effect::PrepareAsASeek(float) {}
void Effect::PreFrame(float) {}
void Effect::PreDraw(float) {}
int Effect::Update(float) {
    // Nonzero means still running, so an effect without its own Update never finishes by itself.
    return 1;
}
void Effect::PostDraw(float) {}
void Effect::PostFrame(float) {}
void Effect::BeginLayer(int, float) {}
void Effect::EndLayer(int, float) {}

int Effect::Command(float, const char* command) {
    if (!command) return 0;
    // NextWord writes into its text, so it works on a copy and a derived class can still parse the
    // whole command.
    std::string text = command;
    size_t position = 0;
    const char* keyword = NextWord(text, position);
    if (!keyword || std::strcmp(keyword, "LAYER") != 0) return 0;
    const char* number = NextWord(text, position);
    bool has_digits = false;
    // A missing number also gives 0, so has_digits is what keeps a bare "LAYER" from selecting
    // layer 0. "LAYER 12" is accepted, "LAYER 16" is not.
    const int layer = number ? ParseDecimalInt(number, &has_digits) : 0;
    // Layers must stay within 0..15 everywhere: a missing or out-of-range number keeps the layer.
    if (!has_digits || layer < 0 || layer >= kLayerCount) {
        Trace("Effect::Command(): %s: layer \"%s\" ignored, keeping layer %i\n", instance_name_,
              number ? number : "", layer_);
        return 0;
    }
    layer_ = layer;
    return 0;
}

int Effect::ChooseCommand(char* buffer, int size) {
    const OptionPair* options = nullptr;
    // The call is virtual, so an effect that overrides the getter has its own table offered.
    const int count = GetCommandOptions(&options);
    return RunPicker(PickerKind::kCommand, options, count, buffer, size);
}

int Effect::ChooseLoadParameters(char* buffer, int size) {
    const OptionPair* options = nullptr;
    const int count = GetLoadOptions(&options);
    return RunPicker(PickerKind::kLoadParameters, options, count, buffer, size);
}

int Effect::GetLoadOptions(const OptionPair** options) {
    *options = kDefaultLoadOptions;
    // Counted from the array, so rows can be added without touching a number.
    return static_cast<int>(std::size(kDefaultLoadOptions));
}

int Effect::GetCommandOptions(const OptionPair** options) {
    *options = kDefaultCommandOptions;
    return static_cast<int>(std::size(kDefaultCommandOptions));
}

void Effect::SetInstanceName(const char* name) {
    if (!name) name = "";
    std::strncpy(instance_name_, name, sizeof instance_name_);
    // strncpy leaves no terminator when the name fills the array; a 200-character name is cut to
    // 127 here.
    instance_name_[kMaxInstanceName] = '\0';
    // Told last, so the owner finds the new name complete and terminated.
    if (owner_) owner_->InstanceNamesChanged();
}

}  // namespace qvn

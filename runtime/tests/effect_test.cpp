/*
 * Checks what the Effect base class does for a subclass that overrides little: the layer command,
 * the instance name, reloading and the option pickers; then the demo clock and the list of effect
 * factories. PlainEffect records the calls it receives in its own members, and the tests read them
 * back to see what the base class called and in what order. The option picker, the clock and the
 * factory list outlive a single test, so tests that change them put them back.
 */
#include "runtime/effect.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/demo_clock.h"
#include "runtime/effect_registry.h"
#include "tests/support/test_support.h"

namespace qvn {
namespace {

class PlainEffect : public Effect {
  public:
    static constexpr const char* kTypeName = "PLAIN";
    static constexpr const char* kTypeDescription = "A plain effect";
    const char* GetName() override { return kTypeName; }
    const char* GetDescription() override { return kTypeDescription; }

    // The effect stores its own name here, so a reload keeps the name only if it passes it in
    // again. Null parameters are recorded as an empty text because a std::string cannot be built
    // from null.
    int Load(const char* name, const char* parameters) override {
        SetInstanceName(name);
        loads.push_back(parameters ? parameters : "");
        return 0;
    }
    int Unload() override {
        ++unloads;
        events.push_back("unload");
        return 0;
    }
    std::vector<std::string> loads;
    int unloads = 0;
    // Holds the preparation and unload steps in call order. Loads go to their own list, so a
    // reload leaves exactly two entries here.
    std::vector<std::string> events;

  protected:
    void PrepareReload(const char* parameters) override {
        events.push_back(std::string("prepare ") + parameters);
    }
};

struct LayerCase {
    const char* command;
    int expected_layer;
};

TEST(EffectCommand, LayerCommandMovesOnlyWithinTheSixteenLayers) {
    // Every row starts in layer 5, so an expected 5 means the command was ignored. The word must
    // be upper case and stand alone, and the number must lie in 0 to 15. Reading stops at the
    // first character that is not a digit, so "4x" gives 4; 99999999999 does not fit a 32-bit int
    // and leaves the layer alone.
    const LayerCase cases[] = {
        {"LAYER 12", 12},
        {"LAYER\t7 trailing", 7},
        {"  LAYER   3", 3},
        {"LAYER 15", 15},
        {"layer 12", 5},
        {"LAYER", 5},
        {"LAYER abc", 5},
        {"LAYER 16", 5},
        {"LAYER -1", 5},
        {"LAYERS 2", 5},
        {"", 5},
        {"LAYER 4x", 4},
        {"LAYER +2", 2},
        {"LAYER 99999999999", 5},
    };
    for (const LayerCase& c : cases) {
        PlainEffect effect;
        effect.SetLayer(5);
        // Ignored commands return 0 as well, so only the layer tells whether a command took
        // effect.
        EXPECT_EQ(effect.Command(0.0f, c.command), 0) << c.command;
        EXPECT_EQ(effect.GetLayer(), c.expected_layer) << c.command;
    }
}

TEST(EffectCommand, CallerTextIsNotModified) {
    PlainEffect effect;
    // A writable array, so that a parser cutting the text in place would show in the comparison
    // below instead of writing into a literal.
    char text[] = "LAYER 2";
    effect.Command(0.0f, text);
    EXPECT_STREQ(text, "LAYER 2");
    EXPECT_EQ(effect.Command(0.0f, nullptr), 0);
}

TEST(EffectBase, InstanceNameKeepsItsFirst127Characters) {
    PlainEffect effect;
    const std::string long_name(200, 'N');
    effect.SetInstanceName(long_name.c_str());
    EXPECT_EQ(std::string(effect.GetInstanceName()), long_name.substr(0, 127));
    // A null name clears the old one, and the getter then returns an empty text, not null.
    effect.SetInstanceName(nullptr);
    EXPECT_STREQ(effect.GetInstanceName(), "");
}

TEST(EffectBase, ReloadUnloadsThenLoadsUnderTheSameName) {
    PlainEffect effect;
    effect.Load("TUNE", "MP3 A.MP3");
    // Reload is given parameters alone; the name check below shows that it hands the current name
    // back to Load.
    EXPECT_EQ(effect.Reload("MP3 B.MP3"), 0);
    EXPECT_EQ(effect.unloads, 1);
    EXPECT_EQ(effect.loads, (std::vector<std::string>{"MP3 A.MP3", "MP3 B.MP3"}));
    EXPECT_STREQ(effect.GetInstanceName(), "TUNE");
}

TEST(EffectBase, ReloadLetsTheEffectPrepareWithTheNewParametersBeforeItUnloads) {
    PlainEffect effect;
    effect.Load("SCENE", "a.txt");
    effect.Reload("b.txt");
    EXPECT_EQ(effect.events, (std::vector<std::string>{"prepare b.txt", "unload"}));
}

TEST(EffectBase, DefaultsOfANewInstance) {
    PlainEffect effect;
    EXPECT_EQ(effect.GetLayer(), 0);
    EXPECT_EQ(effect.IsDisabled(), 0);
    EXPECT_EQ(effect.GetOwner(), nullptr);
    EXPECT_TRUE(effect.NeedsPrecache());
    EXPECT_EQ(effect.Update(1.0f), 1);
    // The value is kept as a number, not reduced to 0 or 1.
    effect.SetDisabled(3);
    EXPECT_EQ(effect.IsDisabled(), 3);
}

TEST(EffectOptions, DefaultTablesOfferElevenRows) {
    PlainEffect effect;
    const OptionPair* load = nullptr;
    const OptionPair* command = nullptr;
    // These must stop the test on failure, since the loop below indexes eleven rows of both
    // tables.
    ASSERT_EQ(effect.GetLoadOptions(&load), 11);
    ASSERT_EQ(effect.GetCommandOptions(&command), 11);
    for (int row = 1; row <= 11; ++row) {
        const std::string n = std::to_string(row);
        EXPECT_EQ(load[row - 1].text, "DEFAULT " + n);
        EXPECT_EQ(load[row - 1].description, "default load " + n);
        EXPECT_EQ(command[row - 1].text, "DEFAULT " + n);
        EXPECT_EQ(command[row - 1].description, "default command " + n);
    }
}

// A picker that answers with the row it is told to choose, or cancels with -1.
int g_chosen_row = -1;
// Starts as kCommand, so finding kLoadParameters after the first hooked call proves that the hook
// ran and was told the right kind.
PickerKind g_seen_kind = PickerKind::kCommand;
// Cancelling, or a row outside the table, returns before the buffer is written, so the caller's
// text survives. A long option is cut to the buffer's size.
int ChooseRow(PickerKind kind, const OptionPair* options, int count, char* buffer, int size) {
    g_seen_kind = kind;
    if (g_chosen_row < 0 || g_chosen_row >= count) return -1;
    std::snprintf(buffer, static_cast<size_t>(size), "%s", options[g_chosen_row].text);
    return 0;
}

TEST(EffectOptions, PickersGoThroughTheInstalledHook) {
    PlainEffect effect;
    char buffer[1024] = "CURRENT";
    // No user interface: the picker counts as cancelled and the buffer is left alone.
    EXPECT_EQ(effect.ChooseCommand(buffer, sizeof buffer), -1);
    EXPECT_STREQ(buffer, "CURRENT");

    const OptionPicker previous = SetOptionPicker(ChooseRow);
    g_chosen_row = -1;
    EXPECT_EQ(effect.ChooseLoadParameters(buffer, sizeof buffer), -1);
    EXPECT_STREQ(buffer, "CURRENT");
    EXPECT_EQ(g_seen_kind, PickerKind::kLoadParameters);

    // Rows count from 0 here while the default texts count from 1, so row 2 yields "DEFAULT 3".
    g_chosen_row = 2;
    EXPECT_EQ(effect.ChooseCommand(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "DEFAULT 3");
    EXPECT_EQ(g_seen_kind, PickerKind::kCommand);
    SetOptionPicker(previous);
}

TEST(DemoClock, SetReturnsTheValueAndGetReadsIt) {
    EXPECT_FLOAT_EQ(SetDemoTime(12.5f), 12.5f);
    EXPECT_FLOAT_EQ(GetDemoTime(), 12.5f);
    // The clock is shared by the whole process; later tests should find it at zero.
    SetDemoTime(0.0f);
}

// GetDescription is inherited and still returns the plain text, so "Another effect" in the
// registry test must come from the factory reading this class's own constant.
class OtherEffect : public PlainEffect {
  public:
    static constexpr const char* kTypeName = "OTHER";
    static constexpr const char* kTypeDescription = "Another effect";
    const char* GetName() override { return kTypeName; }
};

class EffectRegistryTest : public ::testing::Test {
  protected:
    void SetUp() override { ResetEffectRegistry(); }
    // The registry points at the factories held by this fixture, so it has to be emptied before
    // they are destroyed.
    void TearDown() override { ResetEffectRegistry(); }
    EffectFactoryOf<PlainEffect> plain_;
    EffectFactoryOf<OtherEffect> other_;
};

TEST_F(EffectRegistryTest, RegistrationPushesOnTheHeadAndLookupIsCaseSensitive) {
    RegisterEffectFactory(&plain_);
    RegisterEffectFactory(&other_);
    RegisterEffectFactory(&plain_);  // again: no cycle, no move
    // The newest factory comes first, giving other, plain, end of list. Had the repeated
    // registration linked plain again, it would be at the head or the list would loop.
    ASSERT_EQ(FirstEffectFactory(), &other_);
    EXPECT_EQ(FirstEffectFactory()->Next(), &plain_);
    EXPECT_EQ(plain_.Next(), nullptr);

    EXPECT_EQ(FindFactory("PLAIN"), &plain_);
    EXPECT_EQ(FindFactory("plain"), nullptr);
    EXPECT_EQ(FindFactory("PLAIN "), nullptr);
    EXPECT_EQ(FindFactory(nullptr), nullptr);

    // The caller owns the created effect and deletes it below.
    Effect* effect = FindFactory("OTHER")->Create();
    ASSERT_NE(effect, nullptr);
    EXPECT_STREQ(effect->GetName(), "OTHER");
    EXPECT_STREQ(other_.GetDescription(), "Another effect");
    delete effect;
}

TEST_F(EffectRegistryTest, EnumerationIsTraced) {
    RegisterEffectFactory(&plain_);
    RegisterEffectFactory(&other_);
    testing::CapturedMessages messages;
    TraceEffectFactories();
    // The trace follows the list from its head, so OTHER, registered last, is printed first.
    EXPECT_EQ(messages.Traces(),
              (std::vector<std::string>{"Enumerating available effects...\n", "OTHER\n", "PLAIN\n",
                                        "Enumerating ended...\n"}));
}

}  // namespace
}  // namespace qvn

// Saving and re-opening a project from the main window: the script plays the same and the
// settings file brings back the BPM guide and the sound switches.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "runtime/script.h"
#include "studio/control_panel.h"
#include "studio/gui_events.h"
#include "studio/main_window.h"
#include "studio/tests/studio_fixture.h"
#include "tests/support/test_support.h"

namespace qvn::studio::testing {
namespace {

std::string Merged(MainWindow& window) {
    CommandList merged;
    window.Document().Merge(merged, true);
    std::string text;
    for (const ScriptCommand* c = merged.Head(); c; c = c->next) text += c->FormatLine();
    return text;
}

class ProjectFilesWindowTest : public StudioTest {};

TEST_F(ProjectFilesWindowTest, SavedSampleReopensWithTheSameScriptAndSettings) {
    const std::string original = CopyOfSampleDemo();
    MainWindow& window = OpenWindow();
    ASSERT_EQ(window.LoadProjectFile(original), 0) << messages_.LastError();
    const std::string before = Merged(window);
    const int end_tick = window.EndTick();

    const ToggleEvent guide{{&kBpmGuideToggled}, 1};
    SendEvent(guide);
    window.Timeline().SetGuideSettings(50, 140);
    const SoundFlagsEvent sound{{&kSoundFlagsChanged}, 0, 1};
    SendEvent(sound);

    const std::string saved = (std::filesystem::path(original).parent_path() / "Saved.txt").string();
    dialogs_.save_paths = {saved};
    ASSERT_EQ(window.SaveProject(), 0) << messages_.LastError();
    const std::string config = ::qvn::testing::ReadBytes(saved + ".cfg");
    EXPECT_NE(config.find("\t\t<ON>\n"), std::string::npos) << config;
    EXPECT_NE(config.find("\t\t\t140\n"), std::string::npos) << config;
    EXPECT_NE(config.find("\t<NOMUSICONSTOP>\n"), std::string::npos) << config;
    EXPECT_EQ(config.find("<NOMUSIC>"), std::string::npos) << config;

    // Switched off in between, so that only the settings file can switch them on again.
    const ToggleEvent guide_off{{&kBpmGuideToggled}, 0};
    SendEvent(guide_off);
    window.Panel().SetCheck(kCheckBpmGuide, false);
    window.Panel().SetCheck(kCheckNoSoundOnStop, false);
    const SoundFlagsEvent quiet_off{{&kSoundFlagsChanged}, 0, 0};
    SendEvent(quiet_off);

    messages_.Clear();
    ASSERT_EQ(window.LoadProjectFile(saved), 0) << messages_.LastError();
    EXPECT_EQ(Merged(window), before);
    EXPECT_EQ(window.EndTick(), end_tick);
    EXPECT_TRUE(window.Panel().IsChecked(kCheckBpmGuide));
    EXPECT_TRUE(window.Panel().IsChecked(kCheckNoSoundOnStop));
    EXPECT_FALSE(window.Panel().IsChecked(kCheckNoSound));
    EXPECT_TRUE(window.NoSoundOnStop());
    EXPECT_EQ(window.Timeline().View().bpm, 140);
    EXPECT_EQ(window.Timeline().View().guide_on, 1);

    // Saved again unchanged, the script is the same bytes.
    const std::string first = ::qvn::testing::ReadBytes(saved);
    dialogs_.save_paths = {saved};
    ASSERT_EQ(window.SaveProject(), 0);
    EXPECT_EQ(::qvn::testing::ReadBytes(saved), first);
}

}  // namespace
}  // namespace qvn::studio::testing

// The document the studio starts with: the loaded commands, played and saved as they are.
#include "studio/project_document.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/script.h"
#include "runtime/script_player.h"
#include "tests/support/test_support.h"

namespace qvn::studio {
namespace {

// Loads this script into a player, imports its commands into a document, and checks that merging
// or writing them gives the same commands back. Import has to come first. Merge then yields
// nothing until MarkLoaded is called, unless its second argument is true, and returns the last
// SYNCTIME in hundredths of a second.
const char* const kScript =
    "FXINSTANCE LOGO IMAGE pic.tga\n"
    "FXLAYER LOGO 3\n"
    "SYNCTIME 0.0\n"
    "FXSTART LOGO\n"
    "SYNCTIME 2.5\n"
    "FXCOMMAND LOGO FADE 1.5\n"
    "SYNCTIME 12.34\n"
    "FXSTOP LOGO\n";

// Turns a list into text, so that two lists compare as strings. Layer lines are put together here,
// so FormatLine is not exercised for them.
std::string Lines(const CommandList& list) {
    std::string text;
    for (const ScriptCommand* c = list.Head(); c; c = c->next)
        text += c->GetKind() == CommandKind::kLayer
                    ? std::string("FXLAYER ") + c->GetTarget() + " " + c->GetText() + "\n"
                    : c->FormatLine();
    return text;
}

class ProjectDocumentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string text = kScript;
        ASSERT_EQ(player_.LoadScript(text.data(), false), 0);
    }

    // The order of these members matters: cwd_ is built from dir_'s path, and is destroyed before
    // it.
    testing::TempDir dir_;
    testing::ScopedWorkingDirectory cwd_{dir_.Path()};
    ScriptPlayer player_;
    std::unique_ptr<ProjectDocument> document_ = MakeScriptDocument();
};

TEST_F(ProjectDocumentTest, PlaysTheLoadedCommandsOnceMarkedLoaded) {
    ASSERT_EQ(document_->Import(player_), 0);
    CommandList merged;
    EXPECT_EQ(document_->Merge(merged, false), 0);
    EXPECT_EQ(merged.Count(), 0) << "nothing plays before the load has completed";
    // The last SYNCTIME, 12.34 s, gives 1234.
    EXPECT_EQ(document_->Merge(merged, true), 1234);
    merged.Clear();

    document_->MarkLoaded();
    EXPECT_EQ(document_->Merge(merged, false), 1234);
    CommandList original;
    ASSERT_EQ(ParseScript(std::string(kScript), original), 0);
    EXPECT_EQ(Lines(merged), Lines(original));

    // The copies are the document's own: unloading the player leaves them intact.
    player_.UnloadScript();
    merged.Clear();
    EXPECT_EQ(document_->Merge(merged, false), 1234);
    EXPECT_EQ(Lines(merged), Lines(original));

    document_->Clear();
    EXPECT_TRUE(document_->Empty());
    merged.Clear();
    EXPECT_EQ(document_->Merge(merged, true), 0);
    EXPECT_EQ(merged.Count(), 0);
}

TEST_F(ProjectDocumentTest, SavedScriptReadsBackTheSameAndFailuresKeepTheOldFile) {
    // MarkLoaded is not called in this test: Write puts out the imported commands without it.
    ASSERT_EQ(document_->Import(player_), 0);
    const std::string path = dir_ / "saved.txt";
    ASSERT_EQ(document_->Write(path), 0);
    CommandList reread;
    ASSERT_EQ(ParseScript(testing::ReadBytes(path), reread), 0);
    CommandList original;
    ASSERT_EQ(ParseScript(std::string(kScript), original), 0);
    EXPECT_EQ(Lines(reread), Lines(original));

    EXPECT_EQ(document_->Write(dir_ / "missing/dir/saved.txt"), -1);
    // A directory in the way of the new file: the write fails and nothing is replaced.
    const std::string blocked = dir_.Write("blocked/keep.txt", "old");
    EXPECT_EQ(document_->Write(dir_ / "blocked"), -1);
    EXPECT_EQ(testing::ReadBytes(blocked), "old");
}

}  // namespace
}  // namespace qvn::studio

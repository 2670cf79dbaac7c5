// The script player against a recording effect: barriers, seeking, looping, the passes' order.
#include "runtime/script_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/demo_clock.h"
#include "runtime/effect.h"
#include "runtime/effect_registry.h"
#include "runtime/post_filter.h"
#include "shaders/shader_manager.h"
#include "tests/support/test_support.h"

namespace qvn {
namespace {

// Both recorder classes append here, so the order of entries is the order of calls across all
// effects. Load clears it once the script is set up, and Take empties it.
std::vector<std::string> g_log;

// Logs "NAME:Operation(time)@clock" for every call; Update returns 0 when told to finish.
class Recorder : public Effect {
  public:
    static constexpr const char* kTypeName = "RECORDER";
    static constexpr const char* kTypeDescription = "Records its calls";
    const char* GetName() override { return kTypeName; }
    const char* GetDescription() override { return kTypeDescription; }

    // The parameter text picks the behaviour: "FAIL" makes the load fail, "ONCE" sets the
    // countdown to 1, and anything else, the empty text included, leaves it at -1. The text goes
    // straight into a std::string, so it must not be null.
    int Load(const char* name, const char* parameters) override {
        SetInstanceName(name);
        if (std::string(parameters) == "FAIL") return -1;
        finish_after_ = std::string(parameters) == "ONCE" ? 1 : -1;
        return 0;
    }
    int Start(float t) override { return Log("Start", t), 0; }
    // Stop gets no time, so -1 fills the slot and the entry reads "A:Stop(-1)@0".
    int Stop() override { return Log("Stop", -1), 0; }
    void PreFrame(float t) override { Log("PreFrame", t); }
    void PreDraw(float t) override { Log("PreDraw", t); }
    int Update(float t) override {
        Log("Update", t);
        // A negative count short-circuits and is never decremented, so such a recorder runs on.
        // With "ONCE" the count goes from 1 to 0 on the first Update, which is not above 0, and
        // the call returns 0.
        return finish_after_ < 0 || --finish_after_ > 0 ? 1 : 0;
    }
    void PostDraw(float t) override { Log("PostDraw", t); }
    void PostFrame(float t) override { Log("PostFrame", t); }
    // "BAD" is still logged before it fails. Other texts go on to Effect::Command, which is what
    // makes "LAYER 4" really change the layer in the seeking test. A wrong shader manager becomes
    // a log entry rather than a failure here, so a test must look for it.
    int Command(float t, const char* text) override {
        Log(std::string("Command ") + text, t);
        // Commands may name the script's shaders: its manager is the current one meanwhile.
        if (!GetOwner() || shaders::CurrentShaderManager() != &GetOwner()->Shaders())
            g_log.push_back("command ran without the script's shaders");
        return std::string(text) == "BAD" ? -1 : Effect::Command(t, text);
    }

  private:
    // The clock is read at the moment of the call, so an entry shows separately which time was
    // passed and what the clock said: "M:Start(10)@12". %g drops trailing zeros, so 1.0f logs as
    // "1" and 1.5f as "1.5".
    void Log(const std::string& what, float t) {
        char text[160];
        std::snprintf(text, sizeof text, "%s:%s(%g)@%g", GetInstanceName(), what.c_str(), t,
                      GetDemoTime());
        g_log.push_back(text);
    }
    // Updates left until one returns 0; negative means no limit.
    int finish_after_ = -1;
};

// A recorder that is also the post filter, as FILTER instances are.
class PostRecorder : public PostFilter {
  public:
    static constexpr const char* kTypeName = "POSTRECORDER";
    static constexpr const char* kTypeDescription = "Records its calls as the post filter";
    // Creating an instance makes it the current post filter. The destructor clears that pointer
    // only if it still names this object, so a filter set later is not dropped by an older one
    // going away.
    PostRecorder() { SetPostFilter(this); }
    ~PostRecorder() override {
        if (GetPostFilter() == this) SetPostFilter(nullptr);
    }
    const char* GetName() override { return kTypeName; }
    const char* GetDescription() override { return kTypeDescription; }
    uint32_t ClearColor() override { return 0; }
    bool KeepsTarget() override { return false; }
    // Every call logged by this class starts with "post:" and carries no times, since its test
    // only asks whether the player made such a call at all.
    void PreDraw(float) override { g_log.push_back("post:PreDraw"); }
    int Update(float) override { return g_log.push_back("post:Update"), 1; }
    void PostDraw(float) override { g_log.push_back("post:PostDraw"); }
    void BeginLayer(int, float) override { g_log.push_back("post:BeginLayer"); }
    void EndLayer(int, float) override { g_log.push_back("post:EndLayer"); }
};

// Runs scripts through a real ScriptPlayer with two factories registered by address. The player is
// declared last and so is destroyed first, while the factories and the directory still exist. The
// usual course is Load, then Frame for each moment, then Take to compare the calls made since the
// last Take.
class ScriptPlayerTest : public ::testing::Test {
  protected:
    // Registry, log and clock are shared by all tests in the process, so each is put back to a
    // known state here; an earlier test may have left the clock at 12, for instance.
    void SetUp() override {
        ResetEffectRegistry();
        RegisterEffectFactory(&factory_);
        RegisterEffectFactory(&post_factory_);
        g_log.clear();
        SetDemoTime(0.0f);
        cwd_ = std::make_unique<testing::ScopedWorkingDirectory>(dir_.Path());
    }
    void TearDown() override {
        // The script goes first, while the registry still holds the factories its instances came
        // from.
        player_.UnloadScript();
        cwd_.reset();
        ResetEffectRegistry();
    }
    // LoadScript wants writable characters, hence the local copy of the script. Clearing the log
    // last keeps set-up calls out of what a test compares. The ASSERTs only leave this helper, not
    // the calling test, which goes on after a failed load.
    void Load(const std::string& script, bool looping = false) {
        std::string text = script;
        ASSERT_EQ(player_.LoadScript(text.data(), looping), 0);
        ASSERT_EQ(player_.Instantiate(nullptr), 0);
        player_.Reset();
        g_log.clear();
    }
    // One frame the way the host runs it: clock, commands, all layers.
    int Frame(float time) {
        // The clock has to be set first, because ExecuteCommands measures the SYNCTIME barriers
        // against it. Layers are drawn only on 1; a script that has ended (0) or met a bad command
        // (-1) draws nothing in that frame.
        SetDemoTime(time);
        const int result = player_.ExecuteCommands();
        if (result == 1) player_.DrawLayers(0, kLayerCount);
        return result;
    }
    std::vector<std::string> Take() {
        std::vector<std::string> taken;
        // The swap leaves g_log empty, so the next Take returns only newer calls.
        taken.swap(g_log);
        return taken;
    }

    EffectFactoryOf<Recorder> factory_;
    EffectFactoryOf<PostRecorder> post_factory_;
    testing::TempDir dir_;
    std::unique_ptr<testing::ScopedWorkingDirectory> cwd_;
    ScriptPlayer player_;
};

TEST_F(ScriptPlayerTest, CommandsRunWithTheScriptsShaders) {
    Load("FXINSTANCE A RECORDER\nFXSTART A\nFXCOMMAND A GLOW\nSYNCTIME 5\n");
    EXPECT_EQ(Frame(0.0f), 1);
    const std::vector<std::string> log = Take();
    // Finding the command proves that it ran at all; without this, the search below would also
    // succeed on an empty log.
    EXPECT_NE(std::find(log.begin(), log.end(), "A:Command GLOW(0)@0"), log.end());
    EXPECT_EQ(std::find(log.begin(), log.end(), "command ran without the script's shaders"),
              log.end());
}

// The host drives the post filter; a script that starts it too must not drive it again.
TEST_F(ScriptPlayerTest, AStartedPostFilterIsLeftToTheHost) {
    Load(
        "FXINSTANCE POST POSTRECORDER\nFXINSTANCE A RECORDER\nFXSTART POST\nFXSTART A\n"
        "SYNCTIME 5\n");
    EXPECT_EQ(Frame(1.0f), 1);
    const std::vector<std::string> log = Take();
    // A's Update shows that the layers were drawn, so the missing "post:" entries mean something.
    // rfind with position 0 is a prefix test: it gives npos unless the entry begins with "post:".
    EXPECT_NE(std::find(log.begin(), log.end(), "A:Update(1)@1"), log.end());
    for (const std::string& entry : log) EXPECT_EQ(entry.rfind("post:", 0), std::string::npos);
}

TEST_F(ScriptPlayerTest, SyncTimeIsABarrierAndTheLastCommandEndsTheDemo) {
    Load("FXINSTANCE A RECORDER\nFXSTART A\nSYNCTIME 5\n");
    EXPECT_EQ(Frame(0.0f), 1);
    // The comparison is exact, so it also shows that neither ExecuteCommands nor DrawLayers calls
    // PreFrame or PostFrame.
    EXPECT_EQ(Take(), (std::vector<std::string>{"A:Start(0)@0", "A:PreDraw(0)@0", "A:Update(0)@0",
                                                "A:PostDraw(0)@0"}));
    // 4.9 is still short of the barrier at 5, so the script waits and A is drawn. At 5.0 the
    // barrier opens with no command behind it, which counts as the end.
    EXPECT_EQ(Frame(4.9f), 1);
    EXPECT_EQ(Frame(5.0f), 0);  // the cursor passed the end: finished, nothing drawn
    EXPECT_EQ(Frame(6.0f), 0);
}

TEST_F(ScriptPlayerTest, LoopingWrapsThePlayTimeAndNeverRestartsPastTheLastSync) {
    Load("FXINSTANCE A RECORDER\nFXSTART A\nSYNCTIME 5\n", true);
    // The loop length comes from the SYNCTIME, here 5, so a clock of 7 gives a play time of 7 - 5
    // = 2. The log below has no second Start: A keeps running through the wrap.
    EXPECT_EQ(player_.LoopLength(), 5.0f);
    EXPECT_EQ(Frame(0.0f), 1);
    Take();
    EXPECT_EQ(Frame(7.0f), 1);  // play time 2, still waiting at SYNCTIME 5
    EXPECT_EQ(Take(),
              (std::vector<std::string>{"A:PreDraw(2)@2", "A:Update(2)@2", "A:PostDraw(2)@2"}));

    // No SYNCTIME at all: a loop length of 0, and the play time is the clock.
    Load("FXINSTANCE A RECORDER\nFXSTART A\nFXCOMMAND A LAYER 2\n", true);
    EXPECT_EQ(player_.LoopLength(), 0.0f);
    SetDemoTime(3.5f);
    EXPECT_EQ(player_.PlayTime(), 3.5f);
}

TEST_F(ScriptPlayerTest, StartsInOneFrameDrawInScriptOrder) {
    Load(
        "FXINSTANCE A RECORDER\nFXINSTANCE B RECORDER\nFXINSTANCE C RECORDER\nFXLAYER C 1\n"
        "SYNCTIME 1\nFXSTART B\nFXSTART A\nFXSTART C\nSYNCTIME 9\n");
    // Only FXLAYER C 1 lies before the first barrier, so nothing runs yet and the log stays empty.
    Frame(0.0f);
    EXPECT_TRUE(Take().empty());
    // Start is passed the frame's time, 1.5, while the clock is set back to the sync point, 1, for
    // the call; by the draw calls it reads 1.5 again. Each pass goes through every running effect
    // before the next pass begins, so all PreDraw calls come before the first Update.
    Frame(1.5f);
    // Started with the sync time while the clock reads it; drawn layer by layer, start order
    // within.
    EXPECT_EQ(Take(), (std::vector<std::string>{
                          "B:Start(1.5)@1", "A:Start(1.5)@1", "C:Start(1.5)@1",
                          "B:PreDraw(1.5)@1.5", "A:PreDraw(1.5)@1.5", "C:PreDraw(1.5)@1.5",
                          "B:Update(1.5)@1.5", "A:Update(1.5)@1.5", "C:Update(1.5)@1.5",
                          "B:PostDraw(1.5)@1.5", "A:PostDraw(1.5)@1.5", "C:PostDraw(1.5)@1.5"}));
}

TEST_F(ScriptPlayerTest, SeekingStartsWithTheLastSyncPointWhileTheClockReadsTheTarget) {
    Load("FXINSTANCE M RECORDER\nSYNCTIME 10\nFXSTART M\nFXCOMMAND M LAYER 4\nSYNCTIME 20\n");
    player_.Reset();
    // Seeking turns the two times of Start round: it is passed the sync point, 10, while the clock
    // stays at the target, 12. The command after it gets 10 for both. ExecuteCommands is called
    // directly, without Frame, so no draw calls mix into the log.
    player_.seeking = true;
    SetDemoTime(12.0f);
    EXPECT_EQ(player_.ExecuteCommands(), 1);
    player_.seeking = false;
    const std::vector<std::string> log = Take();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "M:Start(10)@12");
    EXPECT_EQ(log[1], "M:Command LAYER 4(10)@10");
    EXPECT_EQ(player_.FindInstance("M")->GetLayer(), 4);
    // The target 12 lies between the barriers at 10 and 20, so 10 is the last one passed.
    EXPECT_EQ(player_.last_sync_point, 10.0f);
}

TEST_F(ScriptPlayerTest, AnUpdateReturningZeroStopsOnlyThatInstance) {
    Load(
        "FXINSTANCE A RECORDER ONCE\nFXINSTANCE B RECORDER\nFXLAYER A 3\nFXLAYER B 5\nFXSTART "
        "A\nFXSTART B\nSYNCTIME 9\n");
    Frame(0.0f);
    const std::vector<std::string> log = Take();
    // A sits in layer 3 and B in layer 5, so A is updated first. Its 0 brings Stop at once, before
    // B's Update, and A gets no PostDraw, while B finishes its passes as usual.
    const std::vector<std::string> expected = {"A:Start(0)@0",   "B:Start(0)@0",   "A:PreDraw(0)@0",
                                               "B:PreDraw(0)@0", "A:Update(0)@0",  "A:Stop(-1)@0",
                                               "B:Update(0)@0",  "B:PostDraw(0)@0"};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(player_.Running().size(), 1u);
}

TEST_F(ScriptPlayerTest, CommandsForMissingOrFilterInstancesAreSkipped) {
    testing::CapturedMessages messages;
    Load(
        "FXINSTANCE A RECORDER\nFXSTART FILTER\nFXSTART NOBODY\nFXSTOP NOBODY\nFXLAYER NOBODY "
        "3\nFXLAYER A 99\n"
        "FXCOMMAND NOBODY HELLO\nFXCOMMAND A BAD\nFXSTART A\nSYNCTIME 1\n");
    EXPECT_EQ(Frame(0.0f), 1);
    // FXSTART A stands after all the skipped and failing lines, so one running instance shows that
    // none of them ended the script.
    EXPECT_EQ(player_.Running().size(), 1u);
    EXPECT_EQ(player_.FindInstance("A")->GetLayer(), 0);  // 99 is no layer
    // The exact list shows that names without an instance raise no error; only the -1 that
    // Recorder returns for "BAD" does.
    EXPECT_EQ(messages.Errors(), std::vector<std::string>{"A : Error sending command to"});
    bool filter_traced = false;
    for (const std::string& t : messages.Traces())
        filter_traced |= t == "ERROR: Ignoring FXSTART FXFILTER\n";
    EXPECT_TRUE(filter_traced);
}

TEST_F(ScriptPlayerTest, AnUnknownCommandKindIsReportedOnce) {
    Load("FXINSTANCE A RECORDER\nSYNCTIME 0\n");
    // Parsed kinds run from 1 to 5 and then 7 in the parser's tests, so a record of kind 6 has to
    // be built by hand. Appended records are left to the player; the test does not delete them.
    auto* bad = new ScriptCommand();
    bad->SetKind(static_cast<CommandKind>(6));
    player_.AppendCommand(bad);
    auto* start = new ScriptCommand();
    start->SetKind(CommandKind::kStart);
    start->SetTarget("A");
    player_.AppendCommand(start);
    player_.Reset();
    // SYNCTIME 0 is already due at time 0, so the first frame reaches the bad record and returns
    // -1. The cursor has moved past it by then, or the second frame would report it again instead
    // of starting A.
    EXPECT_EQ(Frame(0.0f), -1);
    EXPECT_EQ(Frame(0.0f), 0);  // went on past it: A started, the script ended
    EXPECT_EQ(Take().front(), "A:Start(0)@0");
}

TEST_F(ScriptPlayerTest, InstantiationFailuresAndProgress) {
    struct Case {
        const char* script;
        const char* error;
    };
    const Case cases[] = {
        {"FXINSTANCE A NOSUCHTYPE\n", "Failed to instantiate effect A"},
        {"FXINSTANCE A RECORDER FAIL\n", "Failed to instantiate effect A"},
        {"FXINSTANCE A\n", ""},  // no type: the pass fails silently
    };
    for (const Case& c : cases) {
        // A fresh capture for each case keeps the previous message from passing as this one's; the
        // last case expects none.
        testing::CapturedMessages messages;
        std::string text = c.script;
        ASSERT_EQ(player_.LoadScript(text.data(), false), 0);
        EXPECT_EQ(player_.Instantiate(nullptr), -1) << c.script;
        EXPECT_EQ(messages.LastError(), c.error) << c.script;
    }
    // The callback captures nothing, and a lambda can use a static local without a capture. Being
    // static, the vector outlives one run of the test, so it is cleared before use.
    static std::vector<std::pair<int, int>> progress;
    progress.clear();
    std::string text = "FXINSTANCE A RECORDER\nFXSTART A\nFXINSTANCE B RECORDER X Y\n";
    ASSERT_EQ(player_.LoadScript(text.data(), false), 0);
    ASSERT_EQ(player_.Instantiate([](int n, int total) { progress.emplace_back(n, total); }), 0);
    // The total counts only FXINSTANCE lines: the script has three lines but reports 1 of 2 and 2
    // of 2, each after the count has gone up.
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{1, 2}, {2, 2}}));
    EXPECT_EQ(player_.Instances().front(), player_.FindInstance("B"));  // new entries at the head
    EXPECT_EQ(player_.FindInstance("B")->GetOwner(), &player_);
}

TEST_F(ScriptPlayerTest, EditingInstancesAndTheRunningIterator) {
    Load("FXINSTANCE A RECORDER\nFXSTART A\nSYNCTIME 3\n");
    auto* added = new Recorder();
    added->Load("ADDED", "");
    // Once added, the recorder belongs to the player, so the test never deletes it.
    ASSERT_EQ(player_.AddInstance(added), 0);
    EXPECT_EQ(added->GetOwner(), &player_);
    Frame(0.0f);
    // ADDED is an instance but was never started, so the iteration yields A alone and then null.
    EXPECT_EQ(player_.FirstRunning(), player_.FindInstance("A"));
    EXPECT_EQ(player_.NextRunning(), nullptr);
    // Removing a running instance also takes it off the running list. The stranger below lives on
    // the stack and was never added, so the call must refuse it and leave it alone.
    EXPECT_EQ(player_.RemoveInstance(player_.FindInstance("A")), 0);
    EXPECT_TRUE(player_.Running().empty());
    Recorder stranger;
    EXPECT_EQ(player_.RemoveInstance(&stranger), -1);
}

// Lookups by name follow every change of the instances: the newest of a name wins, removing it
// uncovers the older one, and a reload under another name moves it.
TEST_F(ScriptPlayerTest, InstancesAreFoundByTheirNameAsItNowIs) {
    Load("FXINSTANCE A RECORDER\nFXINSTANCE B RECORDER\nSYNCTIME 3\n");
    Effect* first_a = player_.FindInstance("A");
    ASSERT_NE(first_a, nullptr);
    auto* second_a = new Recorder();
    second_a->Load("A", "");
    ASSERT_EQ(player_.AddInstance(second_a), 0);
    EXPECT_EQ(player_.FindInstance("A"), second_a);
    EXPECT_EQ(player_.RemoveInstance(second_a), 0);
    EXPECT_EQ(player_.FindInstance("A"), first_a);

    Effect* b = player_.FindInstance("B");
    ASSERT_NE(b, nullptr);
    // Recorder::Load sets the instance name anew, so this renames an effect the player already
    // holds; the old name must stop matching as well as the new one start.
    ASSERT_EQ(b->Load("C", ""), 0);
    EXPECT_EQ(player_.FindInstance("B"), nullptr);
    EXPECT_EQ(player_.FindInstance("C"), b);
    EXPECT_EQ(player_.FindInstance("a"), nullptr) << "names are matched exactly";
    EXPECT_EQ(player_.FindInstance(nullptr), nullptr);
}

TEST_F(ScriptPlayerTest, ParseErrorsAreReportedAndFailTheLoad) {
    testing::CapturedMessages messages;
    std::string text = "FXSTART A\nWOBBLE\n";
    EXPECT_EQ(player_.LoadScript(text.data(), false), -1);
    // The first message comes from the parser and names the word; ParseScript alone reports just
    // that one. The second is added by LoadScript.
    EXPECT_EQ(messages.Errors(), (std::vector<std::string>{"WOBBLE : Unexpected script command",
                                                           "Error parsing script. Quitting\n"}));
}

}  // namespace
}  // namespace qvn

/*
 * Checks how script text becomes a list of command records and how records become text again.
 * ParseScript fills a CommandList that the tests walk from Head() through next, and FormatLine or
 * WriteLine turns a record back into a line. ParseScriptKeepingNotes fills the same list but also
 * keeps comments and typed spelling, which FormatNotedLine writes out. Two helpers flatten a
 * parsed list into strings, so that a case is a script beside its expected rows. A
 * CapturedMessages object has to exist before the parse whose messages it collects. The last tests
 * leave parsing aside and stress the ownership, pooling and freeing of the records themselves.
 */
#include "runtime/script.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace qvn {
namespace {

// One parsed record as "KIND|target|text|time", with "~" for a null string.
std::string Describe(const ScriptCommand& c) {
    // Null and empty have to stay apart: "FXSTOP cam" has a null text and gives "2|CAM|~|", while
    // a command whose rest is only a comment has an empty one and gives "4|CAM||".
    auto field = [](const char* s) { return s ? std::string(s) : std::string("~"); };
    // std::to_string prints six decimals, so a SYNCTIME of 1.5e1 reads "15.000000". Other kinds
    // leave the field blank, whatever their time holds.
    std::string time = c.GetKind() == CommandKind::kSyncTime ? std::to_string(c.GetTime()) : "";
    // The kind appears as its enum value, so the expected rows depend on the numbering of
    // CommandKind: 1 is FXSTART, 4 is FXCOMMAND, 7 is SYNCTIME. Renumbering it breaks every
    // non-empty row.
    return std::to_string(static_cast<int>(c.GetKind())) + "|" + field(c.GetTarget()) + "|" +
           field(c.GetText()) + "|" + time;
}

// The descriptions are copies, so they outlive the local list. A caller that passes result also
// gets the parser's return code; records parsed before an error would still be described.
std::vector<std::string> ParseToDescriptions(const std::string& text, int* result = nullptr) {
    CommandList list;
    const int r = ParseScript(text, list);
    if (result) *result = r;
    std::vector<std::string> out;
    for (ScriptCommand* c = list.Head(); c; c = c->next) out.push_back(Describe(*c));
    return out;
}

struct ParseCase {
    const char* name;
    const char* script;
    std::vector<std::string> records;
};

// In the first row the keyword and target match in lower case and come out in upper case; the
// blanks after the target are dropped, but the two inside "LAYER  3 " and the one before the CR
// stay.
TEST(ScriptParse, LinesBecomeRecordsInScriptOrder) {
    const ParseCase cases[] = {
        {"lower case target, inner and trailing blanks of the rest kept, CR LF",
         "fxcommand cam  layer  3 \r\n",
         {"4|CAM|LAYER  3 |"}},
        {"rest of line empty after a // comment",
         "FXCOMMAND cam // say nothing\nFXSTOP cam\n",
         {"4|CAM||", "2|CAM|~|"}},
        {"bracket comment over two lines hides a line",
         "[ a comment\nFXSTART hidden ]\nFXSTART shown\n",
         {"1|SHOWN|~|"}},
        {"nested brackets are one comment", "[ outer [ inner ] FXSTART x ] FXSTART y", {"1|Y|~|"}},
        {"unclosed bracket swallows the rest", "FXSTART a\n[ FXSTART b\n", {"1|A|~|"}},
        {"empty script", "", {}},
        {"comments only", "// nothing\n[ still nothing ]\n\r\n", {}},
        {"exponent in SYNCTIME", "SYNCTIME 1.5e1", {"7|~|~|15.000000"}},
        {"non-numeric SYNCTIME is 0", "SYNCTIME soon\n", {"7|~|~|0.000000"}},
        {"SYNCTIME at the very end without a value", "SYNCTIME", {"7|~|~|0.000000"}},
        {"CR alone is white space", "FXSTART a\rFXSTOP a\r", {"1|A|~|", "2|A|~|"}},
        {"instance with type and parameters",
         "FXINSTANCE tune MUSIC MP3 data/music/a.mp3\n",
         {"3|TUNE|MUSIC MP3 DATA/MUSIC/A.MP3|"}},
        {"FXLAYER keeps its number as text", "FXLAYER tune 12\n", {"5|TUNE|12|"}},
        {"rest at the end of the text is null", "FXINSTANCE tune", {"3|TUNE|~|"}},
        {"a missing name takes the next line's first word", "FXSTART\nFXSTOP\n", {"1|FXSTOP|~|"}},
        {"a comment marker inside a token is part of it", "FXSTART a//b\n", {"1|A//B|~|"}},
        {"// after a blank ends the rest of a line, which loses the blanks before it",
         "FXCOMMAND a Fade 1  // soon\nFXINSTANCE t MUSIC MP3 a.mp3\t// song\n"
         "FXLAYER t 3 // top [not a bracket comment\nFXSTOP a\n",
         {"4|A|FADE 1|", "3|T|MUSIC MP3 A.MP3|", "5|T|3|", "2|A|~|"}},
        {"// inside a word of the rest stays text, as do brackets there",
         "FXCOMMAND a URL http://x/y [z] //\n",
         {"4|A|URL HTTP://X/Y [Z]|"}},
    };
    for (const ParseCase& c : cases) {
        testing::CapturedMessages messages;
        // Starts at 1 so that the 0 expected below can only come from the parser.
        int result = 1;
        EXPECT_EQ(ParseToDescriptions(c.script, &result), c.records) << c.name;
        EXPECT_EQ(result, 0) << c.name;
        EXPECT_TRUE(messages.Errors().empty()) << c.name;
    }
}

// Each record's notes as "before|target|text|trailing", then "tail:" and what follows the last
// line.
std::vector<std::string> NotesOf(const std::string& script, std::string* rebuilt) {
    // The records and their notes belong to this list, so whatever is returned or rebuilt has to
    // be copied out before the function ends.
    CommandList list;
    std::string tail;
    EXPECT_EQ(ParseScriptKeepingNotes(script, list, tail), 0) << script;
    std::vector<std::string> out;
    rebuilt->clear();
    for (const ScriptCommand* c = list.Head(); c; c = c->next) {
        const LineNotes* n = c->GetNotes();
        if (!n) {
            out.push_back("no notes");
            continue;
        }
        // The before and trailing parts carry their own line breaks, except the newline that ends
        // the record's line: "FXSTART a // go\r\n" gives " // go\r" as trailing, with the CR but
        // not the LF.
        out.push_back(n->before + "|" + n->target + "|" + n->text + "|" + n->trailing);
        *rebuilt += c->FormatNotedLine();
    }
    out.push_back("tail:" + tail);
    *rebuilt += tail;
    // Whatever the notes make of a line, its bytes run from its offset to the next line's,
    // and the lines' bytes with the tail are the text itself.
    std::string spans;
    int index = 0;
    for (const ScriptCommand* c = list.Head(); c; c = c->next, ++index) {
        const LineNotes* n = c->GetNotes();
        if (!n) continue;
        EXPECT_EQ(n->index, index) << script;
        // A line's bytes end where the next record's begin, and the last line's end where the tail
        // starts. For "FXSTART a\nFXSTOP a\n" the spans are 0 to 10 and 10 to 19, with an empty
        // tail.
        const size_t end = c->next && c->next->GetNotes() ? c->next->GetNotes()->offset
                                                          : script.size() - tail.size();
        spans += script.substr(n->offset, end - n->offset);
    }
    // This holds even for a script that does not rebuild, because offsets point into the original
    // text and take no account of where a comment was moved.
    EXPECT_EQ(spans + tail, script);
    return out;
}

TEST(ScriptNotes, CommentsStayWithTheirLines) {
    struct NotesCase {
        const char* name;
        const char* script;
        std::vector<std::string> notes;
        // False only for the row whose comment stands between a line's words: "FXSTART [later] a"
        // is written with "[later]" on a line of its own before it, so the bytes differ though no
        // comment is lost.
        bool rebuilds;  // the notes give the text back byte for byte
    };
    const NotesCase cases[] = {
        {"no comments", "FXSTART a\nFXSTOP a\n", {"|a||", "|a||", "tail:"}, true},
        {"comment block with a blank line before an instance",
         "// music\n\n// more\nFXINSTANCE Tune MUSIC MP3 Song.mp3\n",
         {"// music\n\n// more\n|Tune|MUSIC MP3 Song.mp3|", "tail:"},
         true},
        {"comment before a SYNCTIME keeps the value as typed",
         "FXSTART a\n\n// the drop\nSYNCTIME 3.0\n",
         {"|a||", "\n// the drop\n||3.0|", "tail:"},
         true},
        {"comment before a command, its text as typed",
         "  // indented\nFXCOMMAND logo Fade In 2\n",
         {"  // indented\n|logo|Fade In 2|", "tail:"},
         true},
        {"comment before FXLAYER",
         "// on top\nFXLAYER bars 15\n",
         {"// on top\n|bars|15|", "tail:"},
         true},
        {"trailing comments after words, CR LF kept",
         "FXSTART a // go\r\nSYNCTIME 1 [one]\r\nFXSTOP a\r\n",
         {"|a|| // go\r", "||1| [one]\r", "|a||\r", "tail:"},
         true},
        {"a // after a command's text is the line's trailing comment",
         "FXCOMMAND a Fade 1 // soon\nFXCOMMAND a Fade\t// later\n",
         {"|a|Fade 1| // soon", "|a|Fade|\t// later", "tail:"},
         true},
        {"nested bracket comment spanning lines before a line",
         "FXSTART a\n[ off for now:\n[ FXSTART b ]\n]\nFXSTOP a\n",
         {"|a||", "[ off for now:\n[ FXSTART b ]\n]\n|a||", "tail:"},
         true},
        {"a bracket comment after a word runs on over lines as the line's own",
         "FXSTART a [ one\ntwo ]\nFXSTOP a\n",
         {"|a|| [ one\ntwo ]", "|a||", "tail:"},
         true},
        {"comment at the end of the file, no newline after it",
         "FXSTART a\n\n// the end",
         {"|a||", "tail:\n// the end"},
         true},
        {"comments only", "// nothing\n[ here ]\n", {"tail:// nothing\n[ here ]\n"}, true},
        {"comments between a line's words move before it",
         "FXSTART [later] a\nFXCOMMAND b // none\n",
         {"[later]\n|a||", "// none\n|b||", "tail:"},
         false},
    };
    for (const NotesCase& c : cases) {
        std::string rebuilt;
        EXPECT_EQ(NotesOf(c.script, &rebuilt), c.notes) << c.name;
        if (c.rebuilds) {
            EXPECT_EQ(rebuilt, c.script) << c.name;
        }
    }
}

TEST(ScriptNotes, EditedWordsAreWrittenAsTheyNowAreAndClonesKeepNotes) {
    CommandList list;
    std::string tail;
    ASSERT_EQ(ParseScriptKeepingNotes("// fade\nFXCOMMAND logo Fade 1 // x\n", list, tail), 0);
    ScriptCommand* command = list.Head();
    ASSERT_NE(command, nullptr);
    EXPECT_STREQ(command->GetText(), "FADE 1") << "the engine still reads upper case";
    // Cloned before the edit, so that the two can be told apart: a copy sharing text or notes with
    // the original would change along with it.
    std::unique_ptr<ScriptCommand> copy(command->Clone());
    // "FADE 2" no longer agrees with the noted "Fade 1", so the record's own text is written. The
    // untouched target keeps its typed "logo", and both comments stay.
    command->SetText("FADE 2");
    EXPECT_EQ(command->FormatNotedLine(), "// fade\nFXCOMMAND logo FADE 2 // x\n");
    EXPECT_EQ(copy->FormatNotedLine(), "// fade\nFXCOMMAND logo Fade 1 // x\n");
    // Without notes the line falls back to the record's upper-case words, and the comments are
    // gone.
    copy->SetNotes(nullptr);
    EXPECT_EQ(copy->FormatNotedLine(), "FXCOMMAND LOGO FADE 1\n");

    CommandList plain;
    ASSERT_EQ(ParseScript(std::string("// fade\nFXSTART a\n"), plain), 0);
    EXPECT_EQ(plain.Head()->GetNotes(), nullptr) << "playback parses keep no notes";
}

TEST(ScriptParse, LineNumbersCountFromOneAcrossCommentsAndBlankLines) {
    const std::string script =
        "// head\nFXINSTANCE a BORDER // x\n\n[ two\nlines ] SYNCTIME 1\r\nFXSTART a FXSTOP a\n";
    EXPECT_EQ(ScriptLineNumbers(script), (std::vector<int>{2, 5, 6, 6}));
    testing::CapturedMessages messages;
    // An unknown word ends the list, but the record before it keeps its number.
    EXPECT_EQ(ScriptLineNumbers("FXSTART a\nBOGUS\n"), (std::vector<int>{1}));
}

// A name missing at the very end of the text is an error for FXSTOP and FXCOMMAND, and the message
// gives the keyword rather than the name. The offending word is reported in upper case, so
// "fxjump" comes back as "FXJUMP".
TEST(ScriptParse, ErrorsNameTheWordAndKeepEarlierRecords) {
    struct ErrorCase {
        const char* script;
        const char* message;
        size_t records_kept;
    };
    const ErrorCase cases[] = {
        {"FXSTART a\nfxjump b\n", "FXJUMP : Unexpected script command", 1},
        {"FXSTART a\nFXSTOP", "FXSTOP : Unexpected script command", 1},
        {"FXCOMMAND", "FXCOMMAND : Unexpected script command", 0},
        {"[ok] 12\n", "12 : Unexpected script command", 0},
    };
    for (const ErrorCase& c : cases) {
        testing::CapturedMessages messages;
        CommandList list;
        // A failed parse returns -1 without emptying the list, so a caller that wants all or
        // nothing has to look at the result.
        EXPECT_EQ(ParseScript(std::string(c.script), list), -1) << c.script;
        EXPECT_EQ(messages.Errors(), std::vector<std::string>{c.message}) << c.script;
        EXPECT_EQ(static_cast<size_t>(list.Count()), c.records_kept) << c.script;
    }
}

// Unlike a missing name, a missing SYNCTIME value is accepted: the parse returns 0 and leaves a
// trace message instead of an error.
TEST(ScriptParse, SyncTimeAtTheEndIsTraced) {
    testing::CapturedMessages messages;
    CommandList list;
    ASSERT_EQ(ParseScript(std::string("SYNCTIME"), list), 0);
    ASSERT_EQ(messages.Traces().size(), 1u);
}

TEST(ScriptParse, NumbersIgnoreTheProcessLocale) {
    // A locale with a decimal comma must not change how "2.5" reads.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because the string setlocale returns may be overwritten by the next call, and it is
    // needed to restore the locale.
    const std::string saved = previous ? previous : "C";
    // A failed setlocale changes nothing, so leaving the test here needs no restoring.
    ASSERT_TRUE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        << "de_DE.UTF-8 is missing (scripts/deps.sh generates it)";
    CommandList list;
    ParseScript(std::string("SYNCTIME 2.5\n"), list);
    // Formatted while the comma locale is still active, so that writing is tested as well as
    // reading: the line must say "2.500000", not "2,500000".
    std::string line = list.Head()->FormatLine();
    // Restored before the checks, since the locale belongs to the whole process and would
    // otherwise carry over into later tests.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_FLOAT_EQ(list.Head()->GetTime(), 2.5f);
    EXPECT_EQ(line, "SYNCTIME 2.500000\n");
}

TEST(ScriptWrite, RecordsBecomeLines) {
    struct WriteCase {
        CommandKind kind;
        const char* target;
        const char* text;
        float time;
        const char* line;
    };
    // A time is written with six decimals. FXLAYER parses into a record, yet kLayer formats to an
    // empty line just as kNone does, so writing a list with FormatLine drops it.
    const WriteCase cases[] = {
        {CommandKind::kStart, "A", nullptr, 0, "FXSTART A\n"},
        {CommandKind::kStop, "A", nullptr, 0, "FXSTOP A\n"},
        {CommandKind::kInstance, "A", "MUSIC MP3 X.MP3", 0, "FXINSTANCE A MUSIC MP3 X.MP3\n"},
        {CommandKind::kCommand, "A", "LAYER 3", 0, "FXCOMMAND A LAYER 3\n"},
        {CommandKind::kSyncTime, nullptr, nullptr, 2.5f, "SYNCTIME 2.500000\n"},
        {CommandKind::kCommand, nullptr, nullptr, 0, "FXCOMMAND  \n"},  // nulls write as empty
        {CommandKind::kLayer, "A", "3", 0, ""},
        {CommandKind::kNone, "A", nullptr, 0, ""},
    };
    for (const WriteCase& c : cases) {
        ScriptCommand command;
        command.SetKind(c.kind);
        command.SetTarget(c.target);
        command.SetText(c.text);
        command.SetTime(c.time);
        EXPECT_EQ(command.FormatLine(), c.line);
        char buffer[1024];
        const int written = command.WriteLine(buffer, sizeof buffer);
        // The return value counts characters without the terminator, 9 for "FXSTART A" plus its
        // newline making 10. A record with no line gives -1 and still leaves an empty string in
        // the buffer.
        EXPECT_EQ(written, *c.line ? static_cast<int>(std::strlen(c.line)) : -1) << c.line;
        EXPECT_STREQ(buffer, c.line);
    }
}

TEST(ScriptWrite, LongLinesAreWrittenWholeOrNotAtAll) {
    ScriptCommand command;
    command.SetKind(CommandKind::kCommand);
    command.SetTarget("T");
    // Longer than the 1024-byte buffer below, so FormatLine, which returns a string, must give the
    // whole line while WriteLine has to refuse it.
    const std::string text(3000, 'X');
    command.SetText(text.c_str());
    EXPECT_EQ(command.FormatLine(), "FXCOMMAND T " + text + "\n");

    char small[1024];
    EXPECT_EQ(command.WriteLine(small, sizeof small), -1);
    EXPECT_STREQ(small, "");  // never a cut line without its newline

    // A line that fits exactly, terminator included.
    command.SetText("AB");
    // sizeof a literal counts its terminator, so the buffer has 16 bytes for 15 characters; one
    // byte less would have to give -1.
    char exact[sizeof "FXCOMMAND T AB\n"];
    EXPECT_EQ(command.WriteLine(exact, sizeof exact), 15);
    EXPECT_STREQ(exact, "FXCOMMAND T AB\n");
}

TEST(ScriptWrite, ParsedScriptWritesBackToTheSameRecords) {
    const std::string script =
        "FXINSTANCE tune MUSIC MP3 a.mp3\nSYNCTIME 0.25\nFXSTART tune\nFXCOMMAND tune LAYER 2\n"
        "SYNCTIME 10\nFXSTOP tune\n";
    CommandList first;
    ASSERT_EQ(ParseScript(script, first), 0);
    std::string written;
    for (ScriptCommand* c = first.Head(); c; c = c->next) written += c->FormatLine();
    CommandList second;
    ASSERT_EQ(ParseScript(written, second), 0);
    std::string rewritten;
    for (ScriptCommand* c = second.Head(); c; c = c->next) rewritten += c->FormatLine();
    // Compares the two written forms rather than the script itself, because the first pass already
    // changes spelling: "a.mp3" becomes "A.MP3" and 0.25 becomes 0.250000. From then on the text
    // must stay the same.
    EXPECT_EQ(written, rewritten);
    // Guards against a parse that yields nothing, as two empty texts would also be equal.
    EXPECT_EQ(first.Count(), 6);
}

TEST(ScriptCommandRecord, SettersAndCloneOwnTheirCopies) {
    ScriptCommand command;
    command.SetKind(CommandKind::kCommand);
    command.SetTarget("A");
    command.SetText("FIRST");
    command.SetText(nullptr);  // a null text leaves the old one
    EXPECT_STREQ(command.GetText(), "FIRST");
    command.SetTarget(nullptr);  // a null target clears it
    EXPECT_EQ(command.GetTarget(), nullptr);

    command.SetTarget("B");
    ScriptCommand* copy = command.Clone();
    ASSERT_NE(copy, nullptr);
    command.SetTarget("C");
    EXPECT_STREQ(copy->GetTarget(), "B");
    EXPECT_STREQ(copy->GetText(), "FIRST");
    // Compares pointers, not words: equal text at the same address would be shared storage, which
    // the delete below would take away from the original.
    EXPECT_NE(copy->GetText(), command.GetText());
    // Clone hands its record to the caller, who has to delete it.
    delete copy;

    // Words kept in the record and words allocated on their own: set from a length, and set
    // again from the record's own copy.
    for (const std::string& word : {std::string(5, 'S'), std::string(60, 'L')}) {
        SCOPED_TRACE(word);
        // The extra "tail" shows that the length is obeyed: a setter reading up to the terminator
        // would store "SSSSStail" instead of five letters.
        const std::string typed = word + "tail";
        command.SetTarget(typed.c_str(), word.size());
        command.SetText(typed.c_str(), word.size());
        EXPECT_EQ(command.GetTarget(), word);
        EXPECT_EQ(command.GetText(), word);
        // The argument points into the very storage being replaced, so a setter that released or
        // overwrote it before copying would read lost bytes.
        command.SetTarget(command.GetTarget());
        command.SetText(command.GetText());
        EXPECT_EQ(command.GetTarget(), word);
        EXPECT_EQ(command.GetText(), word);
    }
}

// Records come from a pool of slabs: thousands of them (several slabs), made both ways, freed in
// a scattered order and made again, each keeping its own words, short and long.
TEST(ScriptCommandRecord, ManyRecordsKeepTheirWordsWhileOthersComeAndGo) {
    constexpr int kCount = 3000;
    const std::string long_text(100, 'X');
    std::vector<std::unique_ptr<ScriptCommand>> records(kCount);
    auto make = [&](int i) {
        // Odd records use plain new and even ones the nothrow form, since a class with its own
        // allocation needs both to draw from storage that delete can take back.
        ScriptCommand* record = i % 2 ? new ScriptCommand() : new (std::nothrow) ScriptCommand();
        ASSERT_NE(record, nullptr);
        record->SetKind(CommandKind::kCommand);
        record->SetTarget(("E" + std::to_string(i)).c_str());
        // Every fifth record gets a text of over 100 characters, the others at most four digits,
        // so that both ways of keeping words are mixed through the slabs.
        record->SetText((i % 5 ? std::to_string(i) : long_text + std::to_string(i)).c_str());
        records[static_cast<size_t>(i)].reset(record);
    };
    for (int i = 0; i < kCount; ++i) make(i);
    // Frees every third record, leaving holes between live neighbours for the next loop to fill.
    for (int i = 0; i < kCount; i += 3) records[static_cast<size_t>(i)].reset();
    for (int i = 0; i < kCount; i += 3) {
        // Index i + 1 is never a multiple of 3, so that record was not freed; the highest is 2998,
        // within the 3000. The clone and the new record are alive together, so handing one slot to
        // both would spoil a name.
        std::unique_ptr<ScriptCommand> copy(records[static_cast<size_t>(i + 1)]->Clone());
        make(i);
        ASSERT_NE(copy, nullptr);
        EXPECT_STREQ(copy->GetTarget(), ("E" + std::to_string(i + 1)).c_str());
    }
    for (int i = 0; i < kCount; ++i) {
        const ScriptCommand& record = *records[static_cast<size_t>(i)];
        EXPECT_STREQ(record.GetTarget(), ("E" + std::to_string(i)).c_str());
        EXPECT_EQ(record.GetText(), i % 5 ? std::to_string(i) : long_text + std::to_string(i));
    }
}

// Each thread keeps a few free records of its own: records made on one thread are freed on
// another that then ends, while a third makes and frees its own; none is handed out twice.
TEST(ScriptCommandRecord, RecordsMadeOnOneThreadAreFreedOnAnother) {
    constexpr int kCount = 5000;
    std::vector<ScriptCommand*> made(kCount);
    auto make = [&](int first, std::vector<ScriptCommand*>& out) {
        for (int i = 0; i < kCount; ++i) {
            out[static_cast<size_t>(i)] = new ScriptCommand();
            // Each batch has its own range of names, 0 to 4999, then from 100000, 200000 and so
            // on, so a record given to two owners shows up with a foreign name.
            out[static_cast<size_t>(i)]->SetTarget(std::to_string(first + i).c_str());
        }
    };
    auto check_and_free = [&](int first, std::vector<ScriptCommand*>& records) {
        for (int i = 0; i < kCount; ++i) {
            EXPECT_STREQ(records[static_cast<size_t>(i)]->GetTarget(),
                         std::to_string(first + i).c_str());
            // Freed right after its own check, while later records are still waiting, so a delete
            // that damages a neighbour is caught further on in the loop.
            delete records[static_cast<size_t>(i)];
        }
    };
    std::thread maker([&] { make(0, made); });
    // Joining before the next threads start makes the filled vector visible to the freeing thread
    // without a lock, and means the records outlive the thread that made them.
    maker.join();
    std::thread freer([&] { check_and_free(0, made); });
    std::thread other([&] {
        std::vector<ScriptCommand*> own(kCount);
        // Repeated rounds keep allocation and freeing going here while the other thread frees its
        // batch, and reuse records freed in the round before.
        for (int round = 0; round < 4; ++round) {
            make(100000 * (round + 1), own);
            check_and_free(100000 * (round + 1), own);
        }
    });
    freer.join();
    other.join();
    // Both threads have ended by now, so this batch on the main thread checks that the free
    // records they left behind are still sound and not listed twice.
    std::vector<ScriptCommand*> again(kCount);
    make(7000000, again);
    check_and_free(7000000, again);
}

TEST(ScriptCommandRecordDeathTest, FreedRecordIsCaughtOnUseUnderAddressSanitizer) {
#if defined(__SANITIZE_ADDRESS__)
    auto* record = new ScriptCommand();
    record->SetKind(CommandKind::kStart);
    delete record;
    // The statement runs in a child process, so the crash does not end the test run, and the
    // volatile variable keeps the compiler from dropping a read whose value goes unused. As
    // records come from a pool, the expected report also shows that delete puts a record's memory
    // off limits.
    EXPECT_DEATH(
        {
            volatile CommandKind kind = record->GetKind();
            static_cast<void>(kind);
        },
        "heap-use-after-free");
#else
    GTEST_SKIP() << "only AddressSanitizer sees a freed record";
#endif
}

}  // namespace
}  // namespace qvn

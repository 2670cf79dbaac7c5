/*
 * Checks SyncText in both directions: Parse from text to SyncDocument, and Write from an edited
 * document back to text. Most write tests parse a text, change a copy of its document, write it
 * through the same SyncText and parse the result again, which must equal the edited copy. Where
 * the layout matters the written text is also compared byte for byte. The last test feeds
 * malformed texts and checks the reason, and that the object keeps what it had read.
 */
#include "tracks/sync_document.h"

#include <gtest/gtest.h>

namespace qvn::tracks {
namespace {

using I = Interpolation;

// As a user keeps it: a comment, attributes of other tools, two spellings of numbers.
constexpr const char* kText =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<!-- the intro's sync -->\n"
    "<sync rows=\"2000\" bpm=\"140\">\n"
    "  <tracks>\n"
    "    <track name=\"cam:x\" folded=\"1\">\n"
    "      <key row=\"0\" value=\"1.500000\" interpolation=\"1\"/>\n"
    "      <key row=\"16\" value=\"-2\" interpolation=\"2\"/>\n"
    "    </track>\n"
    "    <track name=\"glow &amp; fade\"/>\n"
    "    <track name=\"fog\">\n"
    "      <key row=\"4\" value=\"0.25\" interpolation=\"0\"/>\n"
    "    </track>\n"
    "  </tracks>\n"
    "</sync>\n";

// EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a function
// that returns one. After a failed parse the caller goes on with an empty document.
SyncText Parsed(const char* text = kText) {
    SyncText parsed;
    std::string error;
    EXPECT_TRUE(parsed.Parse(text, &error)) << error;
    return parsed;
}

TEST(SyncDocumentTest, ReadsTracksKeysAndTheRowRate) {
    const SyncText parsed = Parsed();
    // A reference into `parsed`, which has to outlive it.
    const SyncDocument& document = parsed.Document();
    EXPECT_EQ(document.rows, 2000);
    EXPECT_EQ(document.bpm, 140.0);
    // An attribute that is not in the text stays empty instead of taking a default, so a later
    // Write can tell absent from given.
    EXPECT_FALSE(document.rows_per_beat.has_value());
    ASSERT_EQ(document.tracks.size(), 3u);
    EXPECT_EQ(document.tracks[0].name, "cam:x");
    EXPECT_EQ(document.tracks[0].keys,
              (std::vector<Key>{{0, 1.5f, I::kLinear}, {16, -2.0f, I::kSmooth}}));
    // The name is compared after its entity is decoded: "glow &amp; fade" in the text is "glow &
    // fade" here. The same track is self-closing, which reads as a track without keys.
    EXPECT_EQ(document.tracks[1].name, "glow & fade");
    EXPECT_TRUE(document.tracks[1].keys.empty());
    EXPECT_EQ(document.tracks[2].keys, (std::vector<Key>{{4, 0.25f, I::kStep}}));
}

// The value "1.500000" makes this strict: formatted anew it would be the shortest form, 1.5, so
// equality shows the key's text was copied and not written again.
TEST(SyncDocumentTest, AnUnchangedDocumentIsWrittenByteForByte) {
    const SyncText parsed = Parsed();
    EXPECT_EQ(parsed.Write(parsed.Document()), kText);
}

// Each edit changes only its own lines; everything else keeps its text.
TEST(SyncDocumentTest, EditsChangeOnlyTheirOwnLines) {
    // Write is const, so the cases share one parsed text and each starts from the same state, with
    // its own copy of the document.
    const SyncText parsed = Parsed();
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*edit)(SyncDocument&);
        const char* expected;
    } cases[] = {
        {"a key's value",
         [](SyncDocument& d) {
             // Row 16 already has a key, so Set replaces it. Only that line is written again; row
             // 0 keeps its "1.500000".
             d.tracks[0].Set({16, 3.25f, I::kSmooth});
         },
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<!-- the intro's sync -->\n"
         "<sync rows=\"2000\" bpm=\"140\">\n"
         "  <tracks>\n"
         "    <track name=\"cam:x\" folded=\"1\">\n"
         "      <key row=\"0\" value=\"1.500000\" interpolation=\"1\"/>\n"
         "      <key row=\"16\" value=\"3.25\" interpolation=\"2\"/>\n"
         "    </track>\n"
         "    <track name=\"glow &amp; fade\"/>\n"
         "    <track name=\"fog\">\n"
         "      <key row=\"4\" value=\"0.25\" interpolation=\"0\"/>\n"
         "    </track>\n"
         "  </tracks>\n"
         "</sync>\n"},
        {"a key into an empty track, a track removed, the rows and rpb",
         [](SyncDocument& d) {
             // The track is self-closing in the text, so a key has to open it into a start and an
             // end tag, with the key indented like those of the other tracks.
             d.tracks[1].Set({8, 1.0f, I::kRamp});
             // Erasing "fog" takes its three lines, leaving no blank line behind.
             d.tracks.erase(d.tracks.begin() + 2);
             d.rows = 4000;
             // The text has no rpb, so the attribute is added after bpm, while rows is changed in
             // place.
             d.rows_per_beat = 4.0;
         },
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<!-- the intro's sync -->\n"
         "<sync rows=\"4000\" bpm=\"140\" rpb=\"4\">\n"
         "  <tracks>\n"
         "    <track name=\"cam:x\" folded=\"1\">\n"
         "      <key row=\"0\" value=\"1.500000\" interpolation=\"1\"/>\n"
         "      <key row=\"16\" value=\"-2\" interpolation=\"2\"/>\n"
         "    </track>\n"
         "    <track name=\"glow &amp; fade\">\n"
         "      <key row=\"8\" value=\"1\" interpolation=\"3\"/>\n"
         "    </track>\n"
         "  </tracks>\n"
         "</sync>\n"},
        {"a new track, the bpm gone",
         [](SyncDocument& d) {
             // The name needs escaping, to "cam:&lt;y&gt;", and 0.1f must come out as 0.1, not as
             // the longer decimal of the float nearest to it.
             d.tracks.push_back({"cam:<y>", {{0, 0.1f, I::kLinear}}});
             // A bpm without a value takes the whole attribute out, with the space before it.
             d.bpm.reset();
         },
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<!-- the intro's sync -->\n"
         "<sync rows=\"2000\">\n"
         "  <tracks>\n"
         "    <track name=\"cam:x\" folded=\"1\">\n"
         "      <key row=\"0\" value=\"1.500000\" interpolation=\"1\"/>\n"
         "      <key row=\"16\" value=\"-2\" interpolation=\"2\"/>\n"
         "    </track>\n"
         "    <track name=\"glow &amp; fade\"/>\n"
         "    <track name=\"fog\">\n"
         "      <key row=\"4\" value=\"0.25\" interpolation=\"0\"/>\n"
         "    </track>\n"
         "    <track name=\"cam:&lt;y&gt;\">\n"
         "      <key row=\"0\" value=\"0.1\" interpolation=\"1\"/>\n"
         "    </track>\n"
         "  </tracks>\n"
         "</sync>\n"},
    };
    for (const Case& c : cases) {
        SyncDocument document = parsed.Document();
        c.edit(document);
        const std::string written = parsed.Write(document);
        EXPECT_EQ(written, c.expected) << c.what;
        // The expected text alone would not show that it still reads as the edited document, so it
        // is parsed again with a new SyncText and compared by value.
        SyncText again;
        std::string error;
        ASSERT_TRUE(again.Parse(written, &error)) << c.what << ": " << error;
        EXPECT_EQ(again.Document(), document) << c.what;
    }
}

TEST(SyncDocumentTest, TracksGoIntoDocumentsWithoutATrackList) {
    // Four shapes without a place for a track: a self-closing sync, an empty one, one holding just
    // a line break, and a self-closing track list. The result is compared by value, so its layout
    // is left open here.
    for (const char* text : {"<sync rows=\"5\"/>", "<sync rows=\"5\"></sync>",
                             "<sync rows=\"5\">\n</sync>\n", "<sync><tracks/></sync>"}) {
        const SyncText parsed = Parsed(text);
        SyncDocument document = parsed.Document();
        document.tracks.push_back({"a", {{1, 2.0f, I::kStep}}});
        SyncText again;
        std::string error;
        ASSERT_TRUE(again.Parse(parsed.Write(document), &error)) << text << ": " << error;
        EXPECT_EQ(again.Document(), document) << text;
    }
}

TEST(SyncDocumentTest, AFreshDocumentReadsBack) {
    SyncDocument document;
    document.rows = 321;
    document.bpm = 128.5;
    document.rows_per_beat = 4;
    // The values are a very small float and one with eight digits; both must read back as the same
    // float, or the comparison below fails. The quotes in the second name have to be escaped
    // within the attribute.
    document.tracks = {{"x", {{0, 1e-7f, I::kSmooth}, {3, 123456.78f, I::kRamp}}}, {"\"q\"", {}}};
    SyncText parsed;
    std::string error;
    ASSERT_TRUE(parsed.Parse(WriteSyncDocument(document), &error)) << error;
    EXPECT_EQ(parsed.Document(), document);
    // Writing through the parsed text copies it, writing without one builds it; for an unchanged
    // document both must agree.
    EXPECT_EQ(parsed.Write(document), WriteSyncDocument(document));
}

TEST(SyncDocumentTest, MalformedDocumentsNameTheLineAndTheFault) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "line 1: malformed markup"},
        {"<tracks/>", "line 1: the document's element is not <sync>"},
        {"<sync rows=\"x\"/>", "line 1: rows=\"x\" is not a row count"},
        {"<sync bpm=\"-1\"/>", "line 1: bpm=\"-1\" is not a positive number"},
        {"<sync>\n<tracks>\n<track>\n</track></tracks></sync>", "line 3: a <track> without a name"},
        {"<sync><tracks><track name=\"a\"/>\n<track name=\"a\"/></tracks></sync>",
         "line 2: a second track named \"a\""},
        {"<sync><tracks><track name=\"a\"><key value=\"1\"/></track></tracks></sync>",
         "line 1: a key of \"a\" without a row of 0 or more"},
        {"<sync><tracks><track name=\"a\"><key row=\"-2\" value=\"1\"/></track></tracks></sync>",
         "without a row of 0 or more"},
        {"<sync><tracks><track name=\"a\"><key row=\"2\" value=\"nan\"/></track></tracks></sync>",
         "the key at row 2 of \"a\" has no finite value"},
        {"<sync><tracks><track name=\"a\"><key row=\"2\" value=\"1\" interpolation=\"4\"/>"
         "</track></tracks></sync>",
         "interpolation=\"4\" is not 0, 1, 2 or 3"},
        {"<sync><tracks><track name=\"a\"><key row=\"2\" value=\"1\"/><key row=\"2\" "
         "value=\"3\"/></track></tracks></sync>",
         "two keys at row 2 of \"a\""},
        {"<sync>\n\n<tracks></sync>", "line 3: a close tag does not match its element"},
        {"<sync><tracks>", "unterminated element"},
        {"<sync a=\"1\" a=\"2\"/>", "an attribute is given twice"},
        {"<sync a=1/>", "an attribute value must be quoted"},
        {"<sync a=\"&bogus;\"/>", "unknown entity"},
        {"<sync a=\"&#0;\"/>", "bad character reference"},
        {"<sync/><sync/>", "text after the document's element"},
        {"<!-- open", "unterminated comment"},
    };
    for (const Case& c : cases) {
        // Seven rows, unlike the default of 10000, so a document reset by the failed Parse would
        // show.
        SyncText parsed = Parsed("<sync rows=\"7\"/>");
        std::string error;
        EXPECT_FALSE(parsed.Parse(c.text, &error)) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
        EXPECT_EQ(parsed.Document().rows, 7) << "a failed read keeps what was read before";
    }
    std::string deep;
    // None of the 100000 elements is closed either, so the reason expected below also shows that
    // the depth limit is met before the end of the text.
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    SyncText parsed;
    std::string error;
    EXPECT_FALSE(parsed.Parse("<sync>" + deep, &error));
    EXPECT_NE(error.find("nested too deeply"), std::string::npos) << error;
}

}  // namespace
}  // namespace qvn::tracks

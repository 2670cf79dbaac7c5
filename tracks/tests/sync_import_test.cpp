/*
 * Runs ImportSyncDocument on real files in a temporary directory and looks at both of its results:
 * the bytes of the demo's document and the demo's live tracks. The three imports follow on from
 * each other: a good one, a broken one that must leave the first one's results standing, and one
 * to a path that does not exist yet.
 */
#include "tracks/sync_import.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "tracks/demo_tracks.h"

namespace qvn::tracks {
namespace {

TEST(SyncImportTest, ImportedTracksReplaceTheirNamesakesAndTheRestOfTheDocumentStays) {
    testing::TempDir dir;
    const std::string own = dir.Write("data/tracks/sync.rocket",
                                      "<sync rows=\"100\" bpm=\"90\">\n"
                                      "  <!-- ours -->\n"
                                      "  <tracks>\n"
                                      "    <track name=\"a\">\n"
                                      "      <key row=\"0\" value=\"1\" interpolation=\"0\"/>\n"
                                      "    </track>\n"
                                      "    <track name=\"b\"/>\n"
                                      "  </tracks>\n"
                                      "</sync>\n");
    // The track "b" has a namesake and "c" has none, so one import covers both replacing and
    // adding. Its rows="5" must not reach the demo's document, which keeps 100.
    const std::string other = dir.Write("other.rocket",
                                        "<sync rows=\"5\"><tracks>"
                                        "<track name=\"b\"><key row=\"2\" value=\"3\" "
                                        "interpolation=\"1\"/></track>"
                                        "<track name=\"c\"/></tracks></sync>");
    std::string error;
    ASSERT_TRUE(ImportSyncDocument(other, own, 120.0, &error)) << error;
    EXPECT_EQ(testing::ReadBytes(own),
              "<sync rows=\"100\" bpm=\"90\">\n"
              "  <!-- ours -->\n"
              "  <tracks>\n"
              "    <track name=\"a\">\n"
              "      <key row=\"0\" value=\"1\" interpolation=\"0\"/>\n"
              "    </track>\n"
              "    <track name=\"b\">\n"
              "      <key row=\"2\" value=\"3\" interpolation=\"1\"/>\n"
              "    </track>\n"
              "    <track name=\"c\">\n"
              "    </track>\n"
              "  </tracks>\n"
              "</sync>\n");
    ASSERT_EQ(DemoTrackList().size(), 3u);
    // The document's own bpm of 90 wins over the project's 120 passed in.
    EXPECT_EQ(DemoRowRate().bpm, 90.0);
    // Row 2 is exactly where the imported key lies, so the value is the key's own 3.
    EXPECT_EQ(FindDemoTrack("b")->Value(2.0), 3.0);

    // A document that does not read is named and changes nothing.
    const std::string before = testing::ReadBytes(own);
    const std::string broken = dir.Write("broken.rocket", "<sync><tracks>");
    EXPECT_FALSE(ImportSyncDocument(broken, own, 120.0, &error));
    EXPECT_NE(error.find("broken.rocket: line 1: unterminated element"), std::string::npos)
        << error;
    EXPECT_EQ(testing::ReadBytes(own), before);
    EXPECT_EQ(DemoTrackList().size(), 3u);

    // Into a demo without a document: one is made.
    const std::string fresh = (dir / "new/data/tracks/sync.rocket");
    // The directories under "new" do not exist; the import has to create them before it writes.
    ASSERT_TRUE(ImportSyncDocument(other, fresh, 120.0, &error)) << error;
    EXPECT_NE(testing::ReadBytes(fresh).find("<track name=\"c\">"), std::string::npos);
    // The demo's tracks live outside this test, so they are cleared for whatever runs next.
    ClearDemoTracks();
}

}  // namespace
}  // namespace qvn::tracks

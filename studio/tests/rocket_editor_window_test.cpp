// The studio as a Rocket editor, met by a test demo of our own that speaks the protocol as
// Rocket's library does: View > Rocket Editor's server gives it the keys that File > Export
// Rocket Tracks writes for the same track, and the cursor's row.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QWidget>

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>

#include "studio/main_window.h"
#include "studio/rocket_server.h"
#include "studio/tests/studio_fixture.h"
#include "tracks/demo_tracks.h"
#include "tracks/rocket_protocol.h"
#include "tracks/track_file.h"

namespace qvn::studio::testing {
namespace {

namespace rocket = tracks::rocket;

// The window's server and the raw socket standing in for the demo share one thread, so every wait
// has to keep Qt's event loop turning. The served keys are checked against the exported file
// rather than against numbers written here.
TEST_F(StudioTest, TheRocketEditorServesTheKeysTheExportWritesAndTheCursorsRow) {
    MainWindow& window = OpenWindow();
    ASSERT_EQ(window.LoadProjectFile(CopyOfSampleDemo()), 0) << messages_.LastError();
    ASSERT_TRUE(window.SetRocketEditor(true, 0)) << messages_.LastError();  // any free port
    RocketServer* server = window.GetRocketEditor();
    ASSERT_NE(server, nullptr);

    // The socket can block in connect: the kernel completes a loopback connection to a listening
    // port before the server's event loop accepts it.
    const int demo = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 was asked for above, so the real port is known only from the server.
    address.sin_port = htons(server->Port());
    ASSERT_EQ(connect(demo, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string hello =
        std::string(rocket::kDemoGreeting) + rocket::EncodeGetTrack("warp:swayx");
    send(demo, hello.data(), hello.size(), MSG_NOSIGNAL);

    tracks::Track served{"warp:swayx", {}};
    std::optional<int32_t> row;
    rocket::Decoder decoder(rocket::Peer::kEditor);
    // Alternates up to 10 ms of Qt events with a read that does not block. Nothing received and a
    // closed connection both just go round again, so a dropped connection shows up as false after
    // the minute.
    const auto until = [&](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            char buffer[512];
            const ssize_t got = recv(demo, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got <= 0) continue;
            decoder.Feed(buffer, static_cast<size_t>(got));
            rocket::Message message;
            std::string error;
            // One read may carry several commands, so all the complete ones are taken before
            // reading again.
            while (decoder.Next(&message, &error) == rocket::Decoder::Result::kMessage) {
                if (message.command == rocket::Command::kSetKey) served.Set(message.key);
                if (message.command == rocket::Command::kSetRow) row = message.key.row;
            }
        }
        return done();
    };
    const tracks::Track* own = tracks::FindDemoTrack("warp:swayx");
    ASSERT_NE(own, nullptr) << "the sample's tracks were loaded";
    // Keys arrive one command at a time, so the studio's own track serves only to tell how many to
    // wait for.
    ASSERT_TRUE(until([&] { return served.keys.size() == own->keys.size(); }));

    QAction* export_tracks =
        window.GetHandle()->findChild<QAction*>(QStringLiteral("ExportRocketTracks"));
    ASSERT_NE(export_tracks, nullptr);
    export_tracks->trigger();
    tracks::Track exported{"warp:swayx", {}};
    std::string error;
    // In the file name the colon of warp:swayx becomes -3A, its ASCII code in hex.
    ASSERT_TRUE(tracks::DecodeTrackFile(
        ReadBytes((demos_.Path() / "data/tracks/sync_warp-3Aswayx.track").string()), &exported,
        &error))
        << error;
    EXPECT_EQ(served, exported);
    // Steps of 3.7 fall mostly between whole rows (700, 703.7, 707.4), so interpolation is
    // compared as well as the keys.
    for (double r = 700.0; r < 820.0; r += 3.7)
        EXPECT_EQ(served.Value(r), exported.Value(r)) << "row " << r;

    // 46 s at 120 bpm and 8 rows a beat is row 736.
    window.Timeline().MoveCursorTo(4600);
    ASSERT_TRUE(until([&] { return row.has_value(); }));
    // The cursor counts hundredths of a second: 4600 is 46 s, and 46 x 2 beats x 8 rows = 736.
    EXPECT_EQ(*row, 736);
    close(demo);
    EXPECT_TRUE(messages_.Errors().empty()) << messages_.LastError();
}

}  // namespace
}  // namespace qvn::studio::testing

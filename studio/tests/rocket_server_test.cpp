// The studio's Rocket editor against a test demo of our own that speaks the protocol as Rocket's
// library does, over a real loopback socket: the keys it is served are those of the track files
// the studio exports; edits, the cursor and SAVE_TRACKS reach it; its rows reach the studio; a
// malformed command drops it with a message naming it.
#include "studio/rocket_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QCoreApplication>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tracks/demo_tracks.h"
#include "tracks/track_export.h"
#include "tracks/track_file.h"

namespace qvn::studio {
namespace {

namespace rocket = tracks::rocket;
using tracks::Interpolation;
using tracks::Key;
using tracks::Track;

// The demo's side, kept as Rocket's library keeps it: tracks by the index they were asked in.
class TestDemo {
  public:
    explicit TestDemo(uint16_t port) {
        socket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        connected_ = connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~TestDemo() { close(socket_); }
    bool Connected() const { return connected_; }
    void Send(const std::string& bytes) { send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void Ask(const std::string& name) {
        tracks_.push_back({name, {}});
        Send(rocket::EncodeGetTrack(name));
    }
    // Reads what has arrived; false once the editor closed the connection.
    bool Poll() {
        char buffer[512];
        for (;;) {
            const ssize_t got = recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got == 0) return false;
            if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
            decoder_.Feed(buffer, static_cast<size_t>(got));
            rocket::Message message;
            std::string error;
            while (decoder_.Next(&message, &error) == rocket::Decoder::Result::kMessage) {
                if (message.command == rocket::Command::kSetKey)
                    tracks_.at(message.track).Set(message.key);
                else if (message.command == rocket::Command::kDeleteKey)
                    tracks_.at(message.track).Remove(message.key.row);
                else if (message.command == rocket::Command::kSetRow)
                    row_ = message.key.row;
                else if (message.command == rocket::Command::kPause)
                    paused_ = message.paused;
                else if (message.command == rocket::Command::kSaveTracks)
                    ++saves_;
            }
        }
    }
    bool Greeted() const { return decoder_.Greeted(); }
    const std::vector<Track>& Tracks() const { return tracks_; }
    std::optional<int32_t> Row() const { return row_; }
    std::optional<bool> Paused() const { return paused_; }
    int Saves() const { return saves_; }

  private:
    int socket_ = -1;
    bool connected_ = false;
    rocket::Decoder decoder_{rocket::Peer::kEditor};
    std::vector<Track> tracks_;
    std::optional<int32_t> row_;
    std::optional<bool> paused_;
    int saves_ = 0;
};

class RocketServerTest : public ::testing::Test {
  protected:
    // Runs Qt's events and the demo's reads until `done` holds; false when it never does within
    // a minute (a guard against a hang, not a measure of speed).
    bool Until(TestDemo& demo, const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            demo_open_ = demo.Poll();
            if (done()) return true;
        }
        return false;
    }

    int argc_ = 1;
    char name_[8] = "test";
    char* argv_[1] = {name_};
    QCoreApplication application_{argc_, argv_};
    bool demo_open_ = true;
};

TEST_F(RocketServerTest, ADemoGetsTheTracksTheStudioExportsAndFollowsItsEdits) {
    testing::TempDir dir;
    tracks::SyncDocument document;
    document.tracks = {
        {"cam:x", {{0, 1.5f, Interpolation::kSmooth}, {32, -2.0f, Interpolation::kLinear}}},
        {"group/fog", {{8, 0.25f, Interpolation::kRamp}}},
    };
    tracks::SetDemoTracks(document, 120.0);
    RocketServer server;
    std::string error;
    ASSERT_TRUE(server.Listen(0, false, &error)) << error;
    std::vector<int32_t> rows;
    std::vector<std::string> errors;
    server.on_row = [&](int32_t row) { rows.push_back(row); };
    server.on_error = [&](const std::string& message) { errors.push_back(message); };

    TestDemo demo(server.Port());
    ASSERT_TRUE(demo.Connected());
    demo.Send(std::string(rocket::kDemoGreeting));
    demo.Ask("cam:x");
    demo.Ask("group/fog");
    demo.Ask("nowhere");
    ASSERT_TRUE(Until(demo, [&] {
        return demo.Tracks()[0].keys.size() == 2 && demo.Tracks()[1].keys.size() == 1;
    }));
    EXPECT_TRUE(demo.Greeted());
    EXPECT_EQ(server.AskedTracks(), (std::vector<std::string>{"cam:x", "group/fog", "nowhere"}));
    ASSERT_TRUE(tracks::WriteTrackFiles(tracks::DemoTrackList(), dir / "sync", &error)) << error;
    for (size_t i = 0; i < 2; ++i) {
        const Track& served = demo.Tracks()[i];
        Track exported{served.name, {}};
        ASSERT_TRUE(tracks::DecodeTrackFile(
            testing::ReadBytes(tracks::TrackFileName(dir / "sync", served.name)), &exported,
            &error))
            << error;
        EXPECT_EQ(served, exported) << served.name;
        for (double row : {-1.0, 3.5, 16.0, 31.9, 40.0})
            EXPECT_EQ(served.Value(row), exported.Value(row)) << served.name << " at " << row;
    }
    EXPECT_TRUE(demo.Tracks()[2].keys.empty());

    // Edits, the cursor, the pause and a save reach the demo; its row reaches the studio.
    server.KeySet("group/fog", {16, 0.75f, Interpolation::kLinear});
    server.KeyDeleted("cam:x", 0);
    server.KeySet("not asked", {1, 1.0f, Interpolation::kStep});
    server.SetRow(40);
    server.SetPaused(true);
    server.SaveTracks();
    demo.Send(rocket::EncodeSetRow(12));
    ASSERT_TRUE(Until(demo, [&] { return demo.Saves() == 1 && !rows.empty(); }));
    EXPECT_EQ(demo.Tracks()[1].keys, (std::vector<Key>{{8, 0.25f, Interpolation::kRamp},
                                                       {16, 0.75f, Interpolation::kLinear}}));
    EXPECT_EQ(demo.Tracks()[0].keys, (std::vector<Key>{{32, -2.0f, Interpolation::kLinear}}));
    EXPECT_EQ(demo.Row(), 40);
    EXPECT_EQ(demo.Paused(), true);
    EXPECT_EQ(rows, std::vector<int32_t>{12});

    // A command no demo sends: dropped, with a message naming the peer.
    demo.Send(std::string(1, '\x09'));
    ASSERT_TRUE(Until(demo, [&] { return !demo_open_; }));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Rocket demo 127.0.0.1:"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("sent command 9, which a demo does not send"), std::string::npos)
        << errors[0];
    EXPECT_FALSE(server.Connected());
    tracks::ClearDemoTracks();
}

TEST_F(RocketServerTest, APeerThatIsNoRocketDemoIsDropped) {
    RocketServer server;
    std::string error;
    ASSERT_TRUE(server.Listen(0, false, &error)) << error;
    std::vector<std::string> errors;
    server.on_error = [&](const std::string& message) { errors.push_back(message); };
    TestDemo demo(server.Port());
    demo.Send("GET / HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(Until(demo, [&] { return !demo_open_; }));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("did not greet as a Rocket demo"), std::string::npos) << errors[0];
    EXPECT_FALSE(demo.Greeted()) << "an editor answers only a demo's greeting";
}

}  // namespace
}  // namespace qvn::studio

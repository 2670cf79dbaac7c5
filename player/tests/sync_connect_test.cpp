// qvnplay --sync-connect against a Rocket editor of the test's own on a loopback socket: the
// player asks for the tracks its demo binds, plays with the editor's keys, reports its row,
// follows the editor's cursor and pause, and plays on when the editor goes away. The window's
// pixels are read from the virtual X server.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/text.h"
#include "gfx/image.h"
#include "tests/support/test_support.h"
#include "tracks/rocket_protocol.h"

namespace {

namespace fs = std::filesystem;
namespace rocket = qvn::tracks::rocket;
using qvn::testing::TempDir;

// Red: the LEVEL track; green: the demo time in tenths of a second.
constexpr const char* kShader =
    "uniform float level;\n"
    "void mainImage(out vec4 fragColor, in vec2 fragCoord) {\n"
    "    fragColor = vec4(level, iTime / 25.5, 0.5, 1.0);\n"
    "}\n";

// A Rocket editor's side of one connection, with generous time limits so that a player that
// never connects or never asks fails the test instead of hanging it.
class TestEditor {
  public:
    TestEditor() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 1);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~TestEditor() {
        Close();
        close(listener_);
    }
    int Port() const { return port_; }
    bool Accept() {
        pollfd entry{listener_, POLLIN, 0};
        if (poll(&entry, 1, 60000) != 1) return false;
        peer_ = accept(listener_, nullptr, nullptr);
        return peer_ >= 0;
    }
    void Send(const std::string& bytes) {
        ASSERT_EQ(send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // The next message the demo sends, or nothing within a minute.
    std::optional<rocket::Message> Receive() {
        for (;;) {
            rocket::Message message;
            std::string error;
            const auto result = decoder_.Next(&message, &error);
            if (result == rocket::Decoder::Result::kMessage) return message;
            if (result == rocket::Decoder::Result::kError) {
                ADD_FAILURE() << error;
                return std::nullopt;
            }
            pollfd entry{peer_, POLLIN, 0};
            if (poll(&entry, 1, 60000) != 1) return std::nullopt;
            char buffer[256];
            const ssize_t got = recv(peer_, buffer, sizeof buffer, 0);
            if (got <= 0) return std::nullopt;
            decoder_.Feed(buffer, static_cast<size_t>(got));
        }
    }
    void Close() {
        if (peer_ >= 0) close(peer_);
        peer_ = -1;
    }

  private:
    int listener_ = -1, peer_ = -1, port_ = 0;
    rocket::Decoder decoder_{rocket::Peer::kDemo};
};

uint32_t PixelAt(const qvn::Image& image, uint32_t x, uint32_t y) {
    const uint8_t* p = image.PixelAddress(x, y);
    return uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

TEST(SyncConnect, ThePlayerPlaysWithTheEditorsKeysAndFollowsItsCursorAndPause) {
    TempDir dir;
    const fs::path sample = fs::path(QVN_SOURCE_DIR) / "examples/demo/data";
    fs::create_directories(dir.Path() / "demo/data");
    for (const char* folder : {"shaders", "textures"})
        fs::copy(sample / folder, dir.Path() / "demo/data" / folder, fs::copy_options::recursive);
    dir.Write("demo/data/shaders/glsl/level.frag", kShader);
    const std::string script = dir.Write("demo/data/demo.txt",
                                         "FXINSTANCE G GLSL level.frag\n"
                                         "SYNCTIME 0\nFXSTART G\nFXCOMMAND G TRACK level level\n"
                                         "SYNCTIME 6\n");
    TestEditor editor;
    const std::string log = dir / "player.log";
    const std::string command =
        "cd " + dir.Path().string() +
        " && (SDL_AUDIODRIVER=dummy exec " QVNPLAY_PATH
        " --size 320x240 --sync-connect 127.0.0.1:" +
        std::to_string(editor.Port()) + " " + script + " > " + log +
        " 2>&1) & player=$!; " QVN_WINDOW_GRAB_PATH " --title qvnplay --from-picture --out " +
        (dir / "grab") +
        " --at 2 --at 3 --at 4 --at 5 --at 6 --at 7 --at 8; grabbed=$?; wait $player; echo $? > " +
        (dir / "status") + "; exit $grabbed";
    auto run = std::async(std::launch::async, [&] { return qvn::testing::RunCommand(command); });

    ASSERT_TRUE(editor.Accept()) << "the player never connected";
    editor.Send(std::string(rocket::kEditorGreeting));
    // The demo greets, asks for its track, then reports the row it plays from.
    std::optional<rocket::Message> asked = editor.Receive();
    ASSERT_TRUE(asked) << qvn::testing::ReadBytes(log);
    EXPECT_EQ(asked->command, rocket::Command::kGetTrack);
    EXPECT_EQ(qvn::ToLowerAscii(asked->name), "level");
    std::optional<rocket::Message> row = editor.Receive();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->command, rocket::Command::kSetRow);
    // 0.25 at row 0, linear to 0.75 at row 32: 0.5 at row 16, one second in at 16 rows a
    // second. The demo stops there.
    editor.Send(rocket::EncodeSetKey(0, {0, 0.25f, qvn::tracks::Interpolation::kLinear}));
    editor.Send(rocket::EncodeSetKey(0, {32, 0.75f, qvn::tracks::Interpolation::kStep}));
    editor.Send(rocket::EncodePause(true));
    editor.Send(rocket::EncodeSetRow(16));

    // The pictures taken, the editor goes away; the player plays on to its end by itself.
    const auto grabbed = [&] { return fs::exists(dir / "grab6.tga"); };
    for (int i = 0; i < 600 && !grabbed(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    editor.Close();
    const qvn::testing::CommandResult result = run.get();
    const std::string output = qvn::testing::ReadBytes(log);
    ASSERT_EQ(result.exit_code, 0) << result.out << output;
    EXPECT_EQ(std::atoi(qvn::testing::ReadBytes(dir / "status").c_str()), 0) << output;
    // A busy machine may take a while to handle the editor's commands: the last two pictures,
    // seconds after it sent them, show the demo paused where the editor put it.
    std::vector<uint32_t> pixels;
    for (const char* name : {"grab5.tga", "grab6.tga"}) {
        qvn::Image picture;
        ASSERT_EQ(picture.Load(dir / name), 0) << name << "\n" << result.out << output;
        pixels.push_back(PixelAt(picture, picture.width / 2, picture.height / 2));
    }
    for (const uint32_t pixel : pixels) {
        EXPECT_NEAR(static_cast<int>(pixel >> 16 & 0xFF), 128, 1) << std::hex << pixel;
        EXPECT_NEAR(static_cast<int>(pixel >> 8 & 0xFF), 10, 1)
            << "paused at 1 s: " << std::hex << pixel;
    }
    EXPECT_NE(output.find("Rocket editor 127.0.0.1:" + std::to_string(editor.Port()) +
                          ": closed the connection"),
              std::string::npos)
        << output;
}

}  // namespace

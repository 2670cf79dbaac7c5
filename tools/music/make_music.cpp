// Writes the sample demo's music: tune.mp3 (a synthesised groove with a clear beat on every
// half second) and tune.mod (a four-channel module with synthesised samples).
//
// MUSIC starts a stream 0.3 s into its data (the start lead of audio/music_effect.cpp), so the
// groove begins 0.3 s into tune.mp3, after silence that is never heard: a song started at T
// sounds its first kick at T, and the beats fall on the demo's whole and half seconds, where
// the script's cuts are. A module starts at the whole second below that point, its first row,
// so tune.mod needs no lead-in.
//
//   make_music [output directory]     default: examples/demo/data/music
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/music/music_synth.h"

namespace {

// Through a temporary file, so a failed run never leaves half a song behind.
bool WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    const std::filesystem::path temporary = path.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.good()) {
            std::fprintf(stderr, "make_music: cannot write %s\n", temporary.c_str());
            return false;
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::fprintf(stderr, "make_music: cannot rename %s: %s\n", temporary.c_str(),
                     error.message().c_str());
        std::filesystem::remove(temporary, error);
        return false;
    }
    std::printf("%s: %zu bytes\n", path.c_str(), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path directory = argc > 1 ? argv[1] : "examples/demo/data/music";
    std::error_code error;
    std::filesystem::create_directories(directory, error);

    // 55 seconds at 120 beats a minute after the lead, 96 kbit/s: about 660 KB. A longer groove
    // only adds beats at its end, so the first seconds of a longer tune are those of a shorter
    // one.
    constexpr double kMusicStartLead = 0.3;
    const std::string mp3 = qvn::music::EncodeMp3(
        qvn::music::AfterSilence(qvn::music::Groove(55.0, 120.0), kMusicStartLead), 96);
    if (mp3.empty()) {
        std::fprintf(stderr, "make_music: the MP3 encoder failed\n");
        return 1;
    }
    const std::string mod = qvn::music::WriteMod(qvn::music::DemoModule());
    return WriteFile(directory / "tune.mp3", mp3) && WriteFile(directory / "tune.mod", mod) ? 0 : 1;
}

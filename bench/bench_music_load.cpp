// The MUSIC effect's load of a long song, for bench/music_load.sh: the whole MP3 decoded into
// memory by the audio layer, as a demo's load does.
//
//   bench_music_load --write FILE [SECONDS]   writes a synthesised 128 kbit/s MP3 (default 300 s)
//   bench_music_load FILE                     loads it once; prints the seconds the load took and
//                                             the process's peak resident memory before and after
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "audio/audio_layer.h"
#include "tools/music/music_synth.h"

namespace {

long PeakResidentKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int WriteSong(const char* path, double seconds) {
    const std::string mp3 = qvn::music::EncodeMp3(qvn::music::Groove(seconds, 120.0), 128);
    std::ofstream file(path, std::ios::binary);
    file << mp3;
    file.close();
    if (mp3.empty() || !file) {
        std::fprintf(stderr, "bench_music_load: cannot write %s\n", path);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "--write")
        return WriteSong(argv[2], argc >= 4 ? std::atof(argv[3]) : 300.0);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_music_load --write FILE [SECONDS] | FILE\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    if (bytes.empty()) {
        std::fprintf(stderr, "bench_music_load: cannot read %s\n", argv[1]);
        return 1;
    }
    const long before = PeakResidentKilobytes();
    const auto start = std::chrono::steady_clock::now();
    const qvn::audio::Handle stream = qvn::audio::CreateStream(bytes.data(), bytes.size());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (stream == qvn::audio::kNoHandle) {
        std::fprintf(stderr, "bench_music_load: %s\n", qvn::audio::LastError().c_str());
        return 1;
    }
    const double decoded_mb =
        static_cast<double>(qvn::audio::GetStreamLength(stream)) / (1024.0 * 1024.0);
    std::printf(
        "load %.3f s, decoded %.1f MB, peak resident %.1f MB before the load, %.1f MB after\n",
        seconds, decoded_mb, static_cast<double>(before) / 1024.0,
        static_cast<double>(PeakResidentKilobytes()) / 1024.0);
    qvn::audio::FreeStream(stream);
    return 0;
}

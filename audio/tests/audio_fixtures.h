// Fixtures of the audio tests: a clean layer and detector for every test, music files made on
// the spot (tools/music synthesises them; libsndfile encodes FLAC and Ogg Vorbis), and a demo
// data tree in a temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tools/music/music_synth.h"

namespace qvn::testing {

// Every audio test resets the layer, the detector, the mute flag and the clock before and after.
class AudioTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
};

// FLAC or Ogg Vorbis (a libsndfile major format and subtype), encoded in memory.
std::string EncodeWithSndfile(const music::Pcm& pcm, int format);

// `flac` (one encoded by EncodeWithSndfile) with the length its stream header gives set to
// `frames`: 0 is how a FLAC written as a stream says it does not know its length.
std::string WithFlacLength(std::string flac, uint64_t frames);
// The 42 bytes that open a FLAC file (the signature and a stream header of 44100 Hz stereo,
// length unknown) and no audio frames after them.
std::string FlacHeaderWithoutFrames();
// A FLAC of `blocks` blocks of 65535 frames of 44100 Hz stereo silence, length unknown: each
// block is a frame of 17 bytes or so (two constant subframes) that decodes to 256 KB.
std::string SilentFlac(uint32_t blocks);
// Bytes from a fixed seed, the same in every run.
std::string RandomBytes(size_t count);

// The decoded samples of a stream, as the layer holds them.
std::vector<int16_t> StreamSamples(uint32_t stream);

// A demo root with "data/music/" below it, made the working directory while alive.
class DemoTree {
  public:
    DemoTree();
    // Writes data/music/<name> (lower case, as a demo's data tree is stored).
    void AddMusic(const std::string& name, const std::string& bytes);
    const TempDir& Dir() const { return dir_; }

  private:
    TempDir dir_;
    std::unique_ptr<ScopedWorkingDirectory> cwd_;
};

}  // namespace qvn::testing

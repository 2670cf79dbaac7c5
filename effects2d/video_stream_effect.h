// VIDEOSTREAM: the video track of a file in data/videos/ shown full screen, looping with the
// demo's time, tinted by a modulation colour and blended in one of five ways.
//
// Load parameters: the file name below data/videos/ (any container and codec the video
// streams read). Commands: MODULATE r g b (0..1 each, missing ones 1), BLEND ADDITIVE /
// SUBSTRACTIVE / MULTIPLY / INVERT / NORMAL.
//
// A frame is decoded into the instance's texture only when the time reaches another frame; a
// frame that fails to decode is not drawn and is tried again on the next update.
//
// Ownership: the instance owns its stream and texture from Load to Unload (or destruction); a
// second Load releases the first one's.
#pragma once

#include <cstdint>

#include "gfx/resource_manager.h"
#include "runtime/effect.h"
#include "video/video_stream.h"

namespace qvn {

class VideoStreamEffect final : public Effect {
  public:
    static constexpr const char* kTypeName = "VIDEOSTREAM";
    static constexpr const char* kTypeDescription = "Reproduces a video stream";

    ~VideoStreamEffect() override;
    int Load(const char* instance_name, const char* parameters) override;
    int Unload() override;
    int Start(float time) override;
    int Stop() override { return 0; }
    int Reset() override { return 0; }
    int Update(float time) override;
    int Command(float time, const char* command) override;
    const char* GetName() override { return kTypeName; }
    const char* GetDescription() override { return kTypeDescription; }
    int GetLoadOptions(const OptionPair** options) override;
    int GetCommandOptions(const OptionPair** options) override;

    const VideoStream& Stream() const { return video_; }
    gfx::ResourceId Texture() const { return texture_; }
    uint32_t Modulate() const { return modulate_; }
    int Blend() const { return blend_; }

  private:
    VideoStream video_;
    uint32_t modulate_ = 0xFFFFFFFFu;
    float start_time_ = 0.0f;
    gfx::ResourceId texture_ = gfx::kNoResource;
    int last_frame_ = -1;  // the frame the texture holds; -1 for none
    int blend_ = 0;
};

}  // namespace qvn

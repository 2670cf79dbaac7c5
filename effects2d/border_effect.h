// BORDER: letterboxes the picture with an opaque black bar over the top and the bottom tenth
// of the screen, every frame. No parameters, no commands (not even LAYER).
#pragma once

#include "runtime/effect.h"

namespace qvn {

class BorderEffect final : public Effect {
  public:
    static constexpr const char* kTypeName = "BORDER";
    static constexpr const char* kTypeDescription = "Displays border";

    int Load(const char* instance_name, const char* parameters) override;
    int Unload() override { return 0; }
    int Start(float) override { return 0; }
    int Stop() override { return 0; }
    int Reset() override { return 0; }
    int Update(float time) override;
    int Command(float, const char*) override { return 0; }
    const char* GetName() override { return kTypeName; }
    const char* GetDescription() override { return kTypeDescription; }
};

}  // namespace qvn

// The post filter: the one FILTER instance of a demo, which the demo host drives itself. It
// renders layers 0 to 7 into its own target and composes the picture; the host asks it how to
// clear the frame. The filter effect registers itself here when it is created and unregisters
// when it is destroyed; the host never owns it.
#pragma once

#include <cstdint>

#include "runtime/effect.h"

namespace qvn {

class PostFilter : public Effect {
  public:
    virtual uint32_t ClearColor() = 0;  // 0xAARRGGBB
    virtual bool KeepsTarget() = 0;     // true: do not clear the colour target
};

PostFilter* GetPostFilter();
void SetPostFilter(PostFilter* filter);  // null when the filter goes away

}  // namespace qvn

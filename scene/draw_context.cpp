/*
 * Tests spheres against a view's planes and scales its viewport to target pixels, keeping no
 * state.
 */
#include "scene/draw_context.h"

#include <algorithm>

#include "gfx/display_device.h"

namespace qvn {

bool SphereOutside(const Plane planes[6], const Float3& centre, float radius) {
    for (int i = 0; i < 6; ++i) {
        const Plane& p = planes[i];
        // With unit normals this is a signed distance: at radius 2, -3 is outside but -1 still
        // touches.
        if (p.a * centre.x + p.b * centre.y + p.c * centre.z + p.d < -radius) return true;
    }
    return false;
}

gfx::Viewport SceneViewport(const SceneView& view) {
    gfx::Viewport viewport{};
    // Clamped before the cast, because converting a negative float to unsigned can be undefined.
    viewport.x = static_cast<uint32_t>(std::max(0.0f, gfx::ScaleX(view.viewport_x)));
    viewport.y = static_cast<uint32_t>(std::max(0.0f, gfx::ScaleY(view.viewport_y)));
    viewport.width = static_cast<uint32_t>(std::max(0.0f, gfx::ScaleX(view.viewport_width)));
    viewport.height = static_cast<uint32_t>(std::max(0.0f, gfx::ScaleY(view.viewport_height)));
    viewport.min_z = 0.0f;
    viewport.max_z = 1.0f;
    return viewport;
}

}  // namespace qvn

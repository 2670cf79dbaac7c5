/*
 * Keeps one float that SetDemoTime overwrites and GetDemoTime reads, starting at zero.
 */
#include "runtime/demo_clock.h"

namespace qvn {
namespace {
float g_demo_time = 0.0f;
}  // namespace

float GetDemoTime() {
    return g_demo_time;
}

float SetDemoTime(float seconds) {
    g_demo_time = seconds;
    return g_demo_time;
}

}  // namespace qvn

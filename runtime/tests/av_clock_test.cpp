// The playing clock: the wall clock alone without music, pulled toward the music while it is
// heard, never stepping and never running backwards.
#include "runtime/av_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>

namespace qvn {
namespace {

constexpr double kFrameMs = 16.0;

// The music's demo time reported at wall time `wall_ms`, or none.
using Audio = std::function<std::optional<double>(double wall_ms)>;

// Steps of `block_ms` the output takes sound in: the position seen moves only at block ends.
std::optional<double> InBlocks(double ms, double block_ms) {
    return std::floor(ms / block_ms) * block_ms;
}

TEST(AvClockTest, FollowsTheMusicSmoothlyAndFallsBackToTheWallClock) {
    struct Case {
        const char* name;
        Audio audio;
        double seconds;
        // Over the second half: the mean difference within `tolerance` of this, and no single
        // one further than `spread` from it (a position seen in blocks is off by up to one).
        std::optional<double> final_difference;
        double tolerance;
        double spread;
        bool wall_clock_exactly;
        // From this wall time on, every frame moves the demo by exactly the wall time passed and
        // shows no difference.
        std::optional<double> wall_rate_from;
    };
    const Case cases[] = {
        {"no music: the wall clock exactly", [](double) { return std::nullopt; }, 10, std::nullopt,
         0, 0, true, 1000},
        // Switched off, the music plays silently and the main window passes no position: the
        // wall clock takes over at once from where the music had pulled the demo, not after
        // the stall time.
        {"sound switched off while the music leads by 100 ms",
         [](double w) { return w < 2000 ? std::optional<double>(w + 100) : std::nullopt; }, 3,
         std::nullopt, 0, 0, false, 2000},
        {"steady music in step with the wall clock", [](double w) { return InBlocks(w, 23.2); }, 10,
         0.0, 1.0, 23.2, false, std::nullopt},
        {"music ahead by 100 ms is caught up", [](double w) { return w + 100; }, 5, 0.0, 1.0, 1.0,
         false, std::nullopt},
        {"music behind by 100 ms is waited for", [](double w) { return w - 100; }, 5, 0.0, 1.0, 1.0,
         false, std::nullopt},
        // A sound card a little fast: over 60 s the wall clock alone would be 600 ms behind.
        {"music 1% fast over a minute",
         [](double w) { return InBlocks(1000 + (w - 1000) * 1.01, 23.2); }, 60, 0.0, 3.0, 23.2,
         false, std::nullopt},
        {"music that stalls hands over to the wall clock",
         [](double w) { return std::min(w, 3000.0); }, 6, std::nullopt, 0, 0, false, std::nullopt},
    };
    for (const Case& c : cases) {
        AvClock clock;
        clock.Start(1000, 1000);
        double previous = clock.Now();
        const int frames = static_cast<int>(c.seconds * 1000 / kFrameMs);
        double wall = 1000;
        double sum = 0;
        int counted = 0;
        double lowest = 1e9, highest = -1e9;
        for (int f = 1; f <= frames; ++f) {
            wall = 1000 + f * kFrameMs;
            const double now = clock.Advance(wall, c.audio(wall));
            // Never backwards, never a step: the rate stays within the slew limit.
            ASSERT_GE(now - previous, kFrameMs * (1 - AvClock::kMaxSlew) - 1e-9) << c.name;
            ASSERT_LE(now - previous, kFrameMs * (1 + AvClock::kMaxSlew) + 1e-9) << c.name;
            if (c.wall_rate_from && wall >= *c.wall_rate_from) {
                ASSERT_DOUBLE_EQ(now - previous, kFrameMs) << c.name << " at " << wall;
                ASSERT_FALSE(clock.Difference().has_value()) << c.name << " at " << wall;
            }
            previous = now;
            if (f > frames / 2 && clock.Difference()) {
                sum += *clock.Difference();
                ++counted;
                lowest = std::min(lowest, *clock.Difference());
                highest = std::max(highest, *clock.Difference());
            }
        }
        if (c.final_difference) {
            ASSERT_EQ(counted, frames - frames / 2) << c.name << ": the music ran the clock";
            const double mean = sum / counted;
            EXPECT_NEAR(mean, *c.final_difference, c.tolerance) << c.name;
            EXPECT_LE(highest - mean, c.spread + 1e-9) << c.name;
            EXPECT_LE(mean - lowest, c.spread + 1e-9) << c.name;
        } else {
            EXPECT_FALSE(clock.Difference().has_value()) << c.name;
        }
        if (c.wall_clock_exactly) {
            EXPECT_DOUBLE_EQ(clock.Now(), wall) << c.name;
        }
    }
}

TEST(AvClockTest, AfterAStallTheWallClockRunsAtItsOwnRate) {
    AvClock clock;
    clock.Start(0, 0);
    double wall = 0;
    for (; wall < 1000; wall += 16) clock.Advance(wall, wall);
    for (; wall < 1500; wall += 16) clock.Advance(wall, 1000.0);
    const double at = clock.Now();
    clock.Advance(wall, 1000.0);
    EXPECT_DOUBLE_EQ(clock.Now() - at, 16.0);
    EXPECT_FALSE(clock.Difference().has_value());
    // The music moving again takes the clock back.
    clock.Advance(wall + 16, wall + 16);
    EXPECT_TRUE(clock.Difference().has_value());
}

TEST(AvClockTest, AWallClockGoingBackHoldsTheDemoTime) {
    AvClock clock;
    clock.Start(500, 100);
    EXPECT_DOUBLE_EQ(clock.Advance(50, std::nullopt), 500);
    EXPECT_DOUBLE_EQ(clock.Advance(110, std::nullopt), 510);
}

TEST(AvClockTest, StatusText) {
    EXPECT_EQ(FormatAvDifference(0.44), "A/V 0.4 ms");
    EXPECT_EQ(FormatAvDifference(-12.25), "A/V -12.2 ms");
    EXPECT_EQ(FormatAvDifference(std::nullopt), "-");
    EXPECT_EQ(FormatAvDifference(NAN), "-");
}

}  // namespace
}  // namespace qvn

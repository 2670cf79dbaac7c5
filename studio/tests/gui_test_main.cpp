// The studio's widget tests: one application object for the whole program, made the way the
// studio makes it, under a user locale that writes decimal commas (scripts/deps.sh generates
// de_DE.UTF-8; the locale test fails when it is missing).
#include <gtest/gtest.h>

#include <QApplication>

#include <clocale>
#include <cstdlib>

#include "engine/engine.h"
#include "studio/app_frame.h"
#include "studio/tests/studio_fixture.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    if (locale_t comma = newlocale(LC_ALL_MASK, "de_DE.UTF-8", nullptr)) {
        freelocale(comma);
        setenv("LC_ALL", "de_DE.UTF-8", 1);
        qvn::studio::testing::g_comma_locale = true;
    }
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::unique_ptr<QApplication> application = qvn::studio::CreateStudioApplication(argc, argv);
    // Tests close windows and go on.
    application->setQuitOnLastWindowClosed(false);
    qvn::engine::InitEngine({});
    return RUN_ALL_TESTS();
}

// Project > Settings in the window: the picture shape chosen in the dialog goes into the
// project's settings file with the next save, which the engine reads, and a wide project opens
// with a 16:9 back buffer, preview pane and pointer space.
#include "studio/project_settings_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QWidget>

#include <optional>
#include <string>

#include "gfx/device.h"
#include "gfx/display_device.h"
#include "runtime/picture_shape.h"
#include "studio/preview_window.h"
#include "studio/settings_store.h"
#include "studio/tests/studio_fixture.h"

namespace qvn::studio::testing {
namespace {

using ProjectSettingsTest = StudioTest;

gfx::SurfaceDesc BackBuffer() {
    gfx::SurfaceDesc desc{};
    gfx::Surface* back = nullptr;
    if (gfx::display::GetDevice() && gfx::display::GetDevice()->GetBackBuffer(0, &back) == 0) {
        back->GetDesc(&desc);
        back->Release();
    }
    return desc;
}

void AnswerShape(int index) {
    WhenDialogOpens([index](QWidget* dialog) {
        auto* shape = dialog->findChild<QComboBox*>(QStringLiteral("projectShape"));
        ASSERT_NE(shape, nullptr);
        shape->setCurrentIndex(index);
        static_cast<QDialog*>(dialog)->accept();
    });
}

TEST_F(ProjectSettingsTest, TheShapeChosenIsSavedAndAWideProjectOpensWide) {
    MainWindow& window = OpenWindow();
    const std::string script = CopyOfSampleDemo();
    ASSERT_EQ(window.LoadProjectFile(script), 0) << messages_.LastError();
    EXPECT_EQ(BackBuffer().width, 640u);
    EXPECT_EQ(BackBuffer().height, 480u);

    AnswerShape(1);
    window.OnMenuCommand(kMenuProjectSettings);
    EXPECT_TRUE(window.Document().Settings().widescreen);
    EXPECT_EQ(window.SaveProject(), 0) << messages_.LastError();
    EXPECT_NE(ReadBytes(script + ".cfg").find("<WIDESCREEN>"), std::string::npos);
    EXPECT_EQ(ReadPictureShape(script), PictureShape::kWide);

    ASSERT_EQ(window.LoadProjectFile(script), 0) << messages_.LastError();
    EXPECT_EQ(BackBuffer().width, 854u);
    EXPECT_EQ(BackBuffer().height, 480u);
    EXPECT_NEAR(gfx::GetVirtualScreenWidth(), 853.333f, 1e-3f);
    // The pane keeps 16:9 (within the layout's integer division).
    const QWidget* pane = window.Preview().GetHandle();
    EXPECT_NEAR(static_cast<double>(pane->width()) / pane->height(), 16.0 / 9.0, 0.01);
    // The pointer at the pane's right edge is at the wide space's right edge.
    int x = 0, y = 0;
    ASSERT_TRUE(PreviewWindow::ToPictureCoordinates(pane->width() - 1, 0, pane->width(),
                                                    pane->height(), &x, &y, 853.333));
    EXPECT_GE(x, 850);

    // Back to 4:3: saved, and the next load is 640 x 480 again.
    AnswerShape(0);
    window.OnMenuCommand(kMenuProjectSettings);
    EXPECT_EQ(window.SaveProject(), 0) << messages_.LastError();
    EXPECT_EQ(ReadBytes(script + ".cfg").find("<WIDESCREEN>"), std::string::npos);
    ASSERT_EQ(window.LoadProjectFile(script), 0) << messages_.LastError();
    EXPECT_EQ(BackBuffer().width, 640u);
    EXPECT_FLOAT_EQ(gfx::GetVirtualScreenWidth(), 640.0f);
}

// The preview's multisampling comes from the preferences ("Msaa"): off unless set, 4 when set
// to 4 (the software renderer offers it), and a value the GL cannot take is ignored.
TEST_F(ProjectSettingsTest, ThePreviewIsMultisampledAsThePreferencesSay) {
    MainWindow& window = OpenWindow();
    const std::string script = CopyOfSampleDemo();
    struct Case {
        std::optional<int32_t> setting;
        uint32_t samples;
    };
    for (const Case& c : {Case{std::nullopt, 0}, Case{4, 4}, Case{3, 0}}) {
        if (c.setting) {
            ASSERT_TRUE(WriteSettingInt("", "Msaa", *c.setting));
        }
        ASSERT_EQ(window.LoadProjectFile(script), 0) << messages_.LastError();
        EXPECT_EQ(gfx::display::GetDevice()->GetMultisampleSamples(), c.samples)
            << (c.setting ? *c.setting : -1);
    }
}

}  // namespace
}  // namespace qvn::studio::testing

// "Export Video...".
//
// Sections: the dialog; the export.
#include "studio/video_export.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "app/diagnostics.h"
#include "app/text.h"
#include "audio/music_effect.h"
#include "engine/video_export.h"
#include "runtime/frame_export.h"
#include "studio/export_progress.h"
#include "studio/main_window.h"

namespace qvn::studio {

namespace {

// The preview's size, at which the studio's device renders.
constexpr int kRenderWidth = 640;
constexpr int kRenderHeight = 480;

}  // namespace

// ---- The dialog ------------------------------------------------------------------------------

std::optional<VideoExportChoice> AskVideoExport(QWidget* owner, const VideoExportChoice& initial) {
    QDialog dialog(owner);
    dialog.setWindowTitle(QStringLiteral("Export Video"));
    auto* form = new QFormLayout;

    auto* path = new QLineEdit(QString::fromStdString(initial.path));
    path->setObjectName(QStringLiteral("videoPath"));
    auto* browse = new QPushButton(QStringLiteral("Browse..."));
    browse->setObjectName(QStringLiteral("videoBrowse"));
    QObject::connect(browse, &QPushButton::clicked, &dialog, [&dialog, path] {
        const QString chosen = QFileDialog::getSaveFileName(
            &dialog, QStringLiteral("Export Video"), path->text(),
            QStringLiteral("MP4 video (*.mp4);;Matroska video (*.mkv);;QuickTime video (*.mov);;"
                           "WebM video (*.webm)"));
        if (!chosen.isEmpty()) path->setText(chosen);
    });
    auto* file_row = new QHBoxLayout;
    file_row->addWidget(path, 1);
    file_row->addWidget(browse);
    form->addRow(QStringLiteral("File:"), file_row);

    auto* size = new QComboBox;
    size->setObjectName(QStringLiteral("videoSize"));
    for (const VideoSizePreset& preset : kVideoSizePresets) {
        size->addItem(QStringLiteral("%1 x %2").arg(preset.width).arg(preset.height));
        if (preset.width == initial.width && preset.height == initial.height)
            size->setCurrentIndex(size->count() - 1);
    }
    form->addRow(QStringLiteral("Size:"), size);

    auto* fit = new QComboBox;
    fit->setObjectName(QStringLiteral("videoFit"));
    fit->addItem(QStringLiteral("4:3 picture centred"));
    fit->addItem(QStringLiteral("Stretched to the size"));
    fit->setCurrentIndex(initial.keep_aspect ? 0 : 1);
    form->addRow(QStringLiteral("Picture:"), fit);

    auto* fps = new QDoubleSpinBox;
    fps->setObjectName(QStringLiteral("videoFps"));
    fps->setRange(1.0, 240.0);
    fps->setDecimals(2);
    fps->setValue(static_cast<double>(initial.fps));
    form->addRow(QStringLiteral("Frames a second:"), fps);

    auto* crf = new QSpinBox;
    crf->setObjectName(QStringLiteral("videoCrf"));
    crf->setRange(0, 51);
    crf->setValue(initial.crf);
    crf->setToolTip(
        QStringLiteral("Constant quality: 0 is lossless, 18 looks lossless, 23 is "
                       "the usual, 51 the worst"));
    form->addRow(QStringLiteral("Quality (CRF):"), crf);

    auto* whole = new QRadioButton(QStringLiteral("Whole demo"));
    whole->setObjectName(QStringLiteral("videoWholeDemo"));
    auto* range = new QRadioButton(QStringLiteral("From"));
    range->setObjectName(QStringLiteral("videoRange"));
    auto* group = new QButtonGroup(&dialog);
    group->addButton(whole);
    group->addButton(range);
    (initial.whole_demo ? whole : range)->setChecked(true);
    const auto seconds_box = [](const char* name, float value) {
        auto* box = new QDoubleSpinBox;
        box->setObjectName(QString::fromLatin1(name));
        box->setRange(0.0, 24.0 * 3600.0);
        box->setDecimals(2);
        box->setSuffix(QStringLiteral(" s"));
        box->setValue(static_cast<double>(value));
        return box;
    };
    QDoubleSpinBox* from = seconds_box("videoFrom", initial.from);
    QDoubleSpinBox* to = seconds_box("videoTo", initial.to);
    const auto enable_range = [whole, from, to] {
        from->setEnabled(!whole->isChecked());
        to->setEnabled(!whole->isChecked());
    };
    enable_range();
    QObject::connect(whole, &QRadioButton::toggled, &dialog, enable_range);
    auto* range_row = new QHBoxLayout;
    range_row->addWidget(range);
    range_row->addWidget(from);
    range_row->addWidget(new QLabel(QStringLiteral("to")));
    range_row->addWidget(to);
    auto* range_column = new QVBoxLayout;
    range_column->addWidget(whole);
    range_column->addLayout(range_row);
    form->addRow(QStringLiteral("Range:"), range_column);

    auto* note = new QLabel(QStringLiteral(
        "The picture is rendered at the preview's 640 x 480 and scaled to the video's size."));
    note->setWordWrap(true);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Export"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

    auto* layout = new QVBoxLayout(&dialog);
    layout->addLayout(form);
    layout->addWidget(note);
    layout->addWidget(buttons);

    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    VideoExportChoice choice;
    choice.path = path->text().trimmed().toStdString();
    const VideoSizePreset& preset = kVideoSizePresets[std::max(0, size->currentIndex())];
    choice.width = preset.width;
    choice.height = preset.height;
    choice.keep_aspect = fit->currentIndex() == 0;
    choice.fps = static_cast<float>(fps->value());
    choice.crf = crf->value();
    choice.whole_demo = whole->isChecked();
    choice.from = static_cast<float>(from->value());
    choice.to = static_cast<float>(to->value());
    return choice;
}

// ---- The export ------------------------------------------------------------------------------

int ExportVideo(MainWindow& window, const VideoExportChoice& choice) {
    if (!window.IsLoaded()) return 0;
    if (choice.path.empty()) {
        ErrorBox("Cannot export a video: no file was given");
        return -1;
    }
    std::error_code error;
    const std::string path = std::filesystem::absolute(choice.path, error).string();
    const float demo_end = static_cast<float>(window.EndTick()) * 0.01f;
    const float from = choice.whole_demo ? 0.0f : choice.from;
    const float to = choice.whole_demo ? demo_end : choice.to;
    const std::vector<float> times = ExportFrameTimes(from, to, choice.fps);
    if (times.empty()) {
        ErrorBox("Cannot write %s: no frames between %.2f s and %.2f s", path.c_str(),
                 static_cast<double>(from), static_cast<double>(to));
        return -1;
    }

    engine::VideoExportSettings settings;
    settings.path = path;
    settings.width = choice.width;
    settings.height = choice.height;
    settings.render_width = kRenderWidth;
    settings.render_height = kRenderHeight;
    settings.keep_aspect = choice.keep_aspect;
    settings.fps = choice.fps;
    settings.crf = choice.crf;
    engine::VideoFrameSink sink(settings);
    if (sink.Open() != 0) return -1;
    sink.SetFrameTimes(times);

    const bool no_sound_on_stop = window.NoSoundOnStop();
    const int tick_before = window.CurrentTick();
    // Playback ends first, so that the refresh below mutes the music rather than restarting
    // it; the video's sound is the mix of the silently played channels.
    window.StopPlaying();
    window.SetNoSoundOnStop(true);
    window.Refresh();

    int result;
    {
        ExportProgress progress(window.GetHandle(), "Export Video", times.size());
        result = window.RenderFrameTimes(times, sink, [&](size_t done) {
            if (progress.Step(done)) return true;
            // Before the sequence finishes the sink, so that nothing is written.
            sink.Abort();
            return false;
        });
        // Cancel pressed on the last frame: the sink was aborted all the same.
        if (result == 0 && progress.Cancelled()) result = 1;
    }

    window.SetNoSoundOnStop(no_sound_on_stop);
    if (result < 0) {
        sink.Abort();
        window.SetCurrentTick(tick_before);
    }
    window.Refresh();
    return result;
}

int ExportVideoFromDialog(MainWindow& window) {
    if (!window.IsLoaded()) return 0;
    VideoExportChoice initial;
    // The demo's root is the working directory, where "Export TGAs" writes too.
    std::error_code error;
    initial.path = (std::filesystem::current_path(error) / "demo.mp4").string();
    initial.to = static_cast<float>(window.EndTick()) * 0.01f;
    const std::optional<VideoExportChoice> choice = AskVideoExport(window.GetHandle(), initial);
    if (!choice) return 0;
    return ExportVideo(window, *choice);
}

}  // namespace qvn::studio

// "Export Video...".
//
// Sections: the dialog; the export.
#include "studio/video_export.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QCoreApplication>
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
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "app/atomic_file.h"
#include "app/diagnostics.h"
#include "app/text.h"
#include "runtime/frame_export.h"
#include "studio/export_progress.h"
#include "studio/main_window.h"
#include "studio/project_files.h"
#include "studio/tool_process.h"

namespace qvn::studio {

// ---- The dialog ------------------------------------------------------------------------------

std::optional<VideoExportChoice> AskVideoExport(QWidget* owner, const VideoExportChoice& initial) {
    // Lives on the stack and runs modally, so the widgets can be read after exec() returns and are
    // destroyed with it on either way out.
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
        // Cancelling the file dialog gives an empty string, which must not wipe the path already
        // typed.
        if (!chosen.isEmpty()) path->setText(chosen);
    });
    auto* file_row = new QHBoxLayout;
    file_row->addWidget(path, 1);
    file_row->addWidget(browse);
    form->addRow(QStringLiteral("File:"), file_row);

    auto* size = new QComboBox;
    size->setObjectName(QStringLiteral("videoSize"));
    // Items are added in the order of kVideoSizePresets, because the chosen index is later used to
    // look the preset up again. An initial size that matches no preset leaves the first item
    // selected.
    for (const VideoSizePreset& preset : kVideoSizePresets) {
        size->addItem(QStringLiteral("%1 x %2").arg(preset.width).arg(preset.height));
        if (preset.width == initial.width && preset.height == initial.height)
            size->setCurrentIndex(size->count() - 1);
    }
    form->addRow(QStringLiteral("Size:"), size);

    auto* fit = new QComboBox;
    fit->setObjectName(QStringLiteral("videoFit"));
    fit->addItem(QStringLiteral("Picture centred between bars"));
    fit->addItem(QStringLiteral("Stretched to the size"));
    // Index 0 means keep the aspect; the reading of the choice below relies on the same item
    // order.
    fit->setCurrentIndex(initial.keep_aspect ? 0 : 1);
    form->addRow(QStringLiteral("Picture:"), fit);

    auto* fps = new QDoubleSpinBox;
    fps->setObjectName(QStringLiteral("videoFps"));
    // The range has to be set before the value: a spin box limits a value as it is set, and the
    // default maximum of 99.99 would turn 120 frames a second into 99.99. Two decimals also round
    // the rate, so 23.976 becomes 23.98.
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

    auto* msaa = new QComboBox;
    msaa->setObjectName(QStringLiteral("videoMsaa"));
    for (const int samples : {0, 2, 4, 8}) {
        // The sample count travels as the item's data, so the result does not depend on the item
        // order. An initial count outside this list leaves "Off" selected.
        msaa->addItem(samples ? QStringLiteral("%1x").arg(samples) : QStringLiteral("Off"),
                      samples);
        if (samples == initial.msaa) msaa->setCurrentIndex(msaa->count() - 1);
    }
    msaa->setToolTip(QStringLiteral("Multisampled anti-aliasing: smooth 3D edges at little cost"));
    form->addRow(QStringLiteral("Anti-aliasing:"), msaa);

    auto* supersample = new QSpinBox;
    supersample->setObjectName(QStringLiteral("videoSupersample"));
    supersample->setRange(1, 4);
    supersample->setValue(initial.supersample);
    supersample->setPrefix(QStringLiteral("x "));
    supersample->setToolTip(
        QStringLiteral("Renders each frame this many times wider and taller and averages it "
                       "down: smooth edges, at the cost of time"));
    form->addRow(QStringLiteral("Supersampling:"), supersample);

    auto* whole = new QRadioButton(QStringLiteral("Whole demo"));
    whole->setObjectName(QStringLiteral("videoWholeDemo"));
    auto* range = new QRadioButton(QStringLiteral("From"));
    range->setObjectName(QStringLiteral("videoRange"));
    // The group makes the two buttons exclusive, so listening to `whole` alone is enough: choosing
    // `range` unchecks it and fires its toggled signal.
    auto* group = new QButtonGroup(&dialog);
    group->addButton(whole);
    group->addButton(range);
    (initial.whole_demo ? whole : range)->setChecked(true);
    const auto seconds_box = [](const char* name, float value) {
        auto* box = new QDoubleSpinBox;
        box->setObjectName(QString::fromLatin1(name));
        // Set before the value for the same reason: a demo end of 180 s would otherwise be cut to
        // 99.99. Two decimals match the 1/100 s ticks.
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
    // The initial button was checked before the signal is connected, so the boxes need this first
    // call to get their state.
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
        "The demo is rendered at the video's size, as it stands in the studio (unsaved edits "
        "included); the studio stays usable meanwhile."));
    note->setWordWrap(true);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Export"));
    // Export closes the dialog without checking the fields; an empty path or a range without
    // frames is refused later by ExportVideo.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

    // Installing this layout and adding the form to it makes the dialog the parent of the widgets
    // created without one, so it deletes them.
    auto* layout = new QVBoxLayout(&dialog);
    layout->addLayout(form);
    layout->addWidget(note);
    layout->addWidget(buttons);

    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    VideoExportChoice choice;
    // A path of blanks alone becomes empty here and is then reported as no file given.
    choice.path = path->text().trimmed().toStdString();
    // currentIndex() is -1 when nothing is selected; the max keeps the array index valid.
    const VideoSizePreset& preset = kVideoSizePresets[std::max(0, size->currentIndex())];
    choice.width = preset.width;
    choice.height = preset.height;
    choice.keep_aspect = fit->currentIndex() == 0;
    choice.fps = static_cast<float>(fps->value());
    choice.crf = crf->value();
    choice.supersample = supersample->value();
    choice.msaa = msaa->currentData().toInt();
    choice.whole_demo = whole->isChecked();
    // The times are stored even for a whole demo; ExportVideo then ignores them.
    choice.from = static_cast<float>(from->value());
    choice.to = static_cast<float>(to->value());
    return choice;
}

// ---- The export ------------------------------------------------------------------------------

namespace {

// The name qvnplay writes under, beside the chosen file and with its extension (which picks
// the container): only a finished, uncancelled export is renamed to the chosen name.
std::string WorkingName(const std::string& path) {
    // The counter separates exports made by one process, and the process id separates studios
    // running at the same time.
    static int exports = 0;
    const std::filesystem::path chosen(path);
    // For /v/demo.mp4 the first export of process 1234 writes /v/.demo.exporting-1234-1.mp4.
    // Staying in the same folder keeps the final rename within one file system.
    return (chosen.parent_path() / FormatText(".%s.exporting-%d-%d%s",
                                              chosen.stem().string().c_str(),
                                              static_cast<int>(QCoreApplication::applicationPid()),
                                              ++exports, chosen.extension().string().c_str()))
        .string();
}

}  // namespace

// Returns 0 when the video was written or no demo is loaded, 1 when the user cancelled the
// rendering, and -1 after an error box. The checks come first, then the temporary script, the
// player's run under a working name, and last the rename. Until that rename, a file already at the
// chosen path is left as it was.
int ExportVideo(MainWindow& window, const VideoExportChoice& choice) {
    if (!window.IsLoaded()) return 0;
    if (choice.path.empty()) {
        ErrorBox("Cannot export a video: no file was given");
        return -1;
    }
    std::error_code error;
    // A relative name is resolved against the working directory: "demo.mp4" in /d becomes
    // /d/demo.mp4, in the messages as well as for the player.
    const std::string path = std::filesystem::absolute(choice.path, error).string();
    const float demo_end = static_cast<float>(window.EndTick()) * 0.01f;
    const float from = choice.whole_demo ? 0.0f : choice.from;
    const float to = choice.whole_demo ? demo_end : choice.to;
    // The player is given from, to and the rate, not these times; here they serve to refuse an
    // empty range and to give the progress dialog its total.
    const std::vector<float> times = ExportFrameTimes(from, to, choice.fps);
    if (times.empty()) {
        ErrorBox("Cannot write %s: no frames between %.2f s and %.2f s", path.c_str(),
                 static_cast<double>(from), static_cast<double>(to));
        return -1;
    }
    const std::string player = FindStudioTool("qvnplay", "player");
    if (player.empty()) {
        ErrorBox("Cannot write %s: qvnplay, which renders videos, is not beside qvnstudio in %s",
                 path.c_str(), QCoreApplication::applicationDirPath().toStdString().c_str());
        return -1;
    }

    // The demo as it stands in the studio, unsaved edits included, is what Save would write;
    // it plays in the demo's root (the working directory), with the demo's own files.
    QTemporaryDir scratch;
    // `scratch` deletes its folder when it goes out of scope, so it must stay in this function's
    // scope until the player has ended.
    std::string script;
    // The order matters: the chain stops at the first failure, and FormatProjectScript has to fill
    // `script` before it is written.
    if (!scratch.isValid() ||
        FormatProjectScript(window.Document().Rows(), script, window.Document().ImportedLength()) !=
            0 ||
        !WriteFileAtomically((scratch.path() + QStringLiteral("/export.txt")).toStdString(), script,
                             nullptr) ||
        // Its settings beside it: qvnplay reads the picture shape from them.
        !WriteFileAtomically((scratch.path() + QStringLiteral("/export.txt.cfg")).toStdString(),
                             FormatConfig(window.Document().Settings()), nullptr)) {
        ErrorBox("Cannot write %s: the demo's script could not be prepared for rendering",
                 path.c_str());
        return -1;
    }
    const std::string working = WorkingName(path);
    // Nine significant digits carry a float through text without changing it (0.1f becomes
    // 0.100000001), so the player works with the same times and rate as the frame count above.
    // QString::number writes a decimal point whatever the user's locale.
    std::vector<std::string> arguments = {
        "--video",
        working,
        "--progress",
        "--size",
        FormatText("%dx%d", choice.width, choice.height),
        "--fps",
        QString::number(static_cast<double>(choice.fps), 'g', 9).toStdString(),
        "--from",
        QString::number(static_cast<double>(from), 'g', 9).toStdString(),
        "--to",
        QString::number(static_cast<double>(to), 'g', 9).toStdString(),
        "--crf",
        std::to_string(choice.crf),
        "--supersample",
        std::to_string(choice.supersample),
        "--msaa",
        std::to_string(choice.msaa),
        "--root",
        std::filesystem::current_path(error).string(),
    };
    // qvnplay centres the picture between bars unless told to stretch it.
    arguments.push_back(choice.keep_aspect ? "--keep-aspect" : "--stretch");
    arguments.push_back((scratch.path() + QStringLiteral("/export.txt")).toStdString());

    // Returns once the player has ended, so from here on nothing is still writing to the working
    // file.
    const ToolRun run = RunToolWithProgress(window.GetHandle(), player, arguments, "Export Video",
                                            times.size(), "Frame");
    // The player never ran, so there is no working file to remove.
    if (!run.started) {
        ErrorBox("Cannot write %s: %s could not be started (%s)", path.c_str(), player.c_str(),
                 run.start_error.c_str());
        return -1;
    }
    // Cancel counts even if the player still finished: the result is thrown away. The removal
    // takes an error code, so a working file that was never created does not throw.
    if (run.cancelled || !run.succeeded) {
        std::filesystem::remove(working, error);
        if (run.cancelled) return 1;
        // Swaps the working name for the chosen one, so that the user reads about the file they
        // asked for.
        std::string errors = ToolErrorLines(run.error_output, working, path);
        // A player that ended without an "ERROR: " line, after a crash for instance, would
        // otherwise leave the box empty.
        if (errors.empty())
            errors = FormatText("Cannot write %s: qvnplay stopped (exit status %d)", path.c_str(),
                                run.exit_code);
        // Passed as an argument, not as the format, because a path or message may contain a
        // percent sign.
        ErrorBox("%s", errors.c_str());
        return -1;
    }
    std::string rename_error;
    // The chosen name changes here and nowhere earlier. If the rename fails, the finished
    // rendering is removed too and the export has to be run again.
    if (!RenameDurably(working, path, &rename_error)) {
        std::filesystem::remove(working, error);
        ErrorBox("Cannot write %s: %s", path.c_str(), rename_error.c_str());
        return -1;
    }
    return 0;
}

// Dismissing the dialog returns 0, unlike cancelling a running export, which returns 1.
int ExportVideoFromDialog(MainWindow& window) {
    if (!window.IsLoaded()) return 0;
    VideoExportChoice initial;
    // The demo's root is the working directory, where "Export TGAs" writes too.
    std::error_code error;
    initial.path = (std::filesystem::current_path(error) / "demo.mp4").string();
    // Fills in the demo's end in seconds (18000 ticks give 180), so a switch to a range starts
    // from the full length. Fields not set here keep the defaults of VideoExportChoice.
    initial.to = static_cast<float>(window.EndTick()) * 0.01f;
    const std::optional<VideoExportChoice> choice = AskVideoExport(window.GetHandle(), initial);
    if (!choice) return 0;
    return ExportVideo(window, *choice);
}

}  // namespace qvn::studio

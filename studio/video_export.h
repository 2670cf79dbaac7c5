// "Export Video...": the loaded demo as a video file with its music, through the same frame
// path and video writer as `qvnplay --video`.
//
// What it does: a dialog asks for the file (.mp4 by default; .mkv, .mov, .webm), the size (the
// presets below), whether the demo's 4:3 picture is centred between black bars or stretched to
// the size, the frame rate, the quality (CRF) and the range (the whole demo, or from and to in
// seconds). The export then renders with a progress dialog (studio/export_progress.h); Cancel
// leaves no file, and neither does a failure.
//
// What it does not do: render at the video's size. The studio's device renders at the
// preview's 640 x 480; the video writer scales that picture (with its bars) to the size asked
// for. `qvnplay --video --size` renders at the size itself.
//
// Playback stops and the music is muted while the export runs (the music of the video is the
// silently played channels' mix); the sound flags are as they were afterwards.
#pragma once

#include <optional>
#include <string>

class QWidget;

namespace qvn::studio {

class MainWindow;

struct VideoSizePreset {
    int width;
    int height;
};
inline constexpr VideoSizePreset kVideoSizePresets[] = {
    {640, 480}, {1280, 720}, {1920, 1080}, {3840, 2160}};

struct VideoExportChoice {
    std::string path;
    int width = 640;
    int height = 480;
    bool keep_aspect = true;  // centre the 4:3 picture rather than stretch it
    float fps = 25.0f;
    int crf = 23;
    bool whole_demo = true;
    float from = 0.0f;  // seconds, when not the whole demo
    float to = 0.0f;
};

// The dialog, filled in from `initial`; nothing when the user cancels. The object names of its
// fields: videoPath, videoBrowse, videoSize, videoFit, videoFps, videoCrf, videoWholeDemo,
// videoRange, videoFrom, videoTo.
std::optional<VideoExportChoice> AskVideoExport(QWidget* owner, const VideoExportChoice& initial);

// Renders and writes the video. 0 when written (or nothing is loaded), 1 when cancelled (no
// file), -1 after reporting a failure with ErrorBox (no file).
int ExportVideo(MainWindow& window, const VideoExportChoice& choice);

// File > Export Video...: the dialog, with demo.mp4 in the demo's root as the file and the
// demo's length as the range, then the export.
int ExportVideoFromDialog(MainWindow& window);

}  // namespace qvn::studio

// "Export Video...": the loaded demo as a video file with its music, rendered by `qvnplay
// --video` at the video's own size.
//
// What it does: a dialog asks for the file (.mp4 by default; .mkv, .mov, .webm), the size (the
// presets below), whether the demo's 4:3 picture is centred between black bars or stretched to
// the size, the frame rate, the quality (CRF), supersampling and the range (the whole demo, or
// from and to in seconds). The demo as it stands in the studio, unsaved edits included (the
// script Save would write, in a temporary folder), is then rendered by qvnplay in a process of
// its own, in the demo's root, with a progress dialog (studio/export_progress.h). So the video
// is sharp at any size, the frames are those `qvnplay --video` gives, and the studio's own
// preview is left alone. qvnplay writes under a working name beside the chosen file; only a
// finished export is renamed to it. Cancel and failures leave no file, and an older file of
// the chosen name untouched.
//
// What it does not do: render in the studio's process. The engine's display is process-wide
// and belongs to the preview.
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
    int supersample = 1;  // render N x N larger and average down
    int msaa = 4;  // samples a pixel (0 off, 2, 4, 8; as many as the GL offers); with supersample
    bool whole_demo = true;
    float from = 0.0f;  // seconds, when not the whole demo
    float to = 0.0f;
};

// The dialog, filled in from `initial`; nothing when the user cancels. The object names of its
// fields: videoPath, videoBrowse, videoSize, videoFit, videoFps, videoCrf, videoSupersample,
// videoMsaa, videoWholeDemo, videoRange, videoFrom, videoTo.
std::optional<VideoExportChoice> AskVideoExport(QWidget* owner, const VideoExportChoice& initial);

// Renders and writes the video. 0 when written (or nothing is loaded), 1 when cancelled (no
// file), -1 after reporting a failure with ErrorBox (no file; qvnplay's messages name the
// chosen file).
int ExportVideo(MainWindow& window, const VideoExportChoice& choice);

// File > Export Video...: the dialog, with demo.mp4 in the demo's root as the file and the
// demo's length as the range, then the export.
int ExportVideoFromDialog(MainWindow& window);

}  // namespace qvn::studio

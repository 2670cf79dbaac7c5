// One run of qvnexport: the command line, then reading the input with Assimp, converting it into
// host records and driving the exporter plug-in through them in the host's calling order.
//
// The scene is written to a temporary file beside the output and renamed into place only when
// the plug-in reported success for every operation, so a failed export never leaves a partial
// file nor replaces a good one. Embedded textures are written beside the output the same way.
#pragma once

#include <string>
#include <vector>

namespace qvn::exporter {

struct ExportOptions {
    std::string input;
    std::string output;
    std::string plugin;  // empty: qvnExporter.flx beside the running program
    int frame_rate = 30;
    bool skin = false;
    bool quiet = false;
    bool progress = false;  // a progress line on stderr for large scenes
};

struct CommandLine {
    bool ok = false;
    bool help = false;
    bool version = false;
    bool list_formats = false;
    ExportOptions options;
    std::string error;  // why the command line was refused
};

CommandLine ParseExportCommandLine(const std::vector<std::string>& arguments);
std::string ExportUsageText();
// The file name extensions Assimp reads, one per line ("gltf", "fbx"...).
std::string InputFormatsText();

struct ExportSummary {
    std::vector<std::string> warnings;
    size_t meshes = 0, faces = 0, cameras = 0, lights = 0, helpers = 0, materials = 0, textures = 0,
           controllers = 0;
};

// 0 when the output was written; -1 with `error` naming the file and what is wrong. With
// `quiet` the plug-in's own warnings, which it prints to stderr itself, are not shown either.
int RunExport(const ExportOptions& options, ExportSummary& summary, std::string& error);

// The line qvnexport prints after writing `output`: "<output>: 1 mesh (12 faces), 1 camera, ...",
// each count with its noun in the singular or plural it needs.
std::string SummaryText(const std::string& output, const ExportSummary& summary);

}  // namespace qvn::exporter

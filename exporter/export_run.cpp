/*
 * Carries a conversion from the argument list to a finished scene file. The parser only fills in
 * options. The run then checks the paths, loads the plug-in, has Assimp read the input, converts
 * that scene to host records and feeds them to the plug-in one call at a time. The records, the
 * plug-in and the Assimp importer are locals of one function, so they outlive the calls that point
 * into them. Problems travel back as text rather than being printed here, and files already
 * written are removed when a later step reports failure.
 */
#include "exporter/export_run.h"

#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <fcntl.h>
#include <unistd.h>

#include <assimp/Importer.hpp>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <new>

#include "app/atomic_file.h"
#include "exporter/plugin_loader.h"
#include "exporter/scene_convert.h"

namespace qvn::exporter {

// Goes through the arguments once, left to right, so a repeated option keeps its last value. The
// ok flag is set only at the very end. Help, version and formats return at once with ok still
// false and the rest of the line unchecked, so a caller has to look at those three flags as well
// as at the error.
CommandLine ParseExportCommandLine(const std::vector<std::string>& arguments) {
    CommandLine command;
    std::vector<std::string> files;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Moves the loop's own index on to the value, so the loop does not see that argument
        // again. The next argument is taken whatever it looks like: after --plugin, even a word
        // starting with a dash becomes the path.
        const auto value = [&](const char* option) -> const std::string* {
            if (i + 1 < arguments.size()) return &arguments[++i];
            command.error = std::string(option) + " needs a value";
            return nullptr;
        };
        if (argument == "--help" || argument == "-h") {
            command.help = true;
            return command;
        } else if (argument == "--version") {
            command.version = true;
            return command;
        } else if (argument == "--formats") {
            command.list_formats = true;
            return command;
        } else if (argument == "--fps") {
            const std::string* text = value("--fps");
            if (!text) return command;
            int fps = 0;
            // The number must use up the whole text: "25x" stops at the x and is refused, as are
            // an empty value, "+30" (from_chars accepts no plus sign) and a number too large for
            // an int.
            const auto result = std::from_chars(text->data(), text->data() + text->size(), fps);
            if (result.ec != std::errc() || result.ptr != text->data() + text->size() || fps < 1 ||
                fps > 1000) {
                command.error =
                    "--fps needs a whole number of frames per second from 1 to 1000, not \"" +
                    *text + "\"";
                return command;
            }
            command.options.frame_rate = fps;
        } else if (argument == "--skin") {
            command.options.skin = true;
        } else if (argument == "--quiet" || argument == "-q") {
            command.options.quiet = true;
        } else if (argument == "--plugin") {
            const std::string* text = value("--plugin");
            if (!text) return command;
            command.options.plugin = *text;
        } else if (argument.size() > 1 && argument[0] == '-') {
            // A lone "-" does not come here, because the test asks for more than one character; it
            // counts as a file name.
            command.error = "unknown option " + argument;
            return command;
        } else {
            files.push_back(argument);
        }
    }
    if (files.size() != 2) {
        command.error = files.size() < 2 ? "needs an input and an output file"
                                         : "takes one input and one output file";
        return command;
    }
    command.options.input = files[0];
    command.options.output = files[1];
    command.ok = true;
    return command;
}

// The default frame rate quoted here repeats the one in ExportOptions, so the two have to be
// changed together.
std::string ExportUsageText() {
    return "Usage: qvnexport INPUT OUTPUT [options]\n"
           "Converts a 3D scene (glTF 2.0, FBX, OBJ, 3DS, Collada and the other formats Assimp "
           "reads)\n"
           "into the engine's text scene format, through the exporter plug-in qvnExporter.flx.\n"
           "\n"
           "Options:\n"
           "  --fps N         frame rate at which animation is sampled (default 30)\n"
           "  --skin          write skinned meshes with their bones; the default writes their bind "
           "pose\n"
           "  --plugin PATH   the exporter plug-in (default: qvnExporter.flx beside qvnexport,\n"
           "                  else in ../lib/qvnstudio/ from it, as installed)\n"
           "  --quiet, -q     print no warnings and no summary\n"
           "  --formats       list the file name extensions of the formats it reads\n"
           "  --help, -h      show this text\n"
           "  --version       show the version\n"
           "\n"
           "Exit status: 0 written, 1 the scene could not be converted, 2 a bad command line.\n";
}

std::string InputFormatsText() {
    std::string list;
    Assimp::Importer().GetExtensionList(list);  // "*.3ds;*.obj;..."
    std::string text;
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find(';', start);
        // The last piece has no semicolon after it. Without this line, adding 1 to npos would wrap
        // to 0 and the loop would start over for ever. For "*.3ds;*.obj" the second piece runs
        // from 6 to 11, start becomes 12, and the loop ends.
        if (end == std::string::npos) end = list.size();
        std::string extension = list.substr(start, end - start);
        if (extension.rfind("*.", 0) == 0) extension.erase(0, 2);
        if (!extension.empty()) text += extension + "\n";
        start = end + 1;
    }
    return text;
}

namespace {

namespace fs = std::filesystem;

// Drives the plug-in through the host records in the host's order.
class Session {
  public:
    // Progress needs the caller's wish, at least 100000 faces and a terminal on stderr. The face
    // limit also keeps the percentage in Run from dividing by zero.
    Session(ExporterBase& exporter, const HostScene& host, bool progress)
        : exporter_(exporter),
          host_(host),
          progress_(progress && host.face_count >= 100000 && isatty(2)) {}

    // Empty when every operation succeeded, else what was being written.
    std::string Run() {
        // The first operation that returns false ends the run. The text returned is a fragment
        // which Export places after "could not write", so it names the object and is no sentence
        // of its own.
        ExportInfo info;
        if (!exporter_.ExportBegin(&info)) return "the start of the file";
        if (!exporter_.ExportSceneInfo(&host_.scene)) return "SCENEINFO";
        for (const TextureRecord& texture : host_.textures)
            if (!exporter_.ExportTexture(&texture))
                return "TEXTURE \"" + std::string(texture.file) + "\"";
        for (const MaterialRecord& material : host_.materials)
            if (!exporter_.ExportMaterial(&material))
                return "MATERIAL \"" + std::string(material.name) + "\"";
        size_t faces_done = 0;
        // The node list, not the separate arrays, sets the order, because the interface wants
        // parents before children across kinds: a mesh may hang below a helper. The kind picks the
        // array and the index is the place within it.
        for (const HostScene::Node& node : host_.nodes) {
            switch (node.kind) {
                case HostScene::Kind::kMesh: {
                    const MeshRecord& mesh = host_.meshes[node.index].record;
                    if (!exporter_.ExportMesh(&mesh))
                        return "MESH \"" + std::string(mesh.name) + "\"";
                    faces_done += static_cast<size_t>(mesh.face_count);
                    if (progress_)
                        std::fprintf(stderr, "\rqvnexport: writing meshes %3zu%%",
                                     faces_done * 100 / host_.face_count);
                    break;
                }
                case HostScene::Kind::kCamera:
                    if (!exporter_.ExportCamera(&host_.cameras[node.index]))
                        return "CAMERA \"" + std::string(host_.cameras[node.index].name) + "\"";
                    break;
                case HostScene::Kind::kLight:
                    if (!exporter_.ExportLight(&host_.lights[node.index]))
                        return "LIGHT \"" + std::string(host_.lights[node.index].name) + "\"";
                    break;
                case HostScene::Kind::kHelper:
                    if (!exporter_.ExportHelper(&host_.helpers[node.index]))
                        return "HELPER \"" + std::string(host_.helpers[node.index].name) + "\"";
                    break;
            }
        }
        if (progress_) std::fputs("\n", stderr);
        // Controllers follow the nodes because each record refers to its animated node by ID.
        for (const ControllerData& controller : host_.controllers)
            if (!exporter_.ExportController(&controller.record))
                return "CONTROLLER " + std::to_string(controller.record.id);
        if (!exporter_.ExportEnd()) return "the end of the file";
        return "";
    }

  private:
    ExporterBase& exporter_;
    const HostScene& host_;
    bool progress_;
};

// The plug-in prints its warnings to stderr itself and the plug-in interface has no way to ask
// it not to, so a quiet run points stderr at /dev/null while the plug-in writes. The host's own
// messages come back as strings and are printed after the run, never during it.
class StderrSilenced {
  public:
    explicit StderrSilenced(bool active) {
        if (!active) return;
        // Text still buffered from before must go out now, or it would end up in /dev/null.
        std::fflush(stderr);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0) return;
        // The copy gets a descriptor of 3 or more, clear of the standard streams. If no copy can
        // be made, stderr is left alone, since there would be no way back.
        saved_ = fcntl(2, F_DUPFD_CLOEXEC, 3);
        if (saved_ >= 0 && dup2(null, 2) < 0) {
            close(saved_);
            // With -1 here the destructor does nothing, which is right because stderr was never
            // redirected.
            saved_ = -1;
        }
        close(null);
    }
    ~StderrSilenced() {
        if (saved_ < 0) return;
        // Flushes while descriptor 2 still leads to /dev/null; after the dup2 below, leftover
        // warnings would appear after all.
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
    }
    StderrSilenced(const StderrSilenced&) = delete;
    StderrSilenced& operator=(const StderrSilenced&) = delete;

  private:
    int saved_ = -1;
};

int Export(const ExportOptions& options, ExportSummary& summary, std::string& error) {
    // The overloads taking an error code return false instead of throwing, so a failed lookup ends
    // in one of the messages below. These checks come first because they cost little next to
    // loading the plug-in and reading a scene.
    std::error_code ignored;
    if (!fs::exists(options.input, ignored)) {
        error = options.input + ": no such file";
        return -1;
    }
    if (fs::is_directory(options.input, ignored)) {
        error = options.input + ": is a directory, not a 3D file";
        return -1;
    }
    const fs::path output(options.output);
    // A bare "room.txt" has no parent path, and an empty path would fail the directory test, so it
    // stands for the current directory.
    const fs::path directory = output.has_parent_path() ? output.parent_path() : fs::path(".");
    if (!fs::is_directory(directory, ignored)) {
        error = "cannot write " + options.output + ": the directory " + directory.string() +
                " does not exist";
        return -1;
    }
    if (fs::is_directory(output, ignored)) {
        error = "cannot write " + options.output + ": it is a directory";
        return -1;
    }

    ExporterPlugin plugin;
    if (!plugin.Load(options.plugin.empty() ? DefaultPluginPath() : options.plugin, error))
        return -1;
    plugin.description();
    plugin.format_extension();
    plugin.default_settings();
    plugin.enabled_settings();

    Assimp::Importer importer;
    // Points and lines end up in meshes of their own, which the converter leaves out.
    const unsigned flags = aiProcess_Triangulate | aiProcess_JoinIdenticalVertices |
                           aiProcess_SortByPType | aiProcess_GenNormals |
                           aiProcess_ValidateDataStructure | aiProcess_FindInvalidData;
    // The scene belongs to the importer and is valid only while that lives. Triangulation matters
    // further on, as mesh records hold three indices per face.
    const aiScene* scene = importer.ReadFile(options.input, flags);
    if (!scene) {
        error = options.input + " cannot be read: " + importer.GetErrorString();
        return -1;
    }

    ConvertOptions convert;
    convert.frame_rate = options.frame_rate;
    convert.skin = options.skin;
    const std::string extension = fs::path(options.input).extension().string();
    convert.gltf_cameras =
        extension == ".gltf" || extension == ".glb" || extension == ".GLTF" || extension == ".GLB";
    // For the output "out/room.txt" the prefix is "room".
    convert.texture_prefix = output.stem().string();
    HostScene host;
    if (!ConvertScene(*scene, convert, host, error)) {
        error = options.input + ": " + error;
        return -1;
    }
    // Copied before anything is written, so the warnings reach the caller even if a later step
    // fails; the counts are filled in only on success.
    summary.warnings = host.warnings;

    // Holds the textures this run has finished writing. The failing returns from here on call
    // discard first, and a new one must do the same.
    std::vector<std::string> written;
    const auto discard = [&] {
        for (const std::string& path : written) std::remove(path.c_str());
    };
    for (const EmbeddedTexture& texture : host.embedded_textures) {
        const std::string path = (directory / texture.file_name).string();
        // The view carries an explicit length, since image bytes may contain zeros.
        if (!WriteFileAtomically(
                path, std::string_view(reinterpret_cast<const char*>(texture.bytes.data()),
                                       texture.bytes.size()))) {
            discard();
            error = "cannot write the embedded texture " + path;
            return -1;
        }
        written.push_back(path);
    }

    // The plug-in writes the scene text by name into a temporary file beside the output, which
    // is flushed and renamed into place only when the whole export succeeded.
    AtomicFile text;
    std::string why;
    if (!text.Open(options.output, &why)) {
        discard();
        error = why;
        return -1;
    }
    // Has to happen before Run, whose first call is ExportBegin. Set copies the characters, so the
    // path string need not outlive this line.
    plugin.exporter->output_path.Set(text.TemporaryPath().c_str());
    std::string failed;
    {
        // The inner block restores stderr before the result is looked at. It must also begin
        // before the Session is built: with stderr on /dev/null the terminal test fails, so a
        // quiet run shows no progress either.
        const StderrSilenced silenced(options.quiet);
        failed = Session(*plugin.exporter, host, options.progress).Run();
        plugin.exporter->ExportEnd();  // closes the file if the run stopped half way; else refused
    }
    if (!failed.empty()) {
        text.Discard();
        discard();
        error = "the exporter plug-in could not write " + failed + " to " + options.output +
                " (is the disk full or the directory read-only?)";
        return -1;
    }
    // Comes last, so the embedded textures are already in place when the scene appears under its
    // final name.
    if (!text.Commit(&why)) {
        discard();
        error = why;
        return -1;
    }

    // Counted from the converted records, not from the scene Assimp read.
    summary.meshes = host.meshes.size();
    summary.faces = host.face_count;
    summary.cameras = host.cameras.size();
    summary.lights = host.lights.size();
    summary.helpers = host.helpers.size();
    summary.materials = host.materials.size();
    summary.textures = host.textures.size();
    summary.controllers = host.controllers.size();
    return 0;
}

}  // namespace

std::string SummaryText(const std::string& output, const ExportSummary& summary) {
    const auto count = [](size_t n, const char* one, const char* many) {
        // Only exactly 1 takes the singular, so zero gives "0 cameras".
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    return output + ": " + count(summary.meshes, "mesh", "meshes") + " (" +
           count(summary.faces, "face", "faces") + "), " +
           count(summary.cameras, "camera", "cameras") + ", " +
           count(summary.lights, "light", "lights") + ", " +
           count(summary.helpers, "helper", "helpers") + ", " +
           count(summary.materials, "material", "materials") + ", " +
           count(summary.textures, "texture", "textures") + ", " +
           count(summary.controllers, "controller", "controllers");
}

// Clears the summary first, so a reused one carries nothing over from an earlier run, and turns
// standard exceptions into the same -1 and error text as an ordinary failure.
int RunExport(const ExportOptions& options, ExportSummary& summary, std::string& error) {
    summary = ExportSummary();
    try {
        return Export(options, summary, error);
    } catch (const std::bad_alloc&) {
        // This handler must stand before the general one, because bad_alloc derives from
        // std::exception.
        error = options.input + ": not enough memory to convert it";
    } catch (const std::exception& e) {
        error = options.input + ": " + e.what();
    }
    return -1;
}

}  // namespace qvn::exporter

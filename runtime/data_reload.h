// Live reload of a demo's data files: what changed on disk, what it reaches, and reloading an
// instance without losing the version in use when the new file does not load.
//
// What it does: takes stat snapshots of a demo's data tree and compares them (a file counts as
// changed when it appeared, went away, or its size or modification time differs); sorts a
// changed path by what it reaches (the script, the instances that name it, or the shader tables
// every scene shares); finds the instances whose load parameters name a file; reloads an
// instance only after a fresh instance of its type has loaded the new files without an error.
//
// What it does not do: watch the tree (the studio's data watcher and `qvnplay --watch` decide
// when to look) or redraw (the caller seeks to its current time afterwards, as a seek does).
// Reloading the shared shader tables is DemoControl::ReloadSharedData.
//
// Ownership: nothing is kept between calls; instances stay the player's. Drawing thread only,
// with the player's shader manager current (instances acquire their shaders from it).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qvn {

class Effect;
class ScriptPlayer;

struct FileStamp {
    uint64_t size = 0;
    int64_t modified_ns = 0;
    bool operator==(const FileStamp&) const = default;
};
// Regular files below a data folder, by path relative to it ('/' separated, as stored).
using DataSnapshot = std::map<std::string, FileStamp>;

DataSnapshot SnapshotDataTree(const std::string& data_directory);
// Paths that appeared, went away or changed between the two snapshots, sorted.
std::vector<std::string> ChangedFiles(const DataSnapshot& before, const DataSnapshot& after);

enum class ChangeReach {
    kNone,          // derived or unrelated: scene caches, other scripts, project settings
    kScript,        // the demo's own script
    kInstances,     // pictures, GLSL files, scene texts, music, videos: the instances naming it
    kShaderTables,  // data/shaders/*.txt and data/textures/: shared by every scene's materials
};
// `relative_path` below data/, `script_name` the script's file name there.
ChangeReach ReachOf(std::string_view relative_path, std::string_view script_name);

// The name a parameter word or a data file goes by: lower case, without folder and extension,
// a picture pair's "@rgb" / "@alpha" half named as the pair.
std::string MatchName(std::string_view path);

// Whether load parameters name the file: a parameter word and the file agree on their base name
// without folder and extension, case aside; the "@rgb" / "@alpha" halves of a picture pair
// count as the picture.
bool ParametersNameFile(std::string_view parameters, std::string_view relative_path);

struct InstanceLoad {
    Effect* instance = nullptr;
    std::string parameters;  // the load parameters without the type keyword
};
// The instances the player's FXINSTANCE commands declare, with their parameters.
std::vector<InstanceLoad> DeclaredInstances(const ScriptPlayer& player);

// Loads a fresh instance of `instance`'s type with `parameters`, as a reload would, while the
// error sink only collects; when that gives no error, reloads `instance` itself (its errors
// collected too). 0 reloaded; -1 the instance kept what it had and `errors` says why.
int ReloadInstanceChecked(Effect& instance, const std::string& parameters, std::string& errors);

// Whether a picture file of the data tree still decodes; 0, or -1 with the reason in `errors`.
// Files that are not pictures pass.
int CheckPictureFile(const std::string& relative_path, std::string& errors);

// Runs `work` with the error sink collecting into `errors` (one message per line), then puts
// the previous sink back; `work`'s result.
int CollectErrors(std::string& errors, const std::function<int()>& work);

}  // namespace qvn

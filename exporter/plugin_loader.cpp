/*
 * Binds a shared library to typed function pointers, all or nothing: Load ends with the handle,
 * functions and exporter object all set, or with all of them null. The pointers lead into the
 * library, so they hold only while handle_ is open. DefaultPluginPath stands apart from the class
 * and only chooses a path.
 */
#include "exporter/plugin_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace qvn::exporter {

ExporterPlugin::~ExporterPlugin() {
    Unload();
}

// Can be called repeatedly: handle_ is null after the first call, so dlclose runs once per
// successful dlopen.
void ExporterPlugin::Unload() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
    description = nullptr;
    format_extension = nullptr;
    default_settings = nullptr;
    enabled_settings = nullptr;
    get_exporter = nullptr;
    version = nullptr;
    exporter = nullptr;
}

bool ExporterPlugin::Load(const std::string& path, std::string& error) {
    Unload();
    // A path without a slash would make dlopen search the library path instead of the file.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW makes unresolved functions fail here rather than at their first call; RTLD_LOCAL
    // keeps the plug-in's symbols from resolving those of libraries loaded later.
    handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = dlerror();
        error = "cannot load the exporter plug-in " + path + ": " + (why ? why : "unknown error");
        return false;
    }
    const auto find = [&](const char* name, auto& function) {
        function =
            reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle_, name));
        if (!function) error = path + " is not an exporter plug-in: it has no " + name;
        return function != nullptr;
    };
    // The || chain stops at the first missing export, so error names that one.
    if (!find("ExporterDescription", description) || !find("FormatExtension", format_extension) ||
        !find("GetDefaultSettings", default_settings) ||
        !find("GetEnabledSettings", enabled_settings) || !find("GetExporter", get_exporter) ||
        !find("Version", version)) {
        Unload();
        return false;
    }
    // Checked before get_exporter runs, so a plug-in of another version is never asked for its
    // object.
    const int found = version();
    if (found != kExporterVersion) {
        error = path + " is an exporter plug-in of version " + std::to_string(found) +
                "; this host needs " + std::to_string(kExporterVersion);
        Unload();
        return false;
    }
    exporter = get_exporter();
    if (!exporter) {
        error = path + " gave no exporter object";
        Unload();
        return false;
    }
    return true;
}

std::string DefaultPluginPath() {
    char buffer[PATH_MAX];
    // readlink adds no terminator, hence the explicit length below.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return "qvnExporter.flx";
    const std::string program(buffer, static_cast<size_t>(length));
    // The +1 keeps the slash: "/opt/bin/tool" gives "/opt/bin/".
    const std::string folder = program.substr(0, program.rfind('/') + 1);
    const std::string beside = folder + "qvnExporter.flx";
    const std::string installed = folder + QVN_PLUGIN_DIR_FROM_BIN "/qvnExporter.flx";
    if (access(beside.c_str(), F_OK) != 0 && access(installed.c_str(), F_OK) == 0) return installed;
    return beside;
}

}  // namespace qvn::exporter

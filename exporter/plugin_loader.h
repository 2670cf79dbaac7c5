// Loading an exporter plug-in as an export host does: open the shared library, find its six
// plain C exports, check its version and get its exporter object.
#pragma once

#include <string>

#include "exporter/host_interface.h"

namespace qvn::exporter {

class ExporterPlugin {
  public:
    ExporterPlugin() = default;
    ~ExporterPlugin();
    ExporterPlugin(const ExporterPlugin&) = delete;
    ExporterPlugin& operator=(const ExporterPlugin&) = delete;

    // False with `error` saying what is wrong (the file cannot be loaded, an export is missing,
    // the version is not kExporterVersion, there is no exporter object).
    bool Load(const std::string& path, std::string& error);
    void Unload();
    bool Loaded() const { return handle_ != nullptr; }

    ExporterDescriptionFunction description = nullptr;
    FormatExtensionFunction format_extension = nullptr;
    GetDefaultSettingsFunction default_settings = nullptr;
    GetEnabledSettingsFunction enabled_settings = nullptr;
    GetExporterFunction get_exporter = nullptr;
    VersionFunction version = nullptr;
    ExporterBase* exporter = nullptr;

  private:
    void* handle_ = nullptr;
};

// The plug-in of the running program: qvnExporter.flx in its directory (a build tree), else in
// the installed layout's plug-in folder, QVN_PLUGIN_DIR_FROM_BIN from the program's directory
// (bin/../lib/qvnstudio). When neither holds one, the path beside the program, so that the
// load's error names the first place looked.
std::string DefaultPluginPath();

}  // namespace qvn::exporter

// qvnexport: converts a 3D file into a text scene through the exporter plug-in.
#include <cstdio>
#include <string>
#include <vector>

#include "app/version.h"
#include "exporter/export_run.h"

// Exits with 0 on success or after printing requested information, 1 when the export fails and 2
// when the command line is refused.
int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const qvn::exporter::CommandLine command = qvn::exporter::ParseExportCommandLine(arguments);
    // The three information requests are tested before command.ok, so each is answered with exit
    // code 0 even if ok is false.
    if (command.help) {
        std::fputs(qvn::exporter::ExportUsageText().c_str(), stdout);
        return 0;
    }
    if (command.version) {
        std::fputs(qvn::VersionLine("qvnexport").c_str(), stdout);
        return 0;
    }
    if (command.list_formats) {
        std::fputs(qvn::exporter::InputFormatsText().c_str(), stdout);
        return 0;
    }
    if (!command.ok) {
        std::fprintf(stderr, "qvnexport: %s\nTry 'qvnexport --help'.\n", command.error.c_str());
        return 2;
    }
    qvn::exporter::ExportSummary summary;
    std::string error;
    const int result = qvn::exporter::RunExport(command.options, summary, error);
    // Comes before the result check, so a failed run still shows the warnings it had gathered.
    if (!command.options.quiet)
        for (const std::string& warning : summary.warnings)
            std::fprintf(stderr, "qvnexport: warning: %s\n", warning.c_str());
    // Printed whatever quiet says, unlike the warnings and the summary.
    if (result != 0) {
        std::fprintf(stderr, "qvnexport: %s\n", error.c_str());
        return 1;
    }
    if (!command.options.quiet)
        std::fprintf(stderr, "qvnexport: %s\n",
                     qvn::exporter::SummaryText(command.options.output, summary).c_str());
    return 0;
}

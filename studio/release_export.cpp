// "Release...".
//
// Sections: the dialog; the pack.
#include "studio/release_export.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <filesystem>
#include <vector>

#include "app/atomic_file.h"
#include "app/diagnostics.h"
#include "app/file_layer.h"
#include "app/text.h"
#include "studio/export_progress.h"
#include "studio/main_window.h"
#include "studio/project_files.h"
#include "studio/tool_process.h"

namespace qvn::studio {

namespace fs = std::filesystem;

// ---- The dialog ------------------------------------------------------------------------------

std::optional<ReleaseChoice> AskRelease(QWidget* owner, const ReleaseChoice& initial) {
    QDialog dialog(owner);
    dialog.setWindowTitle(QStringLiteral("Release"));
    auto* form = new QFormLayout;

    auto* folder = new QLineEdit(QString::fromStdString(initial.folder));
    folder->setObjectName(QStringLiteral("releaseFolder"));
    auto* browse = new QPushButton(QStringLiteral("Browse..."));
    browse->setObjectName(QStringLiteral("releaseBrowse"));
    QObject::connect(browse, &QPushButton::clicked, &dialog, [&dialog, folder] {
        // A new folder is typed as a name; an existing one must be empty.
        const QString chosen = QFileDialog::getSaveFileName(
            &dialog, QStringLiteral("Release Folder"), folder->text(), QString(), nullptr,
            QFileDialog::ShowDirsOnly | QFileDialog::DontConfirmOverwrite);
        if (!chosen.isEmpty()) folder->setText(chosen);
    });
    auto* folder_row = new QHBoxLayout;
    folder_row->addWidget(folder, 1);
    folder_row->addWidget(browse);
    form->addRow(QStringLiteral("Folder:"), folder_row);

    auto* title = new QLineEdit(QString::fromStdString(initial.title));
    title->setObjectName(QStringLiteral("releaseTitle"));
    form->addRow(QStringLiteral("Title:"), title);

    auto* note = new QLabel(QStringLiteral(
        "The folder gets the player and the files the demo opens, as it stands in the studio "
        "(unsaved edits included). It must be new or empty."));
    note->setWordWrap(true);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Release"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

    auto* layout = new QVBoxLayout(&dialog);
    layout->addLayout(form);
    layout->addWidget(note);
    layout->addWidget(buttons);

    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return ReleaseChoice{folder->text().trimmed().toStdString(),
                         title->text().trimmed().toStdString()};
}

// ---- The pack --------------------------------------------------------------------------------

namespace {

void ShowReleaseMade(QWidget* owner, const std::string& folder) {
    // Not modal: the studio goes on at once, and the message stays until read.
    auto* box =
        new QMessageBox(QMessageBox::Information, QStringLiteral("Release"),
                        QString::fromStdString(FormatText(
                            "The release is in %s.\nstart.sh there plays it.", folder.c_str())),
                        QMessageBox::Ok, owner);
    box->setObjectName(QString::fromLatin1(kReleaseMadeName));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

}  // namespace

int MakeRelease(MainWindow& window, const ReleaseChoice& choice) {
    if (!window.IsLoaded()) return 0;
    if (choice.folder.empty()) {
        ErrorBox("Cannot make a release: no folder was given");
        return -1;
    }
    std::error_code error;
    fs::path folder = fs::absolute(choice.folder, error).lexically_normal();
    if (!folder.has_filename()) folder = folder.parent_path();
    const std::string path = folder.string();
    // qvnpack refuses it too, but only after loading the demo: say so before anything starts.
    if (fs::exists(folder, error) && (!fs::is_directory(folder, error) || !fs::is_empty(folder))) {
        ErrorBox("%s exists and is not empty: a release goes into a new or empty folder",
                 path.c_str());
        return -1;
    }
    const std::string packer = FindStudioTool("qvnpack", "release");
    if (packer.empty()) {
        ErrorBox("Cannot make %s: qvnpack, which makes releases, is not beside qvnstudio in %s",
                 path.c_str(), QCoreApplication::applicationDirPath().toStdString().c_str());
        return -1;
    }

    // The demo as it stands in the studio, unsaved edits included, is what Save would write;
    // under the script's own name, which becomes its name in the release.
    const std::string script = window.ScriptPath();
    const std::string script_name = script.empty() ? "demo.txt" : FileNamePart(script);
    QTemporaryDir scratch;
    const std::string copy = (scratch.path() + QLatin1Char('/')).toStdString() + script_name;
    std::string text;
    if (!scratch.isValid() ||
        FormatProjectScript(window.Document().Rows(), text, window.Document().ImportedLength()) !=
            0 ||
        !WriteFileAtomically(copy, text, nullptr) ||
        // Its settings beside it: the release plays in the picture shape they give.
        !WriteFileAtomically(copy + ".cfg", FormatConfig(window.Document().Settings()), nullptr)) {
        ErrorBox("Cannot make %s: the demo's script could not be prepared for packing",
                 path.c_str());
        return -1;
    }
    // Loading the demo made its root the working directory.
    std::vector<std::string> arguments = {
        fs::current_path(error).string(), path, "--script-file", copy, "--progress",
    };
    if (!choice.title.empty()) {
        arguments.push_back("--title");
        arguments.push_back(choice.title);
    }

    // The total is qvnpack's to tell. TERM: qvnpack stops after its current step and removes
    // what it wrote.
    const ToolRun run =
        RunToolWithProgress(window.GetHandle(), packer, arguments, "Release", 0, "Step");
    if (!run.started) {
        ErrorBox("Cannot make %s: %s could not be started (%s)", path.c_str(), packer.c_str(),
                 run.start_error.c_str());
        return -1;
    }
    if (run.cancelled && !run.succeeded) return 1;
    if (!run.succeeded) {
        // A refused command line has no error lines: then all it said.
        std::string errors = ToolErrorLines(run.error_output, copy, script);
        if (errors.empty())
            errors = QString::fromStdString(run.error_output).trimmed().toStdString();
        if (errors.empty())
            errors = FormatText("Cannot make %s: qvnpack stopped (exit status %d)", path.c_str(),
                                run.exit_code);
        ErrorBox("%s", errors.c_str());
        return -1;
    }
    // Cancel pressed as the last step ended: the release is whole, and is kept.
    ShowReleaseMade(window.GetHandle(), path);
    return 0;
}

int MakeReleaseFromDialog(MainWindow& window) {
    if (!window.IsLoaded()) return 0;
    ReleaseChoice initial;
    // Beside the demo's root (the working directory), not inside it.
    std::error_code error;
    const fs::path root = fs::current_path(error);
    initial.folder = (root.parent_path() / (root.filename().string() + "-release")).string();
    initial.title = BaseName(window.ScriptPath().empty() ? "demo" : window.ScriptPath());
    const std::optional<ReleaseChoice> choice = AskRelease(window.GetHandle(), initial);
    if (!choice) return 0;
    return MakeRelease(window, *choice);
}

}  // namespace qvn::studio

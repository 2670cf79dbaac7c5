/*
 * Builds a small modal form on the stack, runs it, and turns the selected combo box index back
 * into a settings value. Nothing is stored here; the result goes only to the caller.
 */
#include "studio/project_settings_dialog.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace qvn::studio {

std::optional<ProjectSettingsChoice> AskProjectSettings(QWidget* owner,
                                                        const ProjectSettingsChoice& initial) {
    QDialog dialog(owner);
    dialog.setObjectName(QStringLiteral("ProjectSettings"));
    dialog.setWindowTitle(QStringLiteral("Project Settings"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* form = new QFormLayout;
    // Created without a parent: adding the form to the dialog's layout hands it to the dialog,
    // which deletes it on return.
    auto* shape = new QComboBox;
    shape->setObjectName(QStringLiteral("projectShape"));
    shape->addItem(QStringLiteral("4:3 (640 x 480 2D space)"));
    shape->addItem(QStringLiteral("16:9 wide (853.33 x 480 2D space)"));
    // Must follow both addItem calls, since an index with no item cannot be selected. Item order
    // matters: widescreen true selects 1, and the return value tests for 1.
    shape->setCurrentIndex(initial.widescreen ? 1 : 0);
    form->addRow(QStringLiteral("Picture:"), shape);
    layout->addLayout(form);
    auto* note = new QLabel(QStringLiteral(
        "Saved with the project; the preview takes a new shape when the project is next "
        "loaded."));
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // Escape or closing the window also ends here, as a rejection.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    ProjectSettingsChoice choice;
    choice.widescreen = shape->currentIndex() == 1;
    return choice;
}

}  // namespace qvn::studio

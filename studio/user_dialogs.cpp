/*
 * Puts the studio's questions to the user through modal Qt dialogs over the owner widget. Text
 * goes in as UTF-8 std::string and is converted to QString at this border, and paths come back the
 * same way. A cancelled file dialog yields an empty QString, which becomes nullopt, so callers
 * never receive an empty path. The effect and command array dialogs are passed on to their own
 * functions with the same owner.
 */
#include "studio/user_dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QString>

namespace qvn::studio {

namespace {

// Scripts are named in upper or lower case; the pattern list shows both on every platform.
const char* const kScriptFilter = "quorvane script (*.TXT *.txt)";

}  // namespace

Answer QtUserDialogs::Ask(const std::string& caption, const std::string& text, QuestionKind kind,
                          QuestionIcon icon) {
    // NoButton is 0, so for a yes/no question it adds nothing to the button set.
    QMessageBox box(
        icon == QuestionIcon::kError ? QMessageBox::Critical : QMessageBox::Warning,
        QString::fromStdString(caption), QString::fromStdString(text),
        QMessageBox::Yes | QMessageBox::No |
            (kind == QuestionKind::kYesNoCancel ? QMessageBox::Cancel : QMessageBox::NoButton),
        owner_);
    switch (box.exec()) {
        case QMessageBox::Yes:
            return Answer::kYes;
        case QMessageBox::No:
            return Answer::kNo;
        default:
            // A result other than Yes or No becomes kCancel only where Cancel was offered; a
            // two-way question answers kNo, so its caller need not handle kCancel.
            return kind == QuestionKind::kYesNoCancel ? Answer::kCancel : Answer::kNo;
    }
}

std::optional<std::string> QtUserDialogs::ChooseOpenPath(const std::string& title,
                                                         const std::string& initial) {
    const QString path = QFileDialog::getOpenFileName(owner_, QString::fromStdString(title),
                                                      QString::fromStdString(initial),
                                                      QString::fromUtf8(kScriptFilter));
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
}

std::optional<std::string> QtUserDialogs::ChooseSavePath(const std::string& title,
                                                         const std::string& initial) {
    // No extension is added: the file gets exactly the name typed.
    const QString path = QFileDialog::getSaveFileName(owner_, QString::fromStdString(title),
                                                      QString::fromStdString(initial),
                                                      QString::fromUtf8(kScriptFilter));
    // Qt's dialog has already asked about replacing an existing file, since DontConfirmOverwrite
    // is not set here.
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
}

std::optional<std::string> QtUserDialogs::ChooseFolder(const std::string& title,
                                                       const std::string& initial) {
    // A save dialog of folders: a new folder is typed as a name, which a folder picker refuses.
    const QString path = QFileDialog::getSaveFileName(
        owner_, QString::fromStdString(title), QString::fromStdString(initial), QString(), nullptr,
        QFileDialog::ShowDirsOnly | QFileDialog::DontConfirmOverwrite);
    // An existing folder comes back without an overwrite question, so the caller has to deal with
    // what it already holds.
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
}

void QtUserDialogs::Tell(const std::string& caption, const std::string& text) {
    QMessageBox::information(owner_, QString::fromStdString(caption), QString::fromStdString(text));
}

std::optional<EffectChoice> QtUserDialogs::ChooseEffect() {
    return AskInsertEffect(owner_);
}

std::optional<CommandArrayTexts> QtUserDialogs::ChooseCommandArray() {
    return AskCommandArray(owner_);
}

}  // namespace qvn::studio

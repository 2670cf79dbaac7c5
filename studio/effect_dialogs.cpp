/*
 * Provides the modal dialogs for picking a command or load parameters, inserting an effect and
 * describing a command array. The functions that ask build their dialog on the stack, centre it
 * over the owner, run it, and read the widgets only after it was accepted, so Cancel changes
 * nothing. In both list dialogs a vector filled in the same loop as the list maps a row to its
 * data. Text leaves as UTF-8, cut to a byte limit by Utf8Prefix. The picker's owner and the last
 * command array texts are kept between calls in function statics.
 */
#include "studio/effect_dialogs.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <cstring>
#include <vector>

#include "app/diagnostics.h"
#include "app/text.h"
#include "runtime/effect_registry.h"
#include "studio/bpm_dialog.h"

namespace qvn::studio {
namespace {

// A guarded pointer: the window a picker is centred over may close while the engine still
// holds the hook.
QPointer<QWidget>& PickerOwner() {
    static QPointer<QWidget> owner;
    return owner;
}

// The UTF-8 bytes of `text`, at most `limit` of them; a character that does not fit is dropped
// whole, since half a character would break every later reader of the buffer.
std::string Utf8Prefix(const QString& text, std::size_t limit) {
    std::string bytes = text.toStdString();
    if (bytes.size() <= limit) return bytes;
    // bytes[cut] is the first byte left out; while it continues a character, the cut moves back to
    // that character's start. With a limit of 2, the text aé (bytes 61 C3 A9) starts at A9, steps
    // back to C3 and keeps only the a.
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) --cut;
    bytes.resize(cut);
    return bytes;
}

QString FromUtf8(const char* text) {
    return text ? QString::fromUtf8(text) : QString();
}

// OK and Cancel as every dialog here has them; returns OK so a dialog can disable it.
QPushButton* AddOkCancel(QDialog* dialog, QBoxLayout* layout) {
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QPushButton* ok = box->button(QDialogButtonBox::Ok);
    ok->setObjectName(QStringLiteral("1"));
    ok->setDefault(true);
    box->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("2"));
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(box);
    return ok;
}

// A double click picks a row and confirms in one go, as long as confirming is allowed.
void AcceptOnDoubleClick(QDialog* dialog, QListWidget* list, QPushButton* ok) {
    // The enabled state is read at the click, not when connecting, so a button disabled later
    // still blocks the shortcut.
    QObject::connect(list, &QListWidget::itemDoubleClicked, dialog, [dialog, ok] {
        if (ok->isEnabled()) dialog->accept();
    });
}

// Offers a list of texts with a free edit line below it. Choosing a row copies its text into the
// line, where it can still be edited, and the line alone is the result.
class OptionPickerDialog final : public QDialog {
  public:
    OptionPickerDialog(PickerKind kind, const OptionPair* options, int count,
                       const QString& current, QWidget* parent)
        : QDialog(parent) {
        const bool command = kind == PickerKind::kCommand;
        setWindowTitle(command ? QStringLiteral("Choose Command")
                               : QStringLiteral("Choose Load Parameters"));
        setObjectName(command ? QStringLiteral("102") : QStringLiteral("101"));
        list_ = new QListWidget(this);
        list_->setObjectName(command ? QStringLiteral("1007") : QStringLiteral("1008"));
        list_->setSelectionMode(QAbstractItemView::SingleSelection);
        if (options) {
            for (int i = 0; i < count; ++i) {
                list_->addItem(FromUtf8(options[i].text));
                descriptions_.push_back(FromUtf8(options[i].description));
            }
        }
        text_ = new QLineEdit(current, this);
        text_->setObjectName(command ? QStringLiteral("1002") : QStringLiteral("1000"));
        description_ = new QLabel(this);
        description_->setObjectName(command ? QStringLiteral("1004") : QStringLiteral("1006"));
        description_->setWordWrap(true);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(list_, 1);
        layout->addWidget(text_);
        layout->addWidget(description_);
        QPushButton* ok = AddOkCancel(this, layout);
        connect(list_, &QListWidget::itemSelectionChanged, this, [this] { ShowSelected(); });
        AcceptOnDoubleClick(this, list_, ok);
        resize(420, 360);
    }

    QString Text() const { return text_->text(); }

  private:
    void ShowSelected() {
        const QList<QListWidgetItem*> selected = list_->selectedItems();
        if (selected.isEmpty()) return;  // keep what the user typed
        const int row = list_->row(selected.front());
        if (row < 0 || row >= static_cast<int>(descriptions_.size())) return;
        text_->setText(selected.front()->text());
        description_->setText(descriptions_[static_cast<std::size_t>(row)]);
    }

    QListWidget* list_ = nullptr;
    QLineEdit* text_ = nullptr;
    QLabel* description_ = nullptr;
    std::vector<QString> descriptions_;
};

// Lists the registered effect types and takes a name for the new instance. OK follows the
// selection, so confirming needs a selected type; the name may be left empty.
class InsertEffectDialog final : public QDialog {
  public:
    explicit InsertEffectDialog(QWidget* parent) : QDialog(parent) {
        setWindowTitle(QStringLiteral("Insert Effect"));
        setObjectName(QStringLiteral("112"));
        list_ = new QListWidget(this);
        list_->setObjectName(QStringLiteral("1023"));
        list_->setSelectionMode(QAbstractItemView::SingleSelection);
        // The factories form a linked chain; the dialog borrows the pointers, in chain order, and
        // never frees them.
        for (EffectFactory* f = FirstEffectFactory(); f; f = f->Next()) {
            list_->addItem(FromUtf8(f->GetName()));
            factories_.push_back(f);
        }
        description_ = new QLabel(this);
        description_->setObjectName(QStringLiteral("1025"));
        description_->setWordWrap(true);
        name_ = new QLineEdit(this);
        name_->setObjectName(QStringLiteral("1024"));
        // This limit counts UTF-16 units, not bytes: é is one unit here but two bytes in UTF-8, so
        // AskInsertEffect cuts the name again by bytes.
        name_->setMaxLength(Effect::kMaxInstanceName);
        auto* name_label = new QLabel(QStringLiteral("Name"), this);
        name_label->setBuddy(name_);
        auto* name_row = new QHBoxLayout;
        name_row->addWidget(name_label);
        name_row->addWidget(name_, 1);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(list_, 1);
        layout->addWidget(description_);
        layout->addLayout(name_row);
        ok_ = AddOkCancel(this, layout);
        connect(list_, &QListWidget::itemSelectionChanged, this, [this] { ShowSelected(); });
        AcceptOnDoubleClick(this, list_, ok_);
        // Selecting the first row already runs ShowSelected through the signal; with no types at
        // all nothing fires, and the direct call below is what disables OK.
        if (!factories_.empty()) list_->setCurrentRow(0);
        ShowSelected();
        // The name is what the user types next; the type usually stays the first one.
        name_->setFocus();
        resize(360, 320);
    }

    bool HasTypes() const { return !factories_.empty(); }

    // The selected type, or null with none selected.
    EffectFactory* Selected() const {
        const QList<QListWidgetItem*> selected = list_->selectedItems();
        if (selected.isEmpty()) return nullptr;
        const int row = list_->row(selected.front());
        if (row < 0 || row >= static_cast<int>(factories_.size())) return nullptr;
        return factories_[static_cast<std::size_t>(row)];
    }

    QString Name() const { return name_->text(); }

  private:
    void ShowSelected() {
        EffectFactory* factory = Selected();
        description_->setText(factory ? FromUtf8(factory->GetDescription()) : QString());
        // Without a type there is nothing to insert.
        ok_->setEnabled(factory != nullptr);
    }

    QListWidget* list_ = nullptr;
    QLabel* description_ = nullptr;
    QLineEdit* name_ = nullptr;
    QPushButton* ok_ = nullptr;
    std::vector<EffectFactory*> factories_;
};

// Each remembered text fits a 1024-byte field with its terminator.
constexpr std::size_t kMaxArrayText = 1023;

// Edits the two texts of a command array without converting them. Only the count is limited to
// digits, and an empty field is accepted in both.
class CommandArrayDialog final : public QDialog {
  public:
    CommandArrayDialog(const CommandArrayTexts& start, QWidget* parent) : QDialog(parent) {
        setWindowTitle(QStringLiteral("New Command Array"));
        setObjectName(QStringLiteral("134"));
        count_ = new QLineEdit(QString::fromStdString(start.count), this);
        count_->setObjectName(QStringLiteral("1027"));
        count_->setMaxLength(static_cast<int>(kMaxArrayText));
        count_->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), count_));
        period_ = new QLineEdit(QString::fromStdString(start.period), this);
        period_->setObjectName(QStringLiteral("1028"));
        period_->setMaxLength(static_cast<int>(kMaxArrayText));
        auto* grid = new QGridLayout;
        auto* count_label = new QLabel(QStringLiteral("# Commands"), this);
        count_label->setBuddy(count_);
        auto* period_label = new QLabel(QStringLiteral("Period"), this);
        period_label->setBuddy(period_);
        grid->addWidget(count_label, 0, 0);
        grid->addWidget(count_, 0, 1);
        grid->addWidget(period_label, 1, 0);
        grid->addWidget(period_, 1, 1);
        auto* layout = new QVBoxLayout(this);
        layout->addLayout(grid);
        AddOkCancel(this, layout);
        count_->setFocus();
        count_->selectAll();
    }

    // The fields' own length limit counts UTF-16 units, so a period typed in non-ASCII letters can
    // still be too long in bytes and is cut here.
    CommandArrayTexts Texts() const {
        return {Utf8Prefix(count_->text(), kMaxArrayText),
                Utf8Prefix(period_->text(), kMaxArrayText)};
    }

  private:
    QLineEdit* count_ = nullptr;
    QLineEdit* period_ = nullptr;
};

}  // namespace

// Returns 0 with the chosen text in buffer, or -1 on Cancel or for a null or zero-sized buffer,
// and then the buffer is left as it was. The text found in buffer fills the edit line first and is
// overwritten by the result.
int QtOptionPicker(PickerKind kind, const OptionPair* options, int count, char* buffer, int size) {
    if (!buffer || size < 1) return -1;
    // The engine's buffer may arrive unterminated; never read past its end.
    const std::size_t length = strnlen(buffer, static_cast<std::size_t>(size));
    QWidget* owner = PickerOwner().data();
    OptionPickerDialog dialog(kind, options, count,
                              QString::fromUtf8(buffer, static_cast<qsizetype>(length)), owner);
    CentreOver(&dialog, owner);
    if (dialog.exec() != QDialog::Accepted) return -1;
    // One byte is kept for the terminator: with a size of 8 at most 7 bytes are copied and the
    // zero lands at index 7 or earlier; with a size of 1 the result is empty.
    const std::string text = Utf8Prefix(dialog.Text(), static_cast<std::size_t>(size) - 1);
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return 0;
}

// Sets the window for later QtOptionPicker calls, whose parameters do not include one. With null,
// or an owner that has since been destroyed, the picker is centred on the screen.
void SetPickerOwner(QWidget* owner) {
    PickerOwner() = owner;
}

std::optional<EffectChoice> AskInsertEffect(QWidget* owner) {
    InsertEffectDialog dialog(owner);
    CentreOver(&dialog, owner);
    // The dialog still opens after the message, but OK is disabled and there is no row to
    // double-click, so it can only be cancelled.
    if (!dialog.HasTypes()) ErrorBox("No available effects to add");
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    EffectFactory* factory = dialog.Selected();
    if (!factory) return std::nullopt;
    EffectChoice choice;
    choice.factory = factory;
    choice.name = Utf8Prefix(dialog.Name(), Effect::kMaxInstanceName);
    ToUpperAsciiInPlace(choice.name.data());
    return choice;
}

std::optional<CommandArrayTexts> AskCommandArray(QWidget* owner) {
    CommandArrayDialog dialog(RememberedCommandArray(), owner);
    CentreOver(&dialog, owner);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    // Only an accepted dialog updates the remembered texts, so the next one opens with them, and
    // Cancel keeps the older pair.
    RememberedCommandArray() = dialog.Texts();
    return RememberedCommandArray();
}

CommandArrayTexts& RememberedCommandArray() {
    // Built on the first call and kept until the program ends; the returned reference lets callers
    // change the pair that AskCommandArray offers next.
    static CommandArrayTexts texts{"10", "1.0"};
    return texts;
}

}  // namespace qvn::studio

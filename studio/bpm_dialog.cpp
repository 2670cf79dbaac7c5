/*
 * Asks for a beats-per-minute number in a modal dialog and hands it back only when it is usable.
 * AskBpm builds the dialog on the stack, centres it, and reads the field after the dialog has
 * closed. Each edit of the field reruns the same test that AskBpm applies to the result, so the OK
 * button and the returned value follow one rule.
 */
#include "studio/bpm_dialog.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QVBoxLayout>

#include "studio/timeline_math.h"

namespace qvn::studio {

BpmDialog::BpmDialog(int bpm, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Type BPMs for guide"));
    setObjectName(QStringLiteral("132"));
    field_ = new QLineEdit(QString::number(bpm), this);
    field_->setObjectName(QStringLiteral("1022"));
    field_->setMaxLength(99);
    // Digits only, as the field always took.
    field_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), field_));
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setObjectName(QStringLiteral("1"));
    ok_->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("2"));
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(ok_);
    buttons->addWidget(cancel);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(field_, 1);
    layout->addLayout(buttons);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(field_, &QLineEdit::textChanged, this, [this] { UpdateOk(); });
    field_->selectAll();
    // textChanged does not fire for the text given to the field's constructor, so the first state
    // of OK is set here.
    UpdateOk();
}

int BpmDialog::Value() const {
    return ParseBpmText(field_->text().toStdString());
}

void BpmDialog::UpdateOk() {
    ok_->setEnabled(IsUsableBpm(Value()));
}

void CentreOver(QWidget* dialog, QWidget* owner) {
    // The size must be settled before the move, because the position is the area's centre minus
    // half the dialog's size.
    dialog->adjustSize();
    QRect area;
    if (owner && owner->window())
        area = owner->window()->frameGeometry();
    else if (const QScreen* screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    if (area.isValid()) dialog->move(area.center() - dialog->rect().center());
}

std::optional<int> AskBpm(QWidget* owner, int bpm) {
    BpmDialog dialog(bpm, owner);
    CentreOver(&dialog, owner);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const int value = dialog.Value();
    if (!IsUsableBpm(value)) return std::nullopt;
    return value;
}

}  // namespace qvn::studio

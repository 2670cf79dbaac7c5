// The worksheet's modal dialogs as real widgets under Xvfb: the option pickers and what they
// write into the engine's buffer, Insert Effect over a registry of its own, and New Command
// Array with the texts it remembers.
#include "studio/effect_dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "runtime/effect_registry.h"
#include "studio/tests/studio_fixture.h"

namespace qvn::studio::testing {
namespace {

// Picking a row puts its first text into the edit field and its second into the description label.
// The letters x and t are plain text to the picker and reach the buffer unchanged.
const OptionPair kOptions[] = {
    {"SHOW x", "Shows the image on layer x"},
    {"FADE t", "Fades out over t seconds"},
    {"HIDE", "Hides the image"},
};
// Must equal the number of rows in kOptions: the picker gets a pointer and this count, and cannot
// tell the table's length by itself.
constexpr int kOptionCount = 3;

// Keeps the rows in list order, so one comparison covers both the texts and their order.
QStringList ListTexts(const QListWidget* list) {
    QStringList texts;
    for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
    return texts;
}

// sendEvent delivers at once, so the widget has handled both events when this returns. A key the
// target ignores goes on to its parent widgets, which is how Return or Escape sent to a field can
// reach the dialog.
void Key(QWidget* target, Qt::Key key, const QString& text = QString()) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &release);
}

// Types ASCII text key by key, so validators see it the way they see a user.
void Type(QWidget* target, const QString& text) {
    // Qt's codes for Latin letters are those of the capitals, so "a" goes out as Key_A with the
    // text "a". The text is what a line edit inserts.
    for (const QChar c : text) Key(target, static_cast<Qt::Key>(c.toUpper().unicode()), c);
}

// A missing child is recorded as a failure and returned as null, so callers have to test the
// pointer before using it.
template <typename T>
T* Child(QWidget* dialog, const char* name) {
    T* child = dialog->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// OK has the object name "1" and Cancel the name "2" in the dialogs tested here. Clicking a
// disabled button has no effect, so this does not force a dialog shut.
void ClickOk(QWidget* dialog) {
    if (auto* ok = Child<QPushButton>(dialog, "1")) ok->click();
}
void ClickCancel(QWidget* dialog) {
    if (auto* cancel = Child<QPushButton>(dialog, "2")) cancel->click();
}

class EffectDialogTest : public ::testing::Test {
  protected:
    // The owner is set through a free function and would outlast the test that set it. Clearing it
    // here lets the next test start without one.
    void TearDown() override { SetPickerOwner(nullptr); }

    // Answers the next modal dialog with `answer` once it is up; a dialog the answer leaves
    // open is cancelled, so a wrong answer fails the test instead of hanging it.

    CapturedMessages messages_;
};

// ---- Option picker ------------------------------------------------------------------------------

TEST_F(EffectDialogTest, PickerOffersTheTableForEitherKind) {
    struct Case {
        PickerKind kind;
        const char* caption;
        const char* dialog_name;
        const char* list_name;
        const char* text_name;
        const char* description_name;
    };
    const Case cases[] = {
        {PickerKind::kCommand, "Choose Command", "102", "1007", "1002", "1004"},
        {PickerKind::kLoadParameters, "Choose Load Parameters", "101", "1008", "1000", "1006"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        char buffer[64] = "SHOW 3";
        std::string caption, dialog_name, initial_text;
        QStringList rows;
        std::vector<std::pair<std::string, std::string>> shown;  // text, description per pick
        // The picker call below blocks until its dialog closes, so this has to be set up first and
        // runs while that call waits. It copies what it sees into locals, which are compared once
        // the call has returned.
        WhenDialogOpens([&](QWidget* dialog) {
            caption = dialog->windowTitle().toStdString();
            dialog_name = dialog->objectName().toStdString();
            auto* list = Child<QListWidget>(dialog, c.list_name);
            auto* text = Child<QLineEdit>(dialog, c.text_name);
            auto* description = Child<QLabel>(dialog, c.description_name);
            // A fatal failure here leaves only the lambda, not the test. The dialog is then
            // cancelled, and the picker's result below fails as well.
            ASSERT_TRUE(list && text && description);
            rows = ListTexts(list);
            initial_text = text->text().toStdString();
            // Row 0 comes last so that each step moves to a different row, even if the list starts
            // on row 0. It also makes "SHOW x" the text that OK writes.
            for (int row : {1, 2, 0}) {
                list->setCurrentRow(row);
                shown.emplace_back(text->text().toStdString(), description->text().toStdString());
            }
            ClickOk(dialog);
        });
        EXPECT_EQ(QtOptionPicker(c.kind, kOptions, kOptionCount, buffer, sizeof buffer), 0);
        EXPECT_EQ(caption, c.caption);
        EXPECT_EQ(dialog_name, c.dialog_name);
        EXPECT_EQ(rows, QStringList({"SHOW x", "FADE t", "HIDE"}));
        EXPECT_EQ(initial_text, "SHOW 3") << "the field starts with the buffer's text";
        const std::vector<std::pair<std::string, std::string>> expected = {
            {"FADE t", "Fades out over t seconds"},
            {"HIDE", "Hides the image"},
            {"SHOW x", "Shows the image on layer x"},
        };
        EXPECT_EQ(shown, expected);
        // The text the buffer came with, "SHOW 3", has been replaced by the last pick.
        EXPECT_STREQ(buffer, "SHOW x");
    }
}

// What OK writes, and where it has to stop: the buffer's end, never half a character, never a
// byte past `size`; Cancel writes nothing.
TEST_F(EffectDialogTest, PickerCopiesTheFieldWithinTheBuffer) {
    struct Case {
        const char* typed;
        int size;
        bool ok;
        int result;
        const char* buffer_after;
    };
    // One byte of `size` is for the terminator. "ABCDEF" in 4 keeps three letters. The text with
    // the euro sign takes five bytes, so it needs a size of 6; with 5 there is room for four, and
    // the three-byte sign goes as a whole. The four-byte character before Z fits in 5 without the
    // Z, and in 4 nothing is left. An empty field confirmed with OK still returns 0, which sets it
    // apart from Cancel.
    const Case cases[] = {
        {"SHOW 1", 16, true, 0, "SHOW 1"},
        {"SHOW 1", 16, false, -1, "OLD"},
        {"", 16, true, 0, ""},
        {"ABCDEF", 4, true, 0, "ABC"},
        {"X", 1, true, 0, ""},                             // room for the terminator only
        {"AB\xE2\x82\xAC", 6, true, 0, "AB\xE2\x82\xAC"},  // the euro sign just fits
        {"AB\xE2\x82\xAC", 5, true, 0, "AB"},              // one byte short: dropped whole
        {"AB\xE2\x82\xAC", 4, true, 0, "AB"},
        {"\xC3\x84", 2, true, 0, ""},
        {"\xF0\x9F\x98\x80Z", 6, true, 0, "\xF0\x9F\x98\x80Z"},  // outside the 16-bit range
        {"\xF0\x9F\x98\x80Z", 5, true, 0, "\xF0\x9F\x98\x80"},
        {"\xF0\x9F\x98\x80Z", 4, true, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.typed << " in " << c.size);
        char storage[24];
        // Gives the bytes behind the text a known value, so a write past the end can be seen.
        std::memset(storage, '#', sizeof storage);
        // The starting text has to fit the size under test: "OLD" for 4 and above, "O" for 2,
        // nothing for 1. This needs a size of at least 1 in each row, as size - 1 would otherwise
        // turn into a huge count.
        const std::string old = std::string("OLD").substr(0, static_cast<std::size_t>(c.size - 1));
        std::memcpy(storage, old.c_str(), old.size() + 1);
        char before[sizeof storage];
        // Taken after the old text is in place, so it can serve both checks below: the tail after
        // OK and the whole array after Cancel.
        std::memcpy(before, storage, sizeof storage);
        WhenDialogOpens([&](QWidget* dialog) {
            auto* text = Child<QLineEdit>(dialog, "1002");
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(text->text().toStdString(), old);
            // Set in one go, because Type handles ASCII only. The field holds UTF-16, so the
            // picker has to turn the text back into UTF-8 bytes before it can measure it against
            // the buffer.
            text->setText(QString::fromUtf8(c.typed));
            c.ok ? ClickOk(dialog) : ClickCancel(dialog);
        });
        EXPECT_EQ(QtOptionPicker(PickerKind::kCommand, kOptions, kOptionCount, storage, c.size),
                  c.result);
        if (c.ok) {
            EXPECT_STREQ(storage, c.buffer_after);
            // The largest size in the table is 16, so at least eight of the 24 bytes lie behind
            // the buffer and are compared.
            EXPECT_EQ(std::memcmp(storage + c.size, before + c.size,
                                  sizeof storage - static_cast<std::size_t>(c.size)),
                      0)
                << "written past size";
        } else {
            EXPECT_EQ(std::memcmp(storage, before, sizeof storage), 0);
        }
    }
}

TEST_F(EffectDialogTest, PickerRefusesAnUnusableBufferWithoutAsking) {
    struct Case {
        const char* name;
        bool null_buffer;
        int size;
    };
    // Each row spoils one thing only: the null buffer has a usable size, and the bad sizes come
    // with a real buffer.
    const Case cases[] = {{"no buffer", true, 8}, {"size 0", false, 0}, {"size -4", false, -4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char buffer[8] = "KEEP";
        // Fires only inside a dialog's event loop: the call returns without one otherwise.
        bool asked = false;
        QTimer guard;
        guard.setSingleShot(true);
        // Rejecting the dialog ends its event loop, so a picker that did ask fails the test below
        // instead of hanging it.
        QObject::connect(&guard, &QTimer::timeout, [&asked] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                asked = true;
                dialog->reject();
            }
        });
        // With a delay of 0 the timer is due in the first event loop that runs. If the picker
        // returns without one, the timer is destroyed at the end of this round and never fires.
        guard.start(0);
        EXPECT_EQ(QtOptionPicker(PickerKind::kCommand, kOptions, kOptionCount,
                                 c.null_buffer ? nullptr : buffer, c.size),
                  -1);
        EXPECT_FALSE(asked);
        EXPECT_STREQ(buffer, "KEEP");
    }
}

// An effect with a broken table still gets a picker the user can type into.
TEST_F(EffectDialogTest, PickerSurvivesABrokenTable) {
    // A null text has to show as an empty row and a null description as an empty label; the row
    // itself stays in the list.
    const OptionPair holes[] = {{nullptr, nullptr}, {"HIDE", nullptr}};
    struct Case {
        const char* name;
        const OptionPair* options;
        int count;
        QStringList rows;
    };
    // A null table with a count of 5 and a real table with a negative count both have to give an
    // empty list.
    const Case cases[] = {
        {"no table", nullptr, 5, {}},
        {"negative count", kOptions, -3, {}},
        {"rows without texts", holes, 2, {"", "HIDE"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char buffer[16] = "OLD";
        QStringList rows;
        // Starts with a value the label will not have, so the empty text expected below also
        // proves that the callback read it.
        std::string description = "unset";
        WhenDialogOpens([&](QWidget* dialog) {
            auto* list = Child<QListWidget>(dialog, "1008");
            auto* text = Child<QLineEdit>(dialog, "1000");
            auto* label = Child<QLabel>(dialog, "1006");
            ASSERT_TRUE(list && text && label);
            rows = ListTexts(list);
            // Visits each row so that the null texts pass through the selection code as well as
            // the filling of the list. With no rows the loop does nothing.
            for (int row = 0; row < list->count(); ++row) list->setCurrentRow(row);
            description = label->text().toStdString();
            // Comes after the walk, which can leave a row's text in the field. What was typed last
            // has to win over "HIDE".
            text->setText(QStringLiteral("NEW"));
            ClickOk(dialog);
        });
        EXPECT_EQ(
            QtOptionPicker(PickerKind::kLoadParameters, c.options, c.count, buffer, sizeof buffer),
            0);
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(description, "");
        EXPECT_STREQ(buffer, "NEW");
    }
}

TEST_F(EffectDialogTest, PickerDoubleClickConfirmsTheRow) {
    char buffer[32] = "";
    WhenDialogOpens([](QWidget* dialog) {
        auto* list = Child<QListWidget>(dialog, "1007");
        ASSERT_NE(list, nullptr);
        // Gives the list time to be laid out, as the row's rectangle is read next.
        ProcessEvents(20);
        const QPoint at = list->visualItemRect(list->item(1)).center();
        QWidget* viewport = list->viewport();
        // An item view takes its mouse input through the viewport, so the events go there and the
        // position is in the viewport's coordinates.
        auto send = [&](QEvent::Type type, Qt::MouseButtons held) {
            QMouseEvent event(type, at, viewport->mapToGlobal(at), Qt::LeftButton, held,
                              Qt::NoModifier);
            QApplication::sendEvent(viewport, &event);
        };
        // The order Qt uses for a real double click: the second press arrives as
        // MouseButtonDblClick. On a release the button is no longer among those held, hence
        // NoButton.
        send(QEvent::MouseButtonPress, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, Qt::NoButton);
        send(QEvent::MouseButtonDblClick, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, Qt::NoButton);
    });
    EXPECT_EQ(QtOptionPicker(PickerKind::kCommand, kOptions, kOptionCount, buffer, sizeof buffer),
              0);
    // Row 1 was clicked and OK was not, so the text shows both that the double click confirmed and
    // that it used the row under the pointer.
    EXPECT_STREQ(buffer, "FADE t");
}

// The engine keeps the hook while windows come and go: a closed owner must not be used.
TEST_F(EffectDialogTest, PickerOpensOverItsOwnerAndOutlivesIt) {
    // Held by pointer so that it can be destroyed halfway through the test.
    auto owner = std::make_unique<QWidget>();
    owner->setGeometry(100, 100, 600, 400);
    owner->show();
    ASSERT_TRUE(WaitFor([&owner] { return owner->isVisible(); }));
    SetPickerOwner(owner.get());
    char buffer[8] = "";
    QWidget* parent = nullptr;
    // Only looks at the parent and gives no answer, so the dialog is cancelled and the picker
    // returns -1.
    WhenDialogOpens([&parent](QWidget* dialog) { parent = dialog->parentWidget(); });
    EXPECT_EQ(QtOptionPicker(PickerKind::kCommand, kOptions, kOptionCount, buffer, sizeof buffer),
              -1);
    EXPECT_EQ(parent, owner.get());

    // SetPickerOwner is deliberately not called again: the picker has to notice by itself that its
    // owner is gone.
    owner.reset();
    QWidget unset;
    parent = &unset;
    WhenDialogOpens([&parent](QWidget* dialog) { parent = dialog->parentWidget(); });
    EXPECT_EQ(QtOptionPicker(PickerKind::kCommand, kOptions, kOptionCount, buffer, sizeof buffer),
              -1);
    EXPECT_EQ(parent, nullptr);
}

// ---- Insert Effect ------------------------------------------------------------------------------

class FakeFactory final : public EffectFactory {
  public:
    // Keeps the pointers without copying the texts, so they must outlive the factory. The tests
    // pass string literals.
    FakeFactory(const char* name, const char* description)
        : name_(name), description_(description) {}
    const char* GetName() override { return name_; }
    const char* GetDescription() override { return description_; }
    // The tests look at which factory was chosen, so there is no effect to build.
    Effect* Create() override { return nullptr; }

  private:
    const char* name_;
    const char* description_;
};

// A registry of three known types, so order and descriptions are ours to check; the builtin
// set is back for the next test.
class InsertEffectTest : public EffectDialogTest {
  protected:
    // The reset comes first, so only the three fakes are left to list. The order of the calls
    // matters: the tests expect the list to show the last one registered on top.
    void SetUp() override {
        ResetEffectRegistry();
        RegisterEffectFactory(&alpha_);
        RegisterEffectFactory(&beta_);
        RegisterEffectFactory(&gamma_);
    }
    // The fakes are members of this fixture and are about to be destroyed, so the registry has to
    // let go of them first. The base class's TearDown is called by hand because this override
    // replaces it.
    void TearDown() override {
        ResetEffectRegistry();
        engine::InitEngine({});
        EffectDialogTest::TearDown();
    }

    // The registry is given the addresses of these members, and the tests compare the chosen
    // factory with the same addresses.
    FakeFactory alpha_{"ALPHA", "The first registered"};
    FakeFactory beta_{"BETA", "The second registered"};
    FakeFactory gamma_{"GAMMA", "The last registered"};
};

TEST_F(InsertEffectTest, ListsTheRegistryInItsOrder) {
    std::string caption, dialog_name, first_description, third_description;
    QStringList rows;
    int selected_row = -1;
    int max_length = 0;
    WhenDialogOpens([&](QWidget* dialog) {
        caption = dialog->windowTitle().toStdString();
        dialog_name = dialog->objectName().toStdString();
        auto* list = Child<QListWidget>(dialog, "1023");
        auto* description = Child<QLabel>(dialog, "1025");
        auto* name = Child<QLineEdit>(dialog, "1024");
        ASSERT_TRUE(list && description && name);
        rows = ListTexts(list);
        // With nothing selected the row stays at -1, which fails the check below instead of
        // reading an item that is not there.
        if (!list->selectedItems().isEmpty()) selected_row = list->row(list->selectedItems()[0]);
        first_description = description->text().toStdString();
        max_length = name->maxLength();
        // The list runs from last to first registered, so row 2 is ALPHA. This is the row that OK
        // confirms, hence &alpha_ below.
        list->setCurrentRow(2);
        third_description = description->text().toStdString();
        name->setText(QStringLiteral("intro"));
        ClickOk(dialog);
    });
    const std::optional<EffectChoice> choice = AskInsertEffect(nullptr);
    EXPECT_EQ(caption, "Insert Effect");
    EXPECT_EQ(dialog_name, "112");
    EXPECT_EQ(rows, QStringList({"GAMMA", "BETA", "ALPHA"}));
    EXPECT_EQ(selected_row, 0);
    EXPECT_EQ(first_description, "The last registered");
    EXPECT_EQ(third_description, "The first registered");
    EXPECT_EQ(max_length, Effect::kMaxInstanceName);
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->factory, &alpha_);
    EXPECT_EQ(choice->name, "INTRO");
    EXPECT_TRUE(messages_.Errors().empty());
}

// Script keywords are upper-cased byte by byte, ASCII only; the name keeps its bound in bytes.
TEST_F(InsertEffectTest, UpperCasesTheNameAsScriptsDo) {
    struct Case {
        std::string typed;
        std::string name;
    };
    std::string umlauts;  // 127 characters, 254 bytes
    for (int i = 0; i < 127; ++i) umlauts += "\xC3\xA4";
    // The row of 200 letters shows the cut at 127 bytes. An umlaut takes two bytes, so 63 of them
    // make 126 and the next would need 128; the name ends at 126 bytes, not in the middle of a
    // character.
    const Case cases[] = {
        {"my fx 2", "MY FX 2"},
        {"b\xC3\xBChne", "B\xC3\xBCHNE"},  // ü stays as it is
        {"", ""},
        {std::string(200, 'a'), std::string(127, 'A')},
        {umlauts, umlauts.substr(0, 126)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        WhenDialogOpens([&c](QWidget* dialog) {
            auto* name = Child<QLineEdit>(dialog, "1024");
            ASSERT_NE(name, nullptr);
            // setText takes the whole text at once, including letters that Type cannot send.
            name->setText(QString::fromStdString(c.typed));
            ClickOk(dialog);
        });
        const std::optional<EffectChoice> choice = AskInsertEffect(nullptr);
        ASSERT_TRUE(choice.has_value());
        // No row was picked here, so the choice is the first one, which is selected when the
        // dialog opens.
        EXPECT_EQ(choice->factory, &gamma_);
        EXPECT_EQ(choice->name, c.name);
    }
}

TEST_F(InsertEffectTest, EnterAcceptsAndEscapeCancels) {
    struct Case {
        const char* name;
        // Gets both widgets because keys go to the field and clicks to a button of the dialog.
        std::function<void(QWidget* dialog, QWidget* field)> answer;
        bool chosen;
    };
    const Case cases[] = {
        {"Enter", [](QWidget*, QWidget* field) { Key(field, Qt::Key_Return); }, true},
        {"OK", [](QWidget* dialog, QWidget*) { ClickOk(dialog); }, true},
        {"Escape", [](QWidget*, QWidget* field) { Key(field, Qt::Key_Escape); }, false},
        {"Cancel", [](QWidget* dialog, QWidget*) { ClickCancel(dialog); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool closed = false;
        WhenDialogOpens([&](QWidget* dialog) {
            auto* field = Child<QLineEdit>(dialog, "1024");
            ASSERT_NE(field, nullptr);
            // The same name is typed in each row, so the cancelled ones prove that it is dropped.
            Type(field, QStringLiteral("logo"));
            c.answer(dialog, field);
            // Has to be read inside the callback. A dialog left open is cancelled afterwards, so a
            // later look would find it closed in either case.
            closed = !dialog->isVisible();
        });
        const std::optional<EffectChoice> choice = AskInsertEffect(nullptr);
        EXPECT_TRUE(closed) << "the answer left the dialog open";
        ASSERT_EQ(choice.has_value(), c.chosen);
        // The cancelled rows have no choice to look into.
        if (choice) {
            EXPECT_EQ(choice->name, "LOGO");
        }
    }
}

TEST_F(InsertEffectTest, WithoutTypesSaysSoAndCannotConfirm) {
    ResetEffectRegistry();
    // These start with the opposite of what is expected, so the test also fails if the callback
    // never runs.
    bool ok_enabled = true;
    bool still_open = false;
    int rows = -1;
    WhenDialogOpens([&](QWidget* dialog) {
        auto* list = Child<QListWidget>(dialog, "1023");
        auto* ok = Child<QPushButton>(dialog, "1");
        auto* field = Child<QLineEdit>(dialog, "1024");
        ASSERT_TRUE(list && ok && field);
        rows = list->count();
        ok_enabled = ok->isEnabled();
        // With a name in the field, the missing type is the only thing left that can keep the
        // dialog from confirming.
        Type(field, QStringLiteral("x"));
        ok->click();
        // Enter is tried as well as the button, because a disabled button ignores clicks by itself
        // while a key could still reach the dialog another way.
        Key(field, Qt::Key_Return);
        still_open = dialog->isVisible();
        ClickCancel(dialog);
    });
    EXPECT_FALSE(AskInsertEffect(nullptr).has_value());
    EXPECT_EQ(rows, 0);
    EXPECT_FALSE(ok_enabled);
    EXPECT_TRUE(still_open) << "neither OK nor Enter may confirm nothing";
    // Comparing the whole list also proves that the message came exactly once and that nothing
    // else was reported.
    EXPECT_EQ(messages_.Errors(), std::vector<std::string>({"No available effects to add"}));
}

// ---- New Command Array --------------------------------------------------------------------------

class CommandArrayTest : public EffectDialogTest {
  protected:
    // The remembered texts outlive a dialog and a test, so each test sets them first and does not
    // depend on the order the tests run in.
    void SetUp() override { RememberedCommandArray() = {"10", "1.0"}; }

    // Opens the dialog, reports what its fields start with, then types `count` and `period`
    // key by key into emptied fields and confirms or cancels.
    std::optional<CommandArrayTexts> Answer(std::pair<std::string, std::string>* shown,
                                            const QString& count, const QString& period, bool ok) {
        // The lambda copies its captures, but the copy of `shown` still points at the caller's
        // pair, so the texts are there when AskCommandArray returns.
        WhenDialogOpens([=](QWidget* dialog) {
            auto* count_field = Child<QLineEdit>(dialog, "1027");
            auto* period_field = Child<QLineEdit>(dialog, "1028");
            ASSERT_TRUE(count_field && period_field);
            *shown = {count_field->text().toStdString(), period_field->text().toStdString()};
            // The field opens with the remembered text, and typed keys would be added to it
            // instead of replacing it.
            count_field->clear();
            Type(count_field, count);
            period_field->clear();
            Type(period_field, period);
            ok ? ClickOk(dialog) : ClickCancel(dialog);
        });
        return AskCommandArray(nullptr);
    }
};

TEST_F(CommandArrayTest, RemembersWhatWasConfirmed) {
    std::string caption, dialog_name;
    WhenDialogOpens([&](QWidget* dialog) {
        caption = dialog->windowTitle().toStdString();
        dialog_name = dialog->objectName().toStdString();
        // Cancelled without typing. The next dialog still has to open with 10 and 1.0.
        ClickCancel(dialog);
    });
    EXPECT_FALSE(AskCommandArray(nullptr).has_value());
    EXPECT_EQ(caption, "New Command Array");
    EXPECT_EQ(dialog_name, "134");

    using Shown = std::pair<std::string, std::string>;
    Shown shown;
    std::optional<CommandArrayTexts> texts = Answer(&shown, "4", "0.5", true);
    EXPECT_EQ(shown, Shown("10", "1.0"));
    ASSERT_TRUE(texts.has_value());
    EXPECT_EQ(texts->count, "4");
    // Passed on as typed: the caller reads it in the C notation whatever the locale.
    EXPECT_EQ(texts->period, "0.5");

    texts = Answer(&shown, "7", "2.5", false);
    // The texts confirmed a moment ago are now the starting ones, while 7 and 2.5 are typed and
    // then cancelled.
    EXPECT_EQ(shown, Shown("4", "0.5"));
    EXPECT_FALSE(texts.has_value());

    texts = Answer(&shown, "4", "0.5", false);
    // This third dialog would open with 7 and 2.5 if Cancel had stored them.
    EXPECT_EQ(shown, Shown("4", "0.5")) << "Cancel changed the remembered texts";
    EXPECT_EQ(RememberedCommandArray().count, "4");
    EXPECT_EQ(RememberedCommandArray().period, "0.5");
}

TEST_F(CommandArrayTest, CountTakesDigitsOnly) {
    std::pair<std::string, std::string> shown;
    // Each key goes through the field's validator: a, -, the dot and the space are refused, which
    // leaves 1, 2, 3 and 5. Text put in with setText would not be checked by it.
    const std::optional<CommandArrayTexts> texts = Answer(&shown, "1a2-3.5 ", "x", true);
    ASSERT_TRUE(texts.has_value());
    EXPECT_EQ(texts->count, "1235");
    EXPECT_EQ(texts->period, "x") << "the caller judges the period";
}

}  // namespace
}  // namespace qvn::studio::testing

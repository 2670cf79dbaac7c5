// The demo script: one command per line, parsed into an ordered list of ScriptCommand records
// and written back line by line.
//
//   FXINSTANCE NAME TYPE PARAMETERS   declare an instance (all are created before playback)
//   FXSTART NAME / FXSTOP NAME        start or stop it
//   FXCOMMAND NAME TEXT               send it a command text
//   FXLAYER NAME N                    put it on layer N (0..15)
//   SYNCTIME T                        the following lines take effect at T seconds
//
// Tokens are upper-cased (ASCII) as they are read; "//" comments run to the end of the line
// and "[ ... ]" comments nest and may span lines. The rest of an FXINSTANCE, FXCOMMAND or
// FXLAYER line is read whole, up to a "//" that follows a blank ("FADE 1 // soon" sends
// "FADE 1"); a "//" inside a word ("A//B") and brackets there are part of the text.
// Execution order is script order: nothing is ever sorted. The list owns its records; the
// script player owns the list.
//
// An editor that writes the script back asks ParseScriptKeepingNotes for each line's notes
// (the comments around it and its words as typed); playback never pays for them. A record
// owns its notes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

namespace qvn {

// What a script line holds besides its meaning, verbatim from the file.
struct LineNotes {
    // Comment lines and blank lines between the previous line's end and this line's first
    // word (comments between this line's own words are moved here, one per line).
    std::string before;
    // What follows the line's last word up to its newline: blanks, a comment, a CR.
    std::string trailing;
    // The words as typed: the name, and the rest of the line (FXINSTANCE, FXCOMMAND, FXLAYER)
    // or the SYNCTIME value.
    std::string target;
    std::string text;
    // Where the line came from: its number among the script's lines (from 0) and the offset
    // of its first byte (the start of `before`) in the text; a line's bytes run to the next
    // line's offset. An editor that writes a script back finds its untouched lines by them.
    int index = -1;
    size_t offset = 0;
    bool operator==(const LineNotes&) const = default;
};

enum class CommandKind : uint32_t {
    kNone = 0,
    kStart = 1,
    kStop = 2,
    kInstance = 3,
    kCommand = 4,
    kLayer = 5,
    kSyncTime = 7,
};

class ScriptCommand {
  public:
    ScriptCommand() = default;
    ~ScriptCommand();
    ScriptCommand(const ScriptCommand&) = delete;
    ScriptCommand& operator=(const ScriptCommand&) = delete;

    // A script holds a record per line, each made and freed on its own: records come from a
    // pool of their own, which makes that cheap (under AddressSanitizer, from the global heap).
    // Ownership is as with any `new`: whoever holds the pointer deletes it, on any thread.
    static void* operator new(size_t size);  // throws std::bad_alloc when memory is exhausted
    static void* operator new(size_t size, const std::nothrow_t&) noexcept;  // null then
    static void operator delete(void* record, size_t size) noexcept;

    CommandKind GetKind() const { return kind_; }
    void SetKind(CommandKind kind) { kind_ = kind; }
    const char* GetTarget() const { return target_; }
    void SetTarget(const char* target);                 // a fresh copy; null stores null
    void SetTarget(const char* target, size_t length);  // the first `length` bytes
    const char* GetText() const { return text_; }
    void SetText(const char* text);  // a fresh copy; null leaves the old text in place
    void SetText(const char* text, size_t length);
    float GetTime() const { return time_; }
    void SetTime(float time) { time_ = time; }

    ScriptCommand* Clone() const;  // deep copy, notes included, or null when memory is exhausted

    // Null for records made in the editor or parsed for playback.
    const LineNotes* GetNotes() const { return notes_; }
    void SetNotes(const LineNotes* notes);  // a fresh copy; null drops them

    // The whole script line with its newline, or an empty string for kinds that have no line of
    // their own (FXLAYER lines are written by the project writer). Never cut.
    std::string FormatLine() const;
    // FormatLine into a caller buffer: the length, or -1 when the kind has no line or the whole
    // line with its terminator does not fit (the buffer then holds an empty string: a line is
    // never cut).
    int WriteLine(char* buffer, int size) const;
    // The line as its notes remember it: the comments before it, the words as typed while they
    // still read as the record's (an edited text is written as it now is), the comment after
    // it; an FXLAYER record read with its notes has its line too. Without notes, FormatLine.
    std::string FormatNotedLine() const;

    ScriptCommand* next = nullptr;  // list link, owned by CommandList

  private:
    // Names and most command texts are short: they are kept in the record itself, so that
    // parsing a line allocates the record alone. Longer ones are allocated on their own.
    static constexpr size_t kShortTarget = 24;
    static constexpr size_t kShortText = 40;
    static void Store(char*& slot, char* short_store, size_t short_size, const char* text,
                      size_t length);
    static void Release(char*& slot, const char* short_store);

    CommandKind kind_ = CommandKind::kNone;
    char* target_ = nullptr;
    char* text_ = nullptr;
    float time_ = 0.0f;
    LineNotes* notes_ = nullptr;
    char short_target_[kShortTarget];
    char short_text_[kShortText];
};

// `typed` when it reads as `stored` (the upper-cased copy the engine keeps), else `stored`.
std::string TypedOr(const std::string& typed, const char* stored);

// A singly linked list of records in script order, with a cursor for execution.
class CommandList {
  public:
    CommandList() = default;
    ~CommandList() { Clear(); }
    CommandList(const CommandList&) = delete;
    CommandList& operator=(const CommandList&) = delete;

    void Append(ScriptCommand* command);  // takes ownership
    void Clear();
    // Hands the whole chain (linked through `next`) to the caller and leaves the list empty.
    ScriptCommand* Release();
    ScriptCommand* Head() const { return head_; }
    ScriptCommand* Tail() const { return tail_; }
    ScriptCommand* Cursor() const { return cursor_; }
    void SetCursor(ScriptCommand* command) { cursor_ = command; }
    int Count() const { return count_; }

  private:
    ScriptCommand* head_ = nullptr;
    ScriptCommand* tail_ = nullptr;
    ScriptCommand* cursor_ = nullptr;
    int count_ = 0;
};

// Parses a NUL-terminated script text (modified in place) and appends its records to `list`.
// 0 on success, with the cursor at the head; -1 on a parse error, reported through ErrorBox
// ("<WORD> : Unexpected script command"); records parsed before the error stay in the list.
int ParseScript(char* text, CommandList& list);
// The same over a copy of `text`.
int ParseScript(const std::string& text, CommandList& list);
// ParseScript that also gives every record its notes; `tail` receives what follows the last
// line (comments at the end of the file, or the whole text when it has no lines).
int ParseScriptKeepingNotes(const std::string& text, CommandList& list, std::string& tail);
// The line (from 1) on which each record of `text` begins, in record order; as far as the
// parse got when it fails (reported as ParseScript reports it).
std::vector<int> ScriptLineNumbers(const std::string& text);

}  // namespace qvn

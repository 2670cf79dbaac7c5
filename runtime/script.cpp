// Demo script records, tokenizer, parser and line writer.
//
// Sections: record memory · ScriptCommand records · CommandList · tokenizer · parser · notes.
#include "runtime/script.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "app/block_pool.h"
#include "app/diagnostics.h"
#include "app/text.h"

namespace qvn {

// ---- Record memory ---------------------------------------------------------------------------

namespace {

// Under AddressSanitizer records come from the global heap instead: its quarantine catches a
// freed record used after its memory was handed out again, and its leak check sees a record
// nobody freed, where pool slabs would keep both out of sight.
constexpr bool kRecordPool = !kAddressSanitizer;

// Records of a larger derived type, if one is ever made, go to the global heap.
bool InRecordPool(size_t size) {
    return kRecordPool && size == sizeof(ScriptCommand);
}

// Constant-initialized, so ready before any static constructor makes a record, and never
// destroyed: records owned by static objects may be freed after this file's statics are gone.
// Slabs of 512 records (about 56 KB) keep a small script's cost small.
union RecordPoolStorage {
    constexpr RecordPoolStorage() : pool(sizeof(ScriptCommand), alignof(ScriptCommand), 512) {}
    ~RecordPoolStorage() {}
    BlockPool pool;
};
constinit RecordPoolStorage record_pool_storage;

BlockPool& RecordPool() {
    return record_pool_storage.pool;
}

// The pool's lock is an atomic exchange, a quarter of a parse when paid for every record, so
// each thread keeps up to kCached free records of its own and trades them with the pool
// kBatch at a time, in the pool's own order (see BlockPool::AllocateMany): a thread that makes
// and frees records alone sees exactly the reuse order of the pool alone. A record may be
// freed on any thread: it joins that thread's records.
// When a thread ends, its records go back to the pool; after that (static destructors running
// on the main thread, say) the thread uses the pool directly.
//
// The cache is plain thread-local data, which stays usable to the thread's very end; only the
// object that gives it back at thread exit has a destructor, made on the thread's first use.
constexpr uint32_t kCached = 64;
constexpr uint32_t kBatch = 32;
enum class CacheState : uint8_t { kUnused, kOpen, kClosed };
thread_local void* cached_records[kCached];
thread_local uint32_t cached_count = 0;
thread_local CacheState cache_state = CacheState::kUnused;

struct CacheCloser {
    CacheCloser() { cache_state = CacheState::kOpen; }
    ~CacheCloser() {
        RecordPool().FreeMany(cached_records, cached_count);
        cached_count = 0;
        cache_state = CacheState::kClosed;
    }
};
thread_local CacheCloser cache_closer;

bool CacheOpen() {
    if (cache_state == CacheState::kUnused) static_cast<void>(&cache_closer);
    return cache_state == CacheState::kOpen;
}

void* AllocateRecord() {
    if (cached_count == 0) {
        if (!CacheOpen()) return RecordPool().Allocate();
        cached_count = static_cast<uint32_t>(RecordPool().AllocateMany(cached_records, kBatch));
        if (cached_count == 0) return nullptr;
    }
    return cached_records[--cached_count];
}

void FreeRecord(void* record) {
    if (cached_count == kCached || cache_state != CacheState::kOpen) {
        if (!CacheOpen()) {
            RecordPool().Free(record);
            return;
        }
        if (cached_count == kCached) {
            // The oldest go back: the pool would have them below the newer ones.
            RecordPool().FreeMany(cached_records, kBatch);
            std::copy(cached_records + kBatch, cached_records + kCached, cached_records);
            cached_count -= kBatch;
        }
    }
    cached_records[cached_count++] = record;
}

}  // namespace

void* ScriptCommand::operator new(size_t size) {
    if (!InRecordPool(size)) return ::operator new(size);
    void* record = AllocateRecord();
    if (!record) throw std::bad_alloc();
    return record;
}

void* ScriptCommand::operator new(size_t size, const std::nothrow_t&) noexcept {
    if (!InRecordPool(size)) return ::operator new(size, std::nothrow);
    return AllocateRecord();
}

void ScriptCommand::operator delete(void* record, size_t size) noexcept {
    // Unsized: clang declares the sized global delete only with -fsized-deallocation.
    if (!InRecordPool(size)) {
        ::operator delete(record);
        return;
    }
    if (record) FreeRecord(record);
}

// ---- ScriptCommand records -------------------------------------------------------------------

void ScriptCommand::Release(char*& slot, const char* short_store) {
    if (slot != short_store && slot) std::free(slot);
    slot = nullptr;
}

void ScriptCommand::Store(char*& slot, char* short_store, size_t short_size, const char* text,
                          size_t length) {
    // The new copy is made before the old one goes: `text` may be the record's own.
    char* copy = nullptr;
    if (text) {
        copy = length < short_size ? short_store : static_cast<char*>(std::malloc(length + 1));
        if (copy) {
            std::memmove(copy, text, length);
            copy[length] = '\0';
        }
    }
    Release(slot, short_store);
    slot = copy;
}

ScriptCommand::~ScriptCommand() {
    Release(target_, short_target_);
    Release(text_, short_text_);
    delete notes_;
}

void ScriptCommand::SetNotes(const LineNotes* notes) {
    delete notes_;
    notes_ = notes ? new (std::nothrow) LineNotes(*notes) : nullptr;
}

void ScriptCommand::SetTarget(const char* target) {
    SetTarget(target, target ? std::strlen(target) : 0);
}

void ScriptCommand::SetTarget(const char* target, size_t length) {
    Store(target_, short_target_, kShortTarget, target, length);
}

void ScriptCommand::SetText(const char* text) {
    if (text) SetText(text, std::strlen(text));
}

void ScriptCommand::SetText(const char* text, size_t length) {
    if (!text) return;
    Store(text_, short_text_, kShortText, text, length);
}

ScriptCommand* ScriptCommand::Clone() const {
    auto* copy = new (std::nothrow) ScriptCommand();
    if (!copy) return nullptr;
    copy->kind_ = kind_;
    copy->SetTarget(target_);
    copy->SetText(text_);
    copy->time_ = time_;
    copy->SetNotes(notes_);
    return copy;
}

std::string ScriptCommand::FormatLine() const {
    const char* target = target_ ? target_ : "";
    const char* text = text_ ? text_ : "";
    switch (kind_) {
        case CommandKind::kStart:
            return std::string("FXSTART ") + target + "\n";
        case CommandKind::kStop:
            return std::string("FXSTOP ") + target + "\n";
        case CommandKind::kInstance:
            return std::string("FXINSTANCE ") + target + " " + text + "\n";
        case CommandKind::kCommand:
            return std::string("FXCOMMAND ") + target + " " + text + "\n";
        case CommandKind::kSyncTime:
            return "SYNCTIME " + FormatFixed6(time_) + "\n";
        default:
            return std::string();
    }
}

std::string TypedOr(const std::string& typed, const char* stored) {
    if (!stored) return std::string();
    if (typed.size() != std::strlen(stored)) return stored;
    for (size_t i = 0; i < typed.size(); ++i) {
        const char c = typed[i];
        const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        if (upper != stored[i]) return stored;
    }
    return typed;
}

std::string ScriptCommand::FormatNotedLine() const {
    if (!notes_) return FormatLine();
    const std::string target = TypedOr(notes_->target, target_ ? target_ : "");
    const std::string text = TypedOr(notes_->text, text_ ? text_ : "");
    std::string line;
    switch (kind_) {
        case CommandKind::kStart:
            line = "FXSTART " + target;
            break;
        case CommandKind::kStop:
            line = "FXSTOP " + target;
            break;
        case CommandKind::kInstance:
            line = "FXINSTANCE " + target + " " + text;
            break;
        case CommandKind::kCommand:
            line = "FXCOMMAND " + target + " " + text;
            break;
        case CommandKind::kLayer:
            line = "FXLAYER " + target + " " + text;
            break;
        case CommandKind::kSyncTime: {
            bool digits = false;
            const float typed = static_cast<float>(ParseDecimalDouble(notes_->text, &digits));
            line = "SYNCTIME " + (digits && typed == time_ ? notes_->text : FormatFixed6(time_));
            break;
        }
        default:
            return std::string();
    }
    return notes_->before + line + notes_->trailing + "\n";
}

int ScriptCommand::WriteLine(char* buffer, int size) const {
    if (!buffer || size <= 0) return -1;
    buffer[0] = '\0';
    const std::string line = FormatLine();
    if (line.empty() || line.size() + 1 > static_cast<size_t>(size)) return -1;
    std::memcpy(buffer, line.c_str(), line.size() + 1);
    return static_cast<int>(line.size());
}

// ---- CommandList -----------------------------------------------------------------------------

void CommandList::Append(ScriptCommand* command) {
    if (!command) return;
    command->next = nullptr;
    if (tail_)
        tail_->next = command;
    else
        head_ = command;
    tail_ = command;
    ++count_;
}

void CommandList::Clear() {
    for (ScriptCommand* c = head_; c;) {
        ScriptCommand* next = c->next;
        delete c;
        c = next;
    }
    head_ = tail_ = cursor_ = nullptr;
    count_ = 0;
}

ScriptCommand* CommandList::Release() {
    ScriptCommand* chain = head_;
    head_ = tail_ = cursor_ = nullptr;
    count_ = 0;
    return chain;
}

// ---- Tokenizer -------------------------------------------------------------------------------

namespace {

// Reads the text in place: a token's end is overwritten with its terminator. The text ends at
// its first NUL, which no loop below steps over.
class ScriptTokenizer {
  public:
    explicit ScriptTokenizer(char* text) : cursor_(text) {}

    // The next token, upper-cased in place, or null at the end of the text. In rest-of-line
    // mode the token runs to the end of the line, keeping inner and trailing blanks; an empty
    // rest of line gives an empty token.
    char* NextToken(bool rest_of_line) {
        char* at = cursor_;
        for (;;) {
            while (IsBlank(*at, rest_of_line)) ++at;
            if (*at == '\0') {
                cursor_ = at;
                return nullptr;
            }
            if (at[0] == '/' && at[1] == '/') {
                while (*at != '\0' && *at != '\n') ++at;
                continue;
            }
            if (*at == '[') {
                at = SkipBracketComment(at + 1);
                continue;
            }
            break;
        }
        // Upper-cased as it is scanned: one pass over the token.
        char* token = at;
        const uint8_t ends = rest_of_line ? kEndsRest : kEndsWord;
        for (uint8_t kind = ClassOf(*at); !(kind & ends); kind = ClassOf(*++at))
            *at = static_cast<char>(*at - (kind & kLowerCase));
        if (rest_of_line) {
            // A "//" after a blank starts a comment: the rest ends before the blanks that lead
            // to it, and the comment is skipped like any other. A "//" inside a word (a path,
            // an address) stays part of the text.
            if (char* comment = FindTrailingComment(token, at)) {
                char* end = comment;
                while (end > token && (end[-1] == ' ' || end[-1] == '\t')) --end;
                token_length_ = static_cast<size_t>(end - token);
                *end = '\0';
                cursor_ = comment;
                return token;
            }
        }
        token_length_ = static_cast<size_t>(at - token);
        if (*at != '\0') *at++ = '\0';
        cursor_ = at;
        return token;
    }

    // The length of the token NextToken returned last.
    size_t TokenLength() const { return token_length_; }

  private:
    // What each byte is to the scanner, as bits: one table lookup per byte in the loops.
    enum : uint8_t {
        kBlankInWords = 1,  // skipped before a word token
        kBlankInRest = 2,   // skipped before a rest-of-line token
        kEndsWord = 4,      // ends a word token
        kEndsRest = 8,      // ends a rest-of-line token
        // Its own value is the distance to the upper case letter, so that upper-casing is a
        // subtraction for every byte instead of a branch that mixed names mispredict.
        kLowerCase = 'a' - 'A',
    };
    static_assert(kLowerCase == 32, "the case bit lies apart from the other bits");
    static constexpr std::array<uint8_t, 256> kClasses = [] {
        std::array<uint8_t, 256> classes{};
        classes[0] = kEndsWord | kEndsRest;
        for (unsigned char c : {' ', '\t'}) classes[c] = kBlankInWords | kBlankInRest | kEndsWord;
        classes['\r'] = kBlankInWords | kBlankInRest | kEndsWord | kEndsRest;
        classes['\n'] = kBlankInWords | kEndsWord | kEndsRest;
        for (int c = 'a'; c <= 'z'; ++c) classes[static_cast<size_t>(c)] = kLowerCase;
        return classes;
    }();
    static uint8_t ClassOf(char c) { return kClasses[static_cast<unsigned char>(c)]; }
    static bool IsBlank(char c, bool rest_of_line) {
        return ClassOf(c) & (rest_of_line ? kBlankInRest : kBlankInWords);
    }

    // The first "//" in [from, to) that follows a blank, or null.
    static char* FindTrailingComment(char* from, char* to) {
        for (char* at = from + 1; at + 1 < to; ++at)
            if (at[0] == '/' && at[1] == '/' && (at[-1] == ' ' || at[-1] == '\t')) return at;
        return nullptr;
    }

    // Brackets nest; an unclosed bracket swallows the rest of the text. `at` is just past the
    // opening bracket; the result just past the closing one.
    static char* SkipBracketComment(char* at) {
        int depth = 1;
        for (; depth != 0 && *at != '\0'; ++at) {
            if (*at == '[')
                ++depth;
            else if (*at == ']')
                --depth;
        }
        return at;
    }

    char* cursor_;
    size_t token_length_ = 0;
};

// ---- Parser ----------------------------------------------------------------------------------

struct KeywordKind {
    std::string_view keyword;
    CommandKind kind;
    bool has_rest;
};

constexpr KeywordKind kLineKinds[] = {
    {"FXINSTANCE", CommandKind::kInstance, true}, {"FXCOMMAND", CommandKind::kCommand, true},
    {"FXLAYER", CommandKind::kLayer, true},       {"FXSTART", CommandKind::kStart, false},
    {"FXSTOP", CommandKind::kStop, false},        {"SYNCTIME", CommandKind::kSyncTime, false},
};

// Every line starts with one of these, so this runs once a line: the length picks the one
// candidate (FXLAYER and FXSTART share theirs), then one compare of a length known here.
constexpr const KeywordKind* FindLineKind(const char* keyword, size_t length) {
    auto is = [&](const KeywordKind& k) {
        return length == k.keyword.size() &&
                       std::char_traits<char>::compare(keyword, k.keyword.data(), length) == 0
                   ? &k
                   : nullptr;
    };
    switch (length) {
        case 10:
            return is(kLineKinds[0]);
        case 9:
            return is(kLineKinds[1]);
        case 7:
            return keyword[2] == 'L' ? is(kLineKinds[2]) : is(kLineKinds[3]);
        case 6:
            return is(kLineKinds[4]);
        case 8:
            return is(kLineKinds[5]);
        default:
            return nullptr;
    }
}
static_assert(
    [] {
        for (const KeywordKind& k : kLineKinds)
            if (FindLineKind(k.keyword.data(), k.keyword.size()) != &k) return false;
        return !FindLineKind("FXSTARS", 7) && !FindLineKind("FXLAYEX", 7);
    }(),
    "every keyword is found where FindLineKind looks for it, and nothing else is");

int RejectLine(const char* keyword) {
    ErrorBox("%s : %s", keyword, "Unexpected script command");
    return -1;
}

// Where a line's words lie in the text: its keyword, name and rest (or SYNCTIME value).
struct LineTokens {
    const char* token[3] = {nullptr, nullptr, nullptr};
};

// The parser proper. `on_line` sees every record with its words; playback passes a no-op,
// which the compiler removes with the bookkeeping feeding it.
template <typename OnLine>
int ParseLines(char* text, CommandList& list, OnLine&& on_line) {
    ScriptTokenizer tokenizer(text);
    for (;;) {
        const char* keyword = tokenizer.NextToken(false);
        if (!keyword) break;
        const KeywordKind* line = FindLineKind(keyword, tokenizer.TokenLength());
        if (!line) return RejectLine(keyword);
        LineTokens tokens;
        tokens.token[0] = keyword;

        auto* command = new (std::nothrow) ScriptCommand();
        if (!command) {
            ErrorBox("%s : %s", "Failed to allocate command", "Script Parse Error");
            return -1;
        }
        command->SetKind(line->kind);
        if (line->kind == CommandKind::kSyncTime) {
            const char* value = tokenizer.NextToken(false);
            tokens.token[1] = value;
            if (!value)
                Trace(
                    "ParseScript(): SYNCTIME without a value at the end of the script, using "
                    "0.0\n");
            command->SetTime(value ? static_cast<float>(ParseDecimalDouble(
                                         std::string_view(value, tokenizer.TokenLength())))
                                   : 0.0f);
        } else {
            // A word token never crosses a line but the blank skip before it does, so only a
            // line at the very end of the text can lack its name.
            const char* name = tokenizer.NextToken(false);
            if (!name) {
                delete command;
                return RejectLine(keyword);
            }
            command->SetTarget(name, tokenizer.TokenLength());
            tokens.token[1] = name;
            if (line->has_rest) {
                tokens.token[2] = tokenizer.NextToken(true);
                if (tokens.token[2]) command->SetText(tokens.token[2], tokenizer.TokenLength());
            }
        }
        list.Append(command);
        on_line(*command, tokens);
    }
    list.SetCursor(list.Head());
    return 0;
}

}  // namespace

int ParseScript(char* text, CommandList& list) {
    return ParseLines(text, list, [](ScriptCommand&, const LineTokens&) {});
}

int ParseScript(const std::string& text, CommandList& list) {
    // One allocation and one copy, terminator included, for the tokenizer to write into.
    std::string copy(text);
    return ParseScript(copy.data(), list);
}

std::vector<int> ScriptLineNumbers(const std::string& text) {
    std::string copy(text);
    const char* base = copy.data();
    std::vector<int> lines;
    int line = 1;
    size_t counted = 0;
    CommandList list;
    ParseLines(copy.data(), list, [&](ScriptCommand&, const LineTokens& tokens) {
        const size_t at = static_cast<size_t>(tokens.token[0] - base);
        line += static_cast<int>(std::count(text.begin() + static_cast<std::ptrdiff_t>(counted),
                                            text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
        counted = at;
        lines.push_back(line);
    });
    return lines;
}

// ---- Notes -----------------------------------------------------------------------------------

namespace {

bool IsLineBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// The end of the comment starting at `at` ("//" or "["), as the tokenizer skips it.
size_t CommentEnd(const std::string& text, size_t at) {
    if (text[at] == '[') {
        int depth = 1;
        ++at;
        while (depth != 0 && at < text.size()) {
            if (text[at] == '[') ++depth;
            if (text[at] == ']') --depth;
            ++at;
        }
        return at;
    }
    const size_t newline = text.find('\n', at);
    return newline == std::string::npos ? text.size() : newline;
}

bool StartsComment(const std::string& text, size_t at) {
    return text[at] == '[' || (text[at] == '/' && at + 1 < text.size() && text[at + 1] == '/');
}

// The end of what still belongs to the line ending at `from`: blanks and comments up to its
// newline (a bracket comment may carry it over several lines), stopping before `limit`.
size_t TrailingEnd(const std::string& text, size_t from, size_t limit) {
    size_t at = from;
    while (at < limit) {
        if (IsLineBlank(text[at])) {
            ++at;
        } else if (StartsComment(text, at)) {
            at = std::min(CommentEnd(text, at), limit);
        } else {
            break;
        }
    }
    return at;
}

// The comments between a line's words, each as a line of its own.
std::string InnerComments(const std::string& text, size_t from, size_t to) {
    std::string comments;
    size_t at = from;
    while (at < to) {
        const char c = text[at];
        if (IsLineBlank(c) || c == '\n') {
            ++at;
        } else if (StartsComment(text, at)) {
            const size_t end = std::min(CommentEnd(text, at), to);
            comments.append(text, at, end - at);
            comments += '\n';
            at = end;
        } else {
            while (at < to && !IsLineBlank(text[at]) && text[at] != '\n') ++at;
        }
    }
    return comments;
}

struct NotedLine {
    ScriptCommand* command;
    size_t offset[3];
    size_t length[3];
    bool present[3];
};

}  // namespace

int ParseScriptKeepingNotes(const std::string& text, CommandList& list, std::string& tail) {
    tail.clear();
    std::string copy(text);
    const char* base = copy.data();
    std::vector<NotedLine> lines;
    const int result =
        ParseLines(copy.data(), list, [&](ScriptCommand& command, const LineTokens& tokens) {
            NotedLine line{&command, {}, {}, {}};
            for (int i = 0; i < 3; ++i) {
                line.present[i] = tokens.token[i] != nullptr;
                line.offset[i] = line.present[i] ? static_cast<size_t>(tokens.token[i] - base) : 0;
                line.length[i] = line.present[i] ? std::strlen(tokens.token[i]) : 0;
            }
            lines.push_back(line);
        });
    if (result != 0) return result;

    size_t previous_end = 0;
    LineNotes* previous = nullptr;
    std::vector<LineNotes> notes(lines.size());
    auto close_previous = [&](size_t limit) {
        size_t at = previous_end;
        if (previous) {
            at = TrailingEnd(text, previous_end, limit);
            previous->trailing.assign(text, previous_end, at - previous_end);
            if (at < limit && text[at] == '\n') ++at;
        }
        return at;
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        const NotedLine& line = lines[i];
        LineNotes& note = notes[i];
        const size_t start = line.offset[0];
        const size_t before = close_previous(start);
        note.before.assign(text, before, start - before);
        note.index = static_cast<int>(i);
        note.offset = before;
        int last = 0;
        for (int t = 1; t < 3; ++t)
            if (line.present[t]) last = t;
        note.before += InnerComments(text, start + line.length[0], line.offset[last]);
        const bool sync = line.command->GetKind() == CommandKind::kSyncTime;
        if (line.present[1])
            (sync ? note.text : note.target).assign(text, line.offset[1], line.length[1]);
        if (line.present[2]) note.text.assign(text, line.offset[2], line.length[2]);
        previous_end = line.offset[last] + line.length[last];
        previous = &note;
    }
    const size_t end = close_previous(text.size());
    tail.assign(text, end, text.size() - end);
    for (size_t i = 0; i < lines.size(); ++i) lines[i].command->SetNotes(&notes[i]);
    return 0;
}

}  // namespace qvn

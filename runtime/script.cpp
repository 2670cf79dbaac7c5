// Demo script records, tokenizer, parser and line writer.
//
// Sections: ScriptCommand records · CommandList · tokenizer · parser.
#include "runtime/script.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "app/diagnostics.h"
#include "app/text.h"

namespace qvn {

// ---- ScriptCommand records -------------------------------------------------------------------

namespace {
char* CopyText(const char* text) {
    return text ? strdup(text) : nullptr;
}
}  // namespace

ScriptCommand::~ScriptCommand() {
    std::free(target_);
    std::free(text_);
}

void ScriptCommand::SetTarget(const char* target) {
    std::free(target_);
    target_ = CopyText(target);
}

void ScriptCommand::SetText(const char* text) {
    if (!text) return;
    std::free(text_);
    text_ = CopyText(text);
}

ScriptCommand* ScriptCommand::Clone() const {
    auto* copy = new (std::nothrow) ScriptCommand();
    if (!copy) return nullptr;
    copy->kind_ = kind_;
    copy->target_ = CopyText(target_);
    copy->text_ = CopyText(text_);
    copy->time_ = time_;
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

class ScriptTokenizer {
  public:
    explicit ScriptTokenizer(char* text) : text_(text), length_(std::strlen(text)) {}

    // The next token, upper-cased in place, or null at the end of the text. In rest-of-line
    // mode the token runs to the end of the line, keeping inner and trailing blanks; an empty
    // rest of line gives an empty token.
    char* NextToken(bool rest_of_line) {
        for (;;) {
            while (position_ < length_ && IsBlank(text_[position_], rest_of_line)) ++position_;
            if (position_ >= length_) return nullptr;
            if (text_[position_] == '/' && position_ + 1 < length_ && text_[position_ + 1] == '/') {
                while (position_ < length_ && text_[position_] != '\n') ++position_;
                continue;
            }
            if (text_[position_] == '[') {
                SkipBracketComment();
                continue;
            }
            break;
        }
        const size_t start = position_;
        while (position_ < length_ && !EndsToken(text_[position_], rest_of_line)) ++position_;
        if (position_ < length_) text_[position_++] = '\0';
        char* token = text_ + start;
        ToUpperAsciiInPlace(token);
        return token;
    }

  private:
    static bool IsBlank(char c, bool rest_of_line) {
        return c == ' ' || c == '\t' || c == '\r' || (c == '\n' && !rest_of_line);
    }
    static bool EndsToken(char c, bool rest_of_line) {
        return c == '\r' || c == '\n' || (!rest_of_line && (c == ' ' || c == '\t'));
    }

    // Brackets nest; an unclosed bracket swallows the rest of the text.
    void SkipBracketComment() {
        int depth = 1;
        ++position_;
        while (depth != 0 && position_ < length_) {
            if (text_[position_] == '[')
                ++depth;
            else if (text_[position_] == ']')
                --depth;
            ++position_;
        }
    }

    char* text_;
    size_t length_;
    size_t position_ = 0;
};

// ---- Parser ----------------------------------------------------------------------------------

struct KeywordKind {
    const char* keyword;
    CommandKind kind;
    bool has_rest;
};

constexpr KeywordKind kLineKinds[] = {
    {"FXINSTANCE", CommandKind::kInstance, true}, {"FXCOMMAND", CommandKind::kCommand, true},
    {"FXLAYER", CommandKind::kLayer, true},       {"FXSTART", CommandKind::kStart, false},
    {"FXSTOP", CommandKind::kStop, false},        {"SYNCTIME", CommandKind::kSyncTime, false},
};

const KeywordKind* FindLineKind(const char* keyword) {
    for (const KeywordKind& k : kLineKinds)
        if (std::strcmp(k.keyword, keyword) == 0) return &k;
    return nullptr;
}

int RejectLine(const char* keyword) {
    ErrorBox("%s : %s", keyword, "Unexpected script command");
    return -1;
}

}  // namespace

int ParseScript(char* text, CommandList& list) {
    ScriptTokenizer tokenizer(text);
    for (;;) {
        const char* keyword = tokenizer.NextToken(false);
        if (!keyword) break;
        const KeywordKind* line = FindLineKind(keyword);
        if (!line) return RejectLine(keyword);

        auto* command = new (std::nothrow) ScriptCommand();
        if (!command) {
            ErrorBox("%s : %s", "Failed to allocate command", "Script Parse Error");
            return -1;
        }
        command->SetKind(line->kind);
        if (line->kind == CommandKind::kSyncTime) {
            const char* value = tokenizer.NextToken(false);
            if (!value)
                Trace(
                    "ParseScript(): SYNCTIME without a value at the end of the script, using "
                    "0.0\n");
            command->SetTime(value ? static_cast<float>(ParseDecimalDouble(value)) : 0.0f);
        } else {
            // A word token never crosses a line but the blank skip before it does, so only a
            // line at the very end of the text can lack its name.
            const char* name = tokenizer.NextToken(false);
            if (!name) {
                delete command;
                return RejectLine(keyword);
            }
            command->SetTarget(name);
            if (line->has_rest) command->SetText(tokenizer.NextToken(true));
        }
        list.Append(command);
    }
    list.SetCursor(list.Head());
    return 0;
}

int ParseScript(const std::string& text, CommandList& list) {
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    return ParseScript(copy.data(), list);
}

}  // namespace qvn

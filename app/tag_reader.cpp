#include "app/tag_reader.h"

#include <cmath>
#include <limits>
#include <new>

#include "app/file_layer.h"
#include "app/text.h"

namespace qvn {

int32_t TagNode::AsInt() const {
    if (kind_ == TagKind::kInteger) return integer_;
    if (kind_ != TagKind::kReal || std::isnan(real_)) return 0;
    if (real_ >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
    if (real_ <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(real_);
}

float TagNode::AsFloat() const {
    if (kind_ == TagKind::kReal) return real_;
    if (kind_ == TagKind::kInteger) return static_cast<float>(integer_);
    return 0.0f;
}

const TagNode* TagNode::Child(int position) const {
    if (position < 0 || position >= ChildCount()) return nullptr;
    return &children_[static_cast<size_t>(position)];
}

// One left-to-right scan that builds the tree as it goes. Open elements are the last child of
// their parent and only the innermost one gains children, so the pointers on the stack stay
// valid while their siblings' vectors grow.
class TagTextParser {
  public:
    explicit TagTextParser(std::string_view text) : text_(text) {}

    bool Parse(TagNode& root) {
        open_.push_back(&root);
        while (position_ < text_.size()) {
            const char c = text_[position_];
            bool ok = true;
            if (c == '<')
                ok = ReadTag();
            else if (c == '-' || IsDigit(c))
                ok = ReadNumber();
            else if (c == '"')
                ok = ReadString();
            else
                ++position_;
            if (!ok) return false;
        }
        return open_.size() == 1;  // every element closed
    }

  private:
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
    bool AtEnd() const { return position_ >= text_.size(); }

    bool ReadTag() {
        ++position_;  // '<'
        if (!AtEnd() && text_[position_] == '/') {
            ++position_;
            return ReadCloseTag();
        }
        const size_t start = position_;
        for (;; ++position_) {
            if (AtEnd() || text_[position_] == '<') return false;
            if (text_[position_] == '/') {  // "<A/B>" closes B
                ++position_;
                return ReadCloseTag();
            }
            if (text_[position_] == '>') break;
        }
        if (position_ == start) return false;  // "<>"
        if (open_.size() > kMaxDepth) return false;
        TagNode& element = open_.back()->children_.emplace_back(TagKind::kElement);
        element.text_.assign(text_.substr(start, position_ - start));
        open_.push_back(&element);
        ++position_;  // '>'
        return true;
    }

    bool ReadCloseTag() {
        const size_t start = position_;
        for (;; ++position_) {
            if (AtEnd() || text_[position_] == '/' || text_[position_] == '<') return false;
            if (text_[position_] == '>') break;
        }
        const std::string_view name = text_.substr(start, position_ - start);
        ++position_;                          // '>'
        if (open_.size() == 1) return false;  // nothing open
        if (!name.empty() && name != open_.back()->text_) return false;
        open_.pop_back();
        return true;
    }

    bool ReadNumber() {
        const size_t start = position_++;
        bool has_dot = false;
        for (; !AtEnd(); ++position_) {
            const char c = text_[position_];
            if (c == '.') {
                if (has_dot) return false;
                has_dot = true;
            } else if (!IsDigit(c) && c != '-') {
                break;
            }
        }
        const std::string_view number = text_.substr(start, position_ - start);
        if (!AtEnd()) ++position_;  // the terminating character goes with the number
        TagNode& value =
            open_.back()->children_.emplace_back(has_dot ? TagKind::kReal : TagKind::kInteger);
        if (has_dot)
            value.real_ = static_cast<float>(ParseDecimalDouble(number));
        else
            value.integer_ = ParseDecimalInt(number);
        return true;
    }

    bool ReadString() {
        const size_t start = ++position_;
        while (!AtEnd() && text_[position_] != '"') ++position_;
        if (AtEnd()) return false;
        TagNode& value = open_.back()->children_.emplace_back(TagKind::kString);
        value.text_.assign(text_.substr(start, position_ - start));
        ++position_;  // closing quote
        return true;
    }

    // Real files nest a few dozen levels; a limit keeps a hostile file from exhausting the
    // stack when the tree is walked or destroyed.
    static constexpr size_t kMaxDepth = 4096;

    std::string_view text_;
    size_t position_ = 0;
    std::vector<TagNode*> open_;
};

int ParseTagText(TagTree& tree, std::string_view text) {
    DestroyTagTree(tree);
    try {
        auto root = std::make_unique<TagNode>(TagKind::kRoot);
        TagTextParser parser(text.substr(0, text.find('\0')));  // the text ends at a NUL
        if (!parser.Parse(*root)) return -1;
        tree.root = std::move(root);
        return 0;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

int ReadTagFile(TagTree& tree, std::string_view path) {
    DestroyTagTree(tree);
    std::string contents;
    if (ReadWholeFile(path, contents) != FileReadStatus::kOk) return -1;
    return ParseTagText(tree, contents);
}

void DestroyTagTree(TagTree& tree) {
    tree.root.reset();
}

const TagNode* GetRoot(const TagTree& tree) {
    return tree.root.get();
}

const TagNode* FindElement(const TagNode* node, std::string_view name) {
    if (!node) return nullptr;
    for (const TagNode& child : node->Children())
        if (child.Kind() == TagKind::kElement && child.Text() == name) return &child;
    return nullptr;
}

bool IsElement(const TagNode* node) {
    return node && node->Kind() == TagKind::kElement;
}

bool IsNamed(const TagNode* node, std::string_view name) {
    return IsElement(node) && node->Text() == name;
}

}  // namespace qvn

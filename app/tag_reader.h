// Tag language reader: the markup of shader scripts, text scene files and project settings.
//
//   <NAME> ... </NAME>   an element; "</>" closes whatever element is open
//   12  -3               integers (a "-" or digit, then digits and "-")
//   1.5  -0.25  2.       reals (one "." in the number)
//   "text"               strings (no escapes)
//
// Everything else between tokens is skipped. Elements nest at most kMaxTagDepth deep. A number
// consumes the character that ends it, so writers put every value on a line of its own. The reader
// builds a tree under an unnamed root; any error discards the whole tree. It reports nothing
// itself: callers name the file in their own messages.
//
// Scene files hold millions of numbers, so a node is small and plain: names and strings are views
// into the tree's own copy of the text, and each element's children lie side by side in blocks
// the tree owns, written once when the element closes. The tree owns everything its nodes point
// to; nodes stay valid as long as the tree.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace qvn {

enum class TagKind : uint8_t { kRoot, kElement, kInteger, kReal, kString };

class TagNode {
  public:
    TagNode() = default;
    explicit TagNode(TagKind kind) : kind_(kind) {}

    TagKind Kind() const { return kind_; }
    bool IsValue() const {
        return kind_ == TagKind::kInteger || kind_ == TagKind::kReal || kind_ == TagKind::kString;
    }
    // The element's name, or a string value's text.
    std::string_view Text() const { return {text_, text_size_}; }
    // Numbers convert by the node's kind: an integer read as a real is the same number, a real
    // read as an integer is truncated toward zero (saturating). Anything else reads as 0.
    int32_t AsInt() const;
    float AsFloat() const;

    int ChildCount() const { return static_cast<int>(child_count_); }
    // The child at a position (elements and values together, in file order), or null.
    const TagNode* Child(int position) const;
    std::span<const TagNode> Children() const { return {children_, child_count_}; }

  private:
    friend class TagTextParser;
    TagKind kind_ = TagKind::kRoot;
    uint32_t text_size_ = 0;
    union {
        int32_t integer_ = 0;
        float real_;
    };
    uint32_t child_count_ = 0;
    const char* text_ = "";
    const TagNode* children_ = nullptr;
};

class TagStorage;

struct TagTree {
    TagTree();
    ~TagTree();
    TagTree(TagTree&&) noexcept;
    TagTree& operator=(TagTree&&) noexcept;

    std::unique_ptr<TagNode> root;        // null when nothing was read
    std::unique_ptr<TagStorage> storage;  // the text and the children the nodes point into
};

// The deepest nesting of elements a text may have.
inline constexpr int kMaxTagDepth = 4096;

// Why a text was not read, for a caller that names the cause.
enum class TagError { kNone, kUnreadable, kMalformed, kTooDeep };

// 0, or -1 when the text is in error (the tree is then empty, `error` says why).
int ParseTagText(TagTree& tree, std::string_view text, TagError* error = nullptr);
// Reads the whole file through the file layer and parses it; -1 when it cannot be opened or
// read, or its text is in error.
int ReadTagFile(TagTree& tree, std::string_view path, TagError* error = nullptr);
void DestroyTagTree(TagTree& tree);
const TagNode* GetRoot(const TagTree& tree);

// The first element child of `node` whose name equals `name` exactly; values never match.
const TagNode* FindElement(const TagNode* node, std::string_view name);
bool IsElement(const TagNode* node);
bool IsNamed(const TagNode* node, std::string_view name);

}  // namespace qvn

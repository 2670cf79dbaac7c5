/*
 * Turns tag text into a tree of small nodes and answers lookups on it. Both ways in, from a string
 * and from a file, end in ParseOwnedText, which empties the tree, hands the text to a TagStorage
 * and runs one TagTextParser scan over that copy. The parser gathers children per depth and passes
 * each finished list to the storage, so nodes point into the storage's text and blocks. The tree
 * receives the storage and root only after the whole scan succeeds, so a failed parse leaves it
 * empty.
 */
#include "app/tag_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/file_layer.h"
#include "app/text.h"

namespace qvn {

int32_t TagNode::AsInt() const {
    if (kind_ == TagKind::kInteger) return integer_;
    if (kind_ != TagKind::kReal || std::isnan(real_)) return 0;
    // As a float, 2147483647 rounds up to 2147483648, so this test catches each value too large
    // for the cast, whose result would be undefined. The largest float below it, 2147483520, still
    // fits.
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

// The tree's copy of the text and the blocks that hold every element's children.
class TagStorage {
  public:
    explicit TagStorage(std::string text) : text_(std::move(text)) {}
    ~TagStorage() {
        // Memory is released without running node destructors, which the trivially destructible
        // assertion below permits. The size is kept per block because deallocate must be given the
        // count that was allocated.
        for (const Block& block : blocks_)
            std::allocator<TagNode>().deallocate(block.nodes, block.size);
    }
    TagStorage(const TagStorage&) = delete;
    TagStorage& operator=(const TagStorage&) = delete;

    std::string_view Text() const { return text_; }

    // The nodes copied side by side into storage the tree owns.
    const TagNode* Keep(const std::vector<TagNode>& nodes) {
        // Null goes with a child count of 0, so Children() gives an empty span.
        if (nodes.empty()) return nullptr;
        TagNode* place;
        // A list of more than 2048 nodes (16384 / 8) gets a block of exactly its own size. Smaller
        // lists are packed together, so a shared block is given up with at most 2047 slots unused.
        if (nodes.size() > kBlockNodes / 8) {
            place = NewBlock(nodes.size());
        } else {
            if (used_ + nodes.size() > kBlockNodes || blocks_.empty()) {
                NewBlock(kBlockNodes);
                used_ = 0;
                current_ = blocks_.back().nodes;
            }
            place = current_ + used_;
            used_ += nodes.size();
        }
        // The slots are raw memory with no objects in them yet, so the nodes are constructed there
        // by copying, not assigned.
        std::uninitialized_copy(nodes.begin(), nodes.end(), place);
        return place;
    }

  private:
    // Nodes are plain values, so a block is raw storage that copies land in.
    static_assert(std::is_trivially_copyable_v<TagNode> &&
                  std::is_trivially_destructible_v<TagNode>);
    static constexpr size_t kBlockNodes = 16384;
    struct Block {
        TagNode* nodes;
        size_t size;
    };
    TagNode* NewBlock(size_t size) {
        // Room for the record is made before the nodes are allocated. The push_back below then
        // cannot throw, which would lose the only pointer to the new memory.
        blocks_.reserve(blocks_.size() + 1);
        TagNode* nodes = std::allocator<TagNode>().allocate(size);
        blocks_.push_back({nodes, size});
        return nodes;
    }

    std::string text_;
    std::vector<Block> blocks_;
    TagNode* current_ = nullptr;  // the block small lists share
    size_t used_ = 0;
};

// One left-to-right scan. The children of each open element gather in a list of their own (one
// per depth, reused by siblings, so it grows only to the longest list); when the element
// closes they move into the storage in one piece, and the element points at them.
class TagTextParser {
  public:
    TagTextParser(TagStorage& storage) : storage_(storage), text_(storage.Text()) {}

    bool Parse(TagNode& root) {
        // Level 0 gathers the root's children and has to exist before the first token asks for
        // Gathering().
        levels_.emplace_back();
        while (position_ < text_.size()) {
            const char c = text_[position_];
            bool ok = true;
            // The first character alone picks the token. In `abc12` the letters are skipped one by
            // one and 12 becomes an integer; a lone `-` also starts a number.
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
        if (depth_ != 0) return false;  // an element left open
        SetChildren(root, levels_[0]);
        return true;
    }

    // After a failed Parse: it failed at the depth limit.
    bool TooDeep() const { return too_deep_; }

  private:
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
    bool AtEnd() const { return position_ >= text_.size(); }
    std::vector<TagNode>& Gathering() { return levels_[depth_]; }

    // Copies the gathered list into the storage and empties it. clear() keeps the vector's
    // capacity, so the next sibling at this depth can gather without allocating again.
    void SetChildren(TagNode& element, std::vector<TagNode>& children) {
        element.children_ = storage_.Keep(children);
        element.child_count_ = static_cast<uint32_t>(children.size());
        children.clear();
    }

    bool ReadTag() {
        ++position_;  // '<'
        if (!AtEnd() && text_[position_] == '/') {
            ++position_;
            return ReadCloseTag();
        }
        const size_t start = position_;
        // All characters up to `>` belong to the name, spaces included: `<A x>` opens an element
        // named `A x`. A second `<` fails the parse, so an unfinished tag cannot swallow the one
        // after it.
        for (;; ++position_) {
            if (AtEnd() || text_[position_] == '<') return false;
            if (text_[position_] == '/') {  // "<A/B>" closes B
                ++position_;
                return ReadCloseTag();
            }
            if (text_[position_] == '>') break;
        }
        if (position_ == start) return false;  // "<>"
        // depth_ counts the elements already open, so 4096 nested elements pass and the 4097th
        // fails. The flag tells this failure apart from malformed text.
        if (depth_ >= kMaxDepth) {
            too_deep_ = true;
            return false;
        }
        // The new element joins its parent's list, so this must happen before depth_ goes up. Its
        // children are set only when it closes.
        TagNode& element = Gathering().emplace_back(TagKind::kElement);
        element.text_ = text_.data() + start;
        element.text_size_ = static_cast<uint32_t>(position_ - start);
        ++depth_;
        // A level is added only when its depth is reached for the first time. Later elements at
        // that depth find the list emptied by the close before them.
        if (levels_.size() <= depth_) levels_.emplace_back();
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
        ++position_;                    // '>'
        if (depth_ == 0) return false;  // nothing open
        // The open element is the last entry one level up, because everything read since it opened
        // went into deeper lists. The check for depth 0 must come first, or the index would wrap
        // around.
        TagNode& element = levels_[depth_ - 1].back();
        // An empty name fits any element; otherwise the comparison is exact, so `</a>` does not
        // close `<A>`.
        if (!name.empty() && name != element.Text()) return false;
        SetChildren(element, levels_[depth_]);
        --depth_;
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
        // The terminator is dropped whatever it is. In `12<A>` the `<` goes with the number, and
        // `A>` is then skipped as plain text without opening an element.
        if (!AtEnd()) ++position_;  // the terminating character goes with the number
        TagNode& value = Gathering().emplace_back(has_dot ? TagKind::kReal : TagKind::kInteger);
        if (has_dot)
            value.real_ = static_cast<float>(ParseDecimalDouble(number));
        else
            value.integer_ = ParseDecimalInt(number);
        return true;
    }

    bool ReadString() {
        // Everything up to the next quote is the string, including line breaks and `<`. Without a
        // closing quote the parse fails.
        const size_t start = ++position_;
        while (!AtEnd() && text_[position_] != '"') ++position_;
        if (AtEnd()) return false;
        TagNode& value = Gathering().emplace_back(TagKind::kString);
        value.text_ = text_.data() + start;
        value.text_size_ = static_cast<uint32_t>(position_ - start);
        ++position_;  // closing quote
        return true;
    }

    // Real files nest a few dozen levels; a limit keeps a hostile file from exhausting the
    // stack when the tree is walked.
    static constexpr size_t kMaxDepth = kMaxTagDepth;

    TagStorage& storage_;
    std::string_view text_;
    size_t position_ = 0;
    size_t depth_ = 0;                          // elements open
    std::vector<std::vector<TagNode>> levels_;  // [d]: the children gathered at depth d
    bool too_deep_ = false;
};

// These are defaulted here because the header only declares TagStorage, and unique_ptr needs the
// complete type to delete it.
TagTree::TagTree() = default;
TagTree::~TagTree() = default;
TagTree::TagTree(TagTree&&) noexcept = default;
TagTree& TagTree::operator=(TagTree&&) noexcept = default;

namespace {

int ParseOwnedText(TagTree& tree, std::string text, TagError* error) {
    DestroyTagTree(tree);
    // Set before any work, so the early returns and the bad_alloc path report kMalformed unless a
    // later line replaces it.
    if (error) *error = TagError::kMalformed;
    try {
        // find gives npos when there is no NUL, and min then keeps the full size. For the five
        // characters `ab\0cd` it gives 2.
        text.resize(std::min(text.size(), text.find('\0')));  // the text ends at a NUL
        // Names and strings are counted in 32 bits.
        if (text.size() > UINT32_MAX) return -1;
        // The storage goes to the heap before parsing because nodes hold pointers into its text.
        // Moving the unique_ptr into the tree later leaves that text where it is.
        auto storage = std::make_unique<TagStorage>(std::move(text));
        auto root = std::make_unique<TagNode>(TagKind::kRoot);
        TagTextParser parser(*storage);
        if (!parser.Parse(*root)) {
            if (error && parser.TooDeep()) *error = TagError::kTooDeep;
            return -1;
        }
        if (error) *error = TagError::kNone;
        tree.storage = std::move(storage);
        tree.root = std::move(root);
        return 0;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

}  // namespace

int ParseTagText(TagTree& tree, std::string_view text, TagError* error) {
    // The copy is made before the old tree is destroyed, so `text` may be a view into that same
    // tree.
    return ParseOwnedText(tree, std::string(text), error);
}

int ReadTagFile(TagTree& tree, std::string_view path, TagError* error) {
    // A failed read returns before ParseOwnedText is reached, so the old tree has to be emptied
    // here too.
    DestroyTagTree(tree);
    std::string contents;
    if (ReadWholeFile(path, contents) != FileReadStatus::kOk) {
        if (error) *error = TagError::kUnreadable;
        return -1;
    }
    return ParseOwnedText(tree, std::move(contents), error);
}

void DestroyTagTree(TagTree& tree) {
    // Resetting an empty pointer does nothing, so an empty tree may be destroyed again.
    tree.root.reset();
    tree.storage.reset();
}

const TagNode* GetRoot(const TagTree& tree) {
    return tree.root.get();
}

const TagNode* FindElement(const TagNode* node, std::string_view name) {
    // Passing null through lets lookups be chained, as in FindElement(FindElement(GetRoot(tree),
    // "A"), "B"), with one null check at the end.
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

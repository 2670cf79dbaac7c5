// Fuzz target: tag texts through the reader, then every lookup a loader does.
#include <cstdint>
#include <string_view>

#include "app/tag_reader.h"

namespace {
void Walk(const qvn::TagNode& node) {
    for (const qvn::TagNode& child : node.Children()) {
        child.AsInt();
        child.AsFloat();
        qvn::FindElement(&child, "MESH");
        Walk(child);
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvn::TagTree tree;
    if (qvn::ParseTagText(tree, std::string_view(reinterpret_cast<const char*>(data), size)) == 0)
        Walk(*qvn::GetRoot(tree));
    return 0;
}

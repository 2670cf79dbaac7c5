// Fuzz target: shader files through the tag reader and the shader parser.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/diagnostics.h"
#include "app/tag_reader.h"
#include "shaders/shader_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The initialiser runs on the first input only, so the empty sink is set once per process.
    static const bool quiet = [] {
        qvn::SetErrorSink([](const std::string&) {});
        return true;
    }();
    (void)quiet;
    qvn::TagTree tree;
    if (qvn::ParseTagText(tree, std::string_view(reinterpret_cast<const char*>(data), size)) != 0)
        return 0;
    // Built anew for each input, so shaders parsed from one cannot affect the next.
    qvn::shaders::ShaderManager manager;
    // No result is checked, so a SHADER block that is refused does not stop the ones after it.
    for (const qvn::TagNode& element : qvn::GetRoot(tree)->Children())
        if (qvn::IsNamed(&element, "SHADER")) qvn::shaders::ParseShader(manager, element);
    return 0;
}

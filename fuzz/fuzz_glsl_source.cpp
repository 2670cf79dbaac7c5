// Fuzz target: shader files through the GLSL wrapper, and the same bytes read as a compiler's
// log to map back onto the wrapped file.
#include <cstdint>
#include <string>
#include <string_view>

#include "glsl/glsl_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    qvn::glsl::WrappedShader wrapped;
    std::string error;
    if (!qvn::glsl::WrapShader(text, &wrapped, &error)) wrapped = {};
    qvn::glsl::MapCompileLog(text, wrapped, "fuzz.frag");
    return 0;
}

// What several fuzz targets do around their parser: silence the message sinks and put an input
// into a file, for parsers that only read files.
//
// Header-only, so that each target links it without a library of its own. Nothing here keeps
// state between inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/diagnostics.h"

namespace qvn::fuzz {

// Nearly every input is refused with a message; printing them all would be the slow part.
inline void SilenceMessages() {
    SetErrorSink([](const std::string&) {});
    SetTraceSink([](const std::string&) {});
}

// Writes `size` bytes to `path`, replacing the file; false when that fails.
inline bool WriteBytes(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

}  // namespace qvn::fuzz

#include "app/zip_writer.h"

#include <minizip/zip.h>

#include <algorithm>
#include <climits>

namespace qvn {

ZipWriter::~ZipWriter() {
    if (zip_) zipClose(static_cast<zipFile>(zip_), nullptr);
}

int ZipWriter::Open(const std::string& path) {
    if (zip_) return -1;
    zip_ = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    failed_ = false;
    return zip_ ? 0 : -1;
}

int ZipWriter::Add(std::string_view name, std::string_view bytes) {
    if (!zip_ || name.empty() || name.front() == '/') return -1;
    zipFile zip = static_cast<zipFile>(zip_);
    const std::string member(name);
    // A fixed date, the first a zip can hold, so the same files give the same bytes each run.
    zip_fileinfo info{};
    info.tmz_date.tm_mday = 1;
    // Zip64 extra fields only where a member needs them, so small archives stay plain zips.
    const int large = bytes.size() >= 0xFFFFFFFFu ? 1 : 0;
    if (zipOpenNewFileInZip64(zip, member.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                              Z_DEFLATED, Z_DEFAULT_COMPRESSION, large) != ZIP_OK) {
        failed_ = true;
        return -1;
    }
    bool written = true;
    size_t done = 0;
    while (written && done < bytes.size()) {
        const size_t chunk = std::min<size_t>(bytes.size() - done, size_t{1} << 30);
        written =
            zipWriteInFileInZip(zip, bytes.data() + done, static_cast<unsigned>(chunk)) == ZIP_OK;
        done += chunk;
    }
    const bool closed = zipCloseFileInZip(zip) == ZIP_OK;
    if (!written || !closed) failed_ = true;
    return written && closed ? 0 : -1;
}

int ZipWriter::Close() {
    if (!zip_) return -1;
    const bool closed = zipClose(static_cast<zipFile>(zip_), nullptr) == ZIP_OK;
    zip_ = nullptr;
    return closed && !failed_ ? 0 : -1;
}

}  // namespace qvn

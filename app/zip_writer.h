// Writing a zip archive: the release packer puts a demo's data files into one, which the file
// layer then mounts (MountArchive).
//
// What it does: creates a new archive (replacing any file of that name) and adds members from
// memory, deflated, with a fixed date so the same files always give the same bytes.
//
// What it does not do: append to an existing archive, write to a temporary name first (the
// caller writes into a folder it renames into place), or check names for duplicates.
//
// Ownership: the writer owns the open archive until Close or its destruction; an archive not
// closed successfully is incomplete and must not be used.
#pragma once

#include <string>
#include <string_view>

namespace qvn {

class ZipWriter {
  public:
    ZipWriter() = default;
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;
    ~ZipWriter();

    int Open(const std::string& path);  // 0, or -1 when the file cannot be created
    // `name` as it will be looked up: "/" separators, no leading "/". 0, or -1.
    int Add(std::string_view name, std::string_view bytes);
    int Close();  // writes the central directory; 0, or -1 when any write failed

  private:
    void* zip_ = nullptr;
    bool failed_ = false;
};

}  // namespace qvn

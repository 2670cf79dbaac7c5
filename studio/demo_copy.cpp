/*
 * Finds a demo's root from its script path, tests whether a folder accepts writes, and copies a
 * demo tree elsewhere. The copy refuses a bad source or target before it touches the disk, then
 * walks the source, recreating each entry under the same relative path. A failure after that point
 * goes through one cleanup step that undoes the partial copy.
 */
#include "studio/demo_copy.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace qvn::studio {

namespace fs = std::filesystem;

std::string DemoRootOfScript(const std::string& script) {
    // Works on the text alone, without touching the disk: "/d/demo/data/a.txt" gives "/d/demo",
    // and "data/a.txt" gives an empty string.
    return fs::path(script).parent_path().parent_path().string();
}

bool FolderWritable(const std::string& folder) {
    std::error_code error;
    // The folder test is needed because access would also succeed for a writable plain file.
    return fs::is_directory(folder, error) && access(folder.c_str(), W_OK) == 0;
}

bool CopyDemoFolder(const std::string& root, const std::string& target, std::string& error) {
    std::error_code failure;
    const fs::path from = fs::weakly_canonical(root, failure);
    const fs::path to = fs::absolute(target, failure).lexically_normal();
    if (failure || !fs::is_directory(from, failure)) {
        error = root + ": not a demo folder";
        return false;
    }
    const bool existed = fs::exists(to, failure);
    if (existed && (!fs::is_directory(to, failure) || !fs::is_empty(to, failure))) {
        error = to.string() +
                " exists and is not empty: a copy of a demo goes into a new or "
                "empty folder";
        return false;
    }
    // A copy inside the demo would copy itself over and over.
    const fs::path inside = to.lexically_relative(from);
    // The relative path starts with ".." when the target is outside: from /d/a, /d/b gives "../b"
    // (allowed), /d/a/c gives "c" (refused).
    if (!inside.empty() && *inside.begin() != "..") {
        error = to.string() + " lies inside the demo it would copy";
        return false;
    }
    const auto give_up = [&](const std::string& why) {
        error = why;
        std::error_code ignored;
        if (existed) {
            for (const fs::directory_entry& entry : fs::directory_iterator(to, ignored))
                fs::remove_all(entry.path(), ignored);
        } else {
            fs::remove_all(to, ignored);
        }
        return false;
    };
    fs::create_directories(to, failure);
    if (failure) return give_up("cannot create " + to.string() + ": " + failure.message());
    const fs::path caches = from / "data" / "scenesbin";
    for (fs::recursive_directory_iterator it(from, failure), end; it != end;
         it.increment(failure)) {
        if (failure) break;
        const fs::path& path = it->path();
        if (path == caches) {
            // Must come before the loop's increment, which would otherwise descend into the
            // caches.
            it.disable_recursion_pending();
            continue;
        }
        const fs::path copy = to / path.lexically_relative(from);
        if (it->is_directory(failure)) {
            fs::create_directories(copy, failure);
        } else if (it->is_regular_file(failure)) {
            fs::copy_file(path, copy, failure);
            // copy_file carries the source's mode over, so a 0444 file becomes 0644 here.
            if (!failure)
                fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write,
                                fs::perm_options::add, failure);
        }
        if (failure)
            return give_up("cannot copy " + path.string() + " to " + copy.string() + ": " +
                           failure.message());
    }
    // A failed open or increment leaves the iterator at its end, so only this check tells a broken
    // walk from a finished one.
    if (failure)
        return give_up("cannot read the demo folder " + from.string() + ": " + failure.message());
    return true;
}

}  // namespace qvn::studio

/*
 * Turns a failed QVN_ASSERT into one stderr line, flushed explicitly because abort need not flush
 * open streams.
 */
#include "app/assert.h"

#include <cstdio>
#include <cstdlib>

namespace qvn::detail {

void AssertFailed(const char* condition, const char* file, int line, const char* reason) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s (%s)\n", file, line, reason, condition);
    std::fflush(stderr);
    std::abort();
}

}  // namespace qvn::detail

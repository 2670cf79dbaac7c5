// QVN_ASSERT: invariants the engine owns (a resource id of the wrong kind, a stage index out of
// range, a stale handle). Content errors never assert: they warn and fall back.
//
// Live in Debug builds and in the sanitizer builds (where NDEBUG is unset) and compiled out of
// release builds, so a check may cost what it needs. A failure prints the condition, the place
// and the reason to stderr and aborts, so a test run stops at the first broken invariant.
#pragma once

namespace qvn::detail {
[[noreturn]] void AssertFailed(const char* condition, const char* file, int line,
                               const char* reason);
}  // namespace qvn::detail

#ifdef NDEBUG
#define QVN_ASSERT(condition, reason) ((void)0)
#else
#define QVN_ASSERT(condition, reason) \
    ((condition) ? (void)0 : ::qvn::detail::AssertFailed(#condition, __FILE__, __LINE__, reason))
#endif

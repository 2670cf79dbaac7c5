/*
 * Gathers candidate demo times in one pass over the linked command list, then trims, sorts and
 * deduplicates them. Sync commands move the current time, and a fade found in a later command's
 * text is measured from it. Trimming waits until the pass ends because the largest sync time is
 * not known sooner.
 */
#include "runtime/warm_up.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "app/text.h"
#include "runtime/script.h"

namespace qvn {

namespace {

// The length of the first fade `text` starts ("FADEIN 2", "BLUR FADEOUT 0.5 0.8"), or -1.
float FadeLength(std::string_view text) {
    size_t at = 0;
    while (at < text.size()) {
        const size_t start = text.find_first_not_of(" \t", at);
        if (start == std::string_view::npos) break;
        size_t end = text.find_first_of(" \t", start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view word = text.substr(start, end - start);
        at = end;
        if (word.size() < 4 || !EqualsIgnoreCaseAscii(word.substr(0, 4), "FADE")) continue;
        const size_t next = text.find_first_not_of(" \t", end);
        if (next == std::string_view::npos) break;
        size_t next_end = text.find_first_of(" \t", next);
        if (next_end == std::string_view::npos) next_end = text.size();
        bool digits = false;
        const double seconds = ParseDecimalDouble(text.substr(next, next_end - next), &digits);
        // A zero or unreadable length does not end the search: the scan resumes right after the
        // FADE word, so "FADE FADEIN 2" still gives 2.
        if (digits && seconds > 0.0) return static_cast<float>(seconds);
    }
    return -1.0f;
}

}  // namespace

std::vector<float> WarmUpTimes(const ScriptCommand* commands) {
    std::vector<float> times;
    float sync = 0.0f;
    float last_sync = 0.0f;
    auto add = [&times](float t, int frames) {
        for (int k = 0; k < frames; ++k)
            times.push_back(t + kWarmUpFrameStep * static_cast<float>(k));
    };
    add(0.0f, 3);
    for (const ScriptCommand* c = commands; c; c = c->next) {
        if (c->GetKind() == CommandKind::kSyncTime) {
            sync = c->GetTime();
            last_sync = std::max(last_sync, sync);
            add(sync, 3);
        } else if (c->GetKind() == CommandKind::kCommand && c->GetText()) {
            const float length = FadeLength(c->GetText());
            if (length > 0.0f) add(sync + length, 2);
        }
    }
    // With a largest sync time of 10, its own follow-ups at 10.04 and 10.08 go; without any sync
    // command only 0 stays.
    times.erase(std::remove_if(times.begin(), times.end(),
                               [last_sync](float t) { return t < 0.0f || t > last_sync; }),
                times.end());
    std::sort(times.begin(), times.end());
    // Needs the sorted order, since unique only drops equal neighbours.
    times.erase(std::unique(times.begin(), times.end()), times.end());
    return times;
}

}  // namespace qvn

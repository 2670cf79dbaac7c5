/*
 * Converts between the short text notation of the worksheet tests and row items. Both directions
 * keep the order given and do not sort by tick. Going through both writes a command's text out in
 * full: "C200" comes back as "C200:GO" with the usual default.
 */
#include "studio/tests/row_notation.h"

namespace qvn::studio::testing {

std::vector<RowItem> ItemsFromNotation(const std::string& target, const std::string& text,
                                       const char* default_text) {
    std::vector<RowItem> items;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        // After the last word this is one past the end, which also ends the loop.
        at = end + 1;
        // Doubled spaces give empty words, which have no first letter to read.
        if (word.empty()) continue;
        const CommandKind kind = word[0] == 'S'   ? CommandKind::kStart
                                 : word[0] == 'P' ? CommandKind::kStop
                                                  : CommandKind::kCommand;
        const size_t colon = word.find(':');
        const std::string command_text = colon != std::string::npos ? word.substr(colon + 1)
                                         : default_text             ? default_text
                                                                    : word;
        // std::stoi stops at the colon, so "C200:FLASH" gives tick 200; a word without a number
        // throws.
        items.push_back(MakeItem(kind, target.c_str(),
                                 kind == CommandKind::kCommand ? command_text.c_str() : nullptr,
                                 std::stoi(word.substr(1))));
    }
    return items;
}

std::string NotationOf(const std::vector<RowItem>& items) {
    std::string text;
    for (const RowItem& item : items) {
        if (!text.empty()) text += ' ';
        const CommandKind kind = item.command->GetKind();
        text += kind == CommandKind::kStart ? 'S' : kind == CommandKind::kStop ? 'P' : 'C';
        text += std::to_string(item.tick);
        if (kind == CommandKind::kCommand) text += std::string(":") + item.command->GetText();
    }
    return text;
}

}  // namespace qvn::studio::testing

// Rows written as text in the worksheet tests: "S100 P300 C200:FLASH" is a start at tick 100, a
// stop at tick 300 and a command at tick 200 whose text is FLASH. Items keep the order written.
#pragma once

#include <string>
#include <vector>

#include "studio/worksheet_model.h"

namespace qvn::studio::testing {

// The items of `text` for the instance `target`. A command written without ":" gets
// `default_text`, or the word itself ("C200") when that is null.
std::vector<RowItem> ItemsFromNotation(const std::string& target, const std::string& text,
                                       const char* default_text = "GO");

// The items in the same notation, every command with ":" and its text.
std::string NotationOf(const std::vector<RowItem>& items);

}  // namespace qvn::studio::testing

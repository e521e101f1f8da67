#pragma once

#include <string_view>

namespace halcyon::unicode {

// The Unicode white-space characters: space separators (Zs) and tab. No line breaks.
bool isSpaceOrTab(char32_t scalar);
// Space separators, tab, and the line and paragraph breaks (U+000A-U+000D, U+0085, U+2028,
// U+2029).
bool isWhitespaceOrNewline(char32_t scalar);

// Whether UTF-8 text holds any white-space or line-break character. A byte that does not start
// a well-formed sequence is not white space.
bool containsWhitespaceOrNewline(std::string_view text);

// text without spaces and tabs (isSpaceOrTab) at either end.
std::string_view trimSpacesAndTabs(std::string_view text);

} // namespace halcyon::unicode

#pragma once

#include <charconv>
#include <string_view>

namespace halcyon::test {

// Reads all of text as a number into value (a command line's argument, say); false, with value
// untouched, when text is empty, has anything after the number or does not fit.
template <typename Number> bool readNumber(std::string_view text, Number& value)
{
    Number read{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), read);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return false;
    value = read;
    return true;
}

} // namespace halcyon::test

/*
 * Finds a header by a linear scan that ignores case, so the first of several equal names wins.
 */
#include "core/http/HttpHeaders.h"

#include <algorithm>
#include <cctype>

namespace halcyon {

std::optional<std::string> headerValue(const HttpHeaders& headers, std::string_view name)
{
    const auto sameName = [&](const auto& field) {
        return std::equal(field.first.begin(), field.first.end(), name.begin(), name.end(),
                          [](char a, char b) {
                              // tolower is undefined for negative values other than EOF, so bytes
                              // above 127 are cast first where char is signed.
                              return std::tolower(static_cast<unsigned char>(a)) ==
                                     std::tolower(static_cast<unsigned char>(b));
                          });
    };
    if (auto found = std::find_if(headers.begin(), headers.end(), sameName); found != headers.end())
        return found->second;
    return std::nullopt;
}

} // namespace halcyon

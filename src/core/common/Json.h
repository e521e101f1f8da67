#pragma once

#include "core/common/Errors.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace halcyon::json {

using Json = nlohmann::json;
// Records keep their members in declaration order when written.
using OrderedJson = nlohmann::ordered_json;

// A JSON document that does not have the shape a record needs: a missing member, a member of
// the wrong type, or a number out of range. Its description names the member.
class DecodingError final : public DescribedError {
public:
    DecodingError(std::string member, std::string problem);
    const std::string& member() const noexcept { return member_; }
    std::string description() const override;
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string member_;
    std::string problem_;
    std::string text_;
};

// Parses text as JSON; a syntax error throws nlohmann::json::parse_error.
Json parse(std::string_view text);

// The object members a record reads. "required" members must be present and not null;
// "optional" members read null and absence alike as nothing. A wrong type throws DecodingError.
const Json& requireObject(const Json& value, std::string_view what = "");
std::int64_t requireInt64(const Json& object, const std::string& key);
std::uint64_t requireUInt64(const Json& object, const std::string& key);
std::string requireString(const Json& object, const std::string& key);
bool requireBool(const Json& object, const std::string& key);
std::optional<std::string> optionalString(const Json& object, const std::string& key);
std::optional<bool> optionalBool(const Json& object, const std::string& key);
std::optional<std::int64_t> optionalInt64(const Json& object, const std::string& key);

// Compact JSON text with every "/" written as "\/", as the settings writer does.
std::string dumpEscapingSlashes(const OrderedJson& value);
std::string dumpEscapingSlashes(const Json& value);

} // namespace halcyon::json

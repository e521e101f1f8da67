/*
 * Reads typed members out of parsed JSON and writes JSON with escaped slashes. A required member
 * goes through one lookup that treats null as absent, then a type check, and a failure of either
 * throws a DecodingError naming the key. The optional readers make the same lookup first and hand
 * a present value to their required counterpart, so a wrong type still throws there.
 */
#include "core/common/Json.h"

#include <cmath>
#include <limits>

namespace halcyon::json {
namespace {

// find gives end() for a value that is not an object too, so such a value reads as one lacking the
// member. The result points into object and must not outlive it.
const Json* member(const Json& object, const std::string& key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return nullptr;
    return &*found;
}

const Json& required(const Json& object, const std::string& key)
{
    const Json* value = member(object, key);
    if (value == nullptr)
        throw DecodingError(key, "缺失");
    return *value;
}

// Whole numbers may arrive as integers or as floating-point values without a fraction.
std::optional<std::int64_t> asInt64(const Json& value)
{
    if (value.is_number_integer()) {
        // is_number_integer holds for unsigned values as well, so those above the int64 maximum
        // are turned away before get could wrap them to negative numbers.
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() >
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // The upper bound is 2^63 and excluded, since the int64 maximum has no exact double; -2^63
        // has one and is allowed. 2.0 gives 2, 2.5 gives nothing.
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 &&
            d < 9223372036854775808.0)
            return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

// In JSON text a slash occurs only inside strings, so escaping the finished dump is enough: "a/b"
// becomes "a\/b".
std::string escapeSlashes(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '/')
            out += '\\';
        out += c;
    }
    return out;
}

} // namespace

// text_ is built last, from the two members declared before it, and kept because what() hands out
// a pointer into it.
DecodingError::DecodingError(std::string member, std::string problem)
    : member_(std::move(member))
    , problem_(std::move(problem))
    , text_(description())
{}

std::string DecodingError::description() const
{
    return "未能读取数据，因为“" + member_ + "”" + problem_ + "。";
}

Json parse(std::string_view text)
{
    return Json::parse(text);
}

const Json& requireObject(const Json& value, std::string_view what)
{
    if (!value.is_object())
        throw DecodingError(what.empty() ? std::string("数据") : std::string(what), "不是对象");
    return value;
}

std::int64_t requireInt64(const Json& object, const std::string& key)
{
    const auto number = asInt64(required(object, key));
    if (!number)
        throw DecodingError(key, "不是整数");
    return *number;
}

std::uint64_t requireUInt64(const Json& object, const std::string& key)
{
    const Json& value = required(object, key);
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    // The parser stores whole numbers without a minus sign as unsigned, so an integer from parsed
    // text that gets here was written with one.
    if (value.is_number_integer())
        throw DecodingError(key, "不是非负整数");
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isfinite(d) && std::trunc(d) == d && d >= 0 && d < 18446744073709551616.0)
            return static_cast<std::uint64_t>(d);
    }
    throw DecodingError(key, "不是非负整数");
}

std::string requireString(const Json& object, const std::string& key)
{
    const Json& value = required(object, key);
    if (!value.is_string())
        throw DecodingError(key, "不是字符串");
    return value.get<std::string>();
}

bool requireBool(const Json& object, const std::string& key)
{
    const Json& value = required(object, key);
    if (!value.is_boolean())
        throw DecodingError(key, "不是布尔值");
    return value.get<bool>();
}

std::optional<std::string> optionalString(const Json& object, const std::string& key)
{
    if (member(object, key) == nullptr)
        return std::nullopt;
    return requireString(object, key);
}

std::optional<bool> optionalBool(const Json& object, const std::string& key)
{
    if (member(object, key) == nullptr)
        return std::nullopt;
    return requireBool(object, key);
}

std::optional<std::int64_t> optionalInt64(const Json& object, const std::string& key)
{
    if (member(object, key) == nullptr)
        return std::nullopt;
    return requireInt64(object, key);
}

std::string dumpEscapingSlashes(const OrderedJson& value)
{
    return escapeSlashes(value.dump());
}

std::string dumpEscapingSlashes(const Json& value)
{
    return escapeSlashes(value.dump());
}

} // namespace halcyon::json

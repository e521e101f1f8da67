/*
 * Converts the guest's network status to and from JSON, including its UTC time text. The optional
 * members are skipped on writing when unset and stay unset on reading when absent, so a status
 * survives the round trip. formatTime and parseTime are counterparts and have to keep the same
 * layout.
 */
#include "core/network/NetworkStatus.h"

#include <cstdio>
#include <ctime>

namespace halcyon {
namespace {

std::string formatTime(std::chrono::sys_seconds time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    // gmtime_r fills the caller's own structure, where gmtime would use storage shared between
    // threads.
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// Empty text passes; parseTime hands in pieces of fixed length, two or four characters.
bool isDigits(std::string_view text)
{
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// Does no checking of its own: the caller must have run isDigits first. With four digits at most,
// the result stays within 9999.
int number(std::string_view digits)
{
    int value = 0;
    for (const char c : digits)
        value = value * 10 + (c - '0');
    return value;
}

// Accepts exactly "YYYY-MM-DDTHH:MM:SSZ" with a real calendar date.
std::chrono::sys_seconds parseTime(std::string_view text)
{
    const auto malformed = [] { return json::DecodingError("checkedAt", "不是有效的时间"); };
    // The length is tested first, which keeps every index and substr below within the text.
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != 'Z')
        throw malformed();
    const std::string_view pieces[] = {text.substr(0, 4),  text.substr(5, 2),  text.substr(8, 2),
                                       text.substr(11, 2), text.substr(14, 2), text.substr(17, 2)};
    // The separators alone prove nothing about the characters between them; without this loop,
    // number would turn letters or signs into arbitrary values.
    for (const auto piece : pieces) {
        if (!isDigits(piece))
            throw malformed();
    }
    const std::chrono::year_month_day date{std::chrono::year(number(pieces[0])),
                                           std::chrono::month(number(pieces[1])),
                                           std::chrono::day(number(pieces[2]))};
    const int hours = number(pieces[3]);
    const int minutes = number(pieces[4]);
    const int seconds = number(pieces[5]);
    // ok() knows month lengths and leap years, so 2026-02-30 fails here. Hour 24 and a leap second
    // written as 60 are refused too.
    if (!date.ok() || hours > 23 || minutes > 59 || seconds > 59)
        throw malformed();
    // "2026-01-31T08:00:00Z" becomes the start of that day plus 28800 seconds.
    return std::chrono::sys_days(date) + std::chrono::hours(hours) + std::chrono::minutes(minutes) +
           std::chrono::seconds(seconds);
}

} // namespace

json::OrderedJson NetworkStatus::toJson() const
{
    json::OrderedJson object = {{"state", toText(state)}};
    if (appliedRevision)
        object["appliedRevision"] = *appliedRevision;
    // Written even when empty, because fromJson treats a missing list as an error.
    object["activeNodeIDs"] = activeNodeIDs;
    if (observedExitIP)
        object["observedExitIP"] = *observedExitIP;
    if (checkedAt)
        object["checkedAt"] = formatTime(*checkedAt);
    return object;
}

std::string NetworkStatus::toJsonText() const
{
    return toJson().dump();
}

NetworkStatus NetworkStatus::fromJson(const json::Json& value)
{
    const json::Json& object = json::requireObject(value, "NetworkStatus");
    NetworkStatus status;
    status.state = networkConnectionStateFromText(json::requireString(object, "state"), "state");
    status.appliedRevision = json::optionalString(object, "appliedRevision");
    const auto ids = object.find("activeNodeIDs");
    if (ids == object.end() || ids->is_null())
        throw json::DecodingError("activeNodeIDs", "缺失");
    if (!ids->is_array())
        throw json::DecodingError("activeNodeIDs", "不是数组");
    for (const json::Json& id : *ids) {
        if (!id.is_string())
            throw json::DecodingError("activeNodeIDs", "含有非字符串的元素");
        status.activeNodeIDs.push_back(id.get<std::string>());
    }
    status.observedExitIP = json::optionalString(object, "observedExitIP");
    // An absent time leaves checkedAt unset, but a present one must parse, or the whole status is
    // refused.
    if (const auto checkedAt = json::optionalString(object, "checkedAt"))
        status.checkedAt = parseTime(*checkedAt);
    return status;
}

NetworkStatus NetworkStatus::fromJsonText(std::string_view text)
{
    return fromJson(json::parse(text));
}

} // namespace halcyon

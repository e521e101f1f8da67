/*
 * Keeps preferences in a map and plays the dialogs from queues. A panel call first records its
 * request, then takes the next prepared answer, so a request is on record even when no answer was
 * prepared.
 */
#include "support/desktop/Fakes.h"

namespace halcyon::test {

std::optional<std::string> FakePreferences::string(const std::string& key) const
{
    const auto found = values.find(key);
    if (found == values.end())
        return std::nullopt;
    return found->second;
}

void FakePreferences::setString(const std::string& key, const std::string& value)
{
    values[key] = value;
}

std::optional<std::filesystem::path> FakeDialogs::open(const OpenOptions& options)
{
    openRequests.push_back(options);
    if (openAnswers.empty())
        return std::nullopt;
    // The answer may itself be empty: a queue of {nullopt, path} cancels the first panel and gives
    // the path to the second.
    auto answer = openAnswers.front();
    openAnswers.pop_front();
    return answer;
}

std::optional<std::filesystem::path> FakeDialogs::save(const SaveOptions& options)
{
    saveRequests.push_back(options);
    if (saveAnswers.empty())
        return std::nullopt;
    auto answer = saveAnswers.front();
    saveAnswers.pop_front();
    return answer;
}

void FakeDialogs::warn(const QString& message, const QString& informativeText)
{
    warnings.emplace_back(message, informativeText);
}

void FakeDialogs::announce(const QString& summary, const QString& body)
{
    announcements.emplace_back(summary, body);
}

} // namespace halcyon::test

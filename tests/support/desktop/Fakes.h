#pragma once

#include "desktop/controller/Dialogs.h"
#include "platform/HostInfo.h"
#include "platform/Preferences.h"

#include <deque>
#include <map>
#include <vector>

namespace halcyon::test {

class FakeHostInfo final : public platform::HostInfo {
public:
    // The default memory is 16 x 2^30 = 17179869184.
    FakeHostInfo(std::int64_t processors = 8, std::uint64_t memory = 16ULL << 30)
        : processors(processors)
        , memory(memory)
    {}
    std::int64_t logicalProcessors() const override { return processors; }
    std::uint64_t physicalMemory() const override { return memory; }

    // Read afresh on each query, so a test can change the host after handing it out.
    std::int64_t processors;
    std::uint64_t memory;
};

class FakePreferences final : public platform::Preferences {
public:
    std::optional<std::string> string(const std::string& key) const override;
    void setString(const std::string& key, const std::string& value) override;

    // Tests can fill this beforehand or look here for what was stored.
    std::map<std::string, std::string> values;
};

// Answers each panel with the next prepared choice (nothing = the user cancelled) and
// remembers what was asked.
class FakeDialogs final : public Dialogs {
public:
    std::optional<std::filesystem::path> open(const OpenOptions& options) override;
    std::optional<std::filesystem::path> save(const SaveOptions& options) override;
    void warn(const QString& message, const QString& informativeText) override;
    void announce(const QString& summary, const QString& body) override;

    // Open and save panels have separate queues, so their answers do not depend on the order in
    // which the two kinds are asked.
    std::deque<std::optional<std::filesystem::path>> openAnswers;
    std::deque<std::optional<std::filesystem::path>> saveAnswers;
    std::vector<OpenOptions> openRequests;
    std::vector<SaveOptions> saveRequests;
    std::vector<std::pair<QString, QString>> warnings;
    std::vector<std::pair<QString, QString>> announcements;
};

} // namespace halcyon::test

#pragma once

#include "desktop/controller/Dialogs.h"
#include "platform/Preferences.h"

namespace halcyon {

// For the headless checks: a controller that shows no panels and remembers nothing (it works
// on a directory of its own).
class NoDialogs final : public Dialogs {
public:
    std::optional<std::filesystem::path> open(const OpenOptions&) override { return {}; }
    std::optional<std::filesystem::path> save(const SaveOptions&) override { return {}; }
    void warn(const QString&, const QString&) override {}
    void announce(const QString&, const QString&) override {}
};

class NoPreferences final : public platform::Preferences {
public:
    std::optional<std::string> string(const std::string&) const override { return {}; }
    void setString(const std::string&, const std::string&) override {}
};

} // namespace halcyon

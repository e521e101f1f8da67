#pragma once

#include "platform/Preferences.h"

#include <optional>
#include <string>

namespace halcyon::platform {

// INI file under the XDG config folder, through QSettings; the folder is kept 0700 and the file
// 0600.
class QSettingsPreferences final : public Preferences {
public:
    std::optional<std::string> string(const std::string& key) const override;
    void setString(const std::string& key, const std::string& value) override;
};

} // namespace halcyon::platform

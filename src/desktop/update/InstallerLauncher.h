#pragma once

namespace halcyon {

// Starts the installer of a staged update, which replaces the application after it has quit.
// The quit flow calls it with relaunch false; true also starts the new version afterwards.
class InstallerLauncher {
public:
    virtual ~InstallerLauncher() = default;
    virtual bool launchInstaller(bool relaunch) = 0;
};

} // namespace halcyon

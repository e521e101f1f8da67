#pragma once

namespace halcyon {

// Starts the installer of a staged update after the application has quit.
class InstallerLauncher {
public:
    virtual ~InstallerLauncher() = default;
    // Whether an installer was started; relaunch starts the new version when it is done.
    virtual bool launchInstaller(bool relaunch) = 0;
};

} // namespace halcyon

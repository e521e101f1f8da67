#pragma once

#include "desktop/app/SelfChecks.h"
#include "platform/HostInfo.h"

#include <ostream>

namespace halcyon::StartCheck {

// The headless start check an installer runs on a new bundle ("--check-start"): builds the
// main window's whole content on the offscreen platform (fonts, style, translations, pictures,
// the controller on a throw-away workspace) without showing it and without touching the
// network, then writes this build's health mark into its update work folder. Prints
// "PASS: the window's parts load; health mark written" on out and returns 0, or writes the
// FAIL line on err and returns 1.
int run(int& argc, char** argv, const SelfChecks::ControllerParts& parts, platform::HostInfo& host,
        std::ostream& out, std::ostream& err);

} // namespace halcyon::StartCheck

#pragma once

#include "core/common/FileSystem.h"

#include <cstddef>
#include <optional>
#include <sys/types.h>
#include <utility>

namespace halcyon::platform {

// The connection between the application and the keeper of one emulator run: a stream socket
// pair whose keeper end the keeper inherits. The keeper sends the emulator's process first (its
// id and a process descriptor), then a notice for each network card whose network ends while
// the emulator runs; the application never writes, so the keeper's end
// becomes readable only when the application's end closes, which is how the keeper learns that
// the application has gone, however it ended.
namespace KeeperLink {

// The application's end first, then the keeper's; both close-on-exec. Throws the system's error.
std::pair<UniqueFd, UniqueFd> create();

struct Emulator {
    pid_t id = -1;
    UniqueFd descriptor; // a process descriptor: readable once the emulator has ended
};

// The keeper's side. Throws the system's error (the application has gone).
void sendEmulator(int keeperEnd, pid_t id, int processDescriptor);
// The application's side, once its end is readable: the emulator, or nothing when the keeper
// ended or closed its end without sending it.
std::optional<Emulator> receiveEmulator(int applicationEnd);

// The keeper's side: the card's network ended. Throws the system's error (the application has
// gone).
void sendNetworkEnded(int keeperEnd, std::size_t card);
// The application's side, after the emulator, once its end is readable: the card whose network
// ended, or nothing when the keeper ended or closed its end.
std::optional<std::size_t> receiveNetworkEnded(int applicationEnd);

// Whether the application's end has closed: the keeper's end, read without waiting, is at its end
// or broken. The application never writes, so anything readable counts as its end too.
bool applicationGone(int keeperEnd);

} // namespace KeeperLink
} // namespace halcyon::platform

#pragma once

namespace halcyon {

// Takes the exclusive flock on the open file fd without waiting, trying again when a signal
// interrupts the call. False when it is not taken, errno saying why: EWOULDBLOCK when another
// open file holds the lock, anything else for a failure of the call itself.
bool tryLockExclusive(int fd);

} // namespace halcyon

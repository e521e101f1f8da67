#include "core/common/FileLock.h"

#include <cerrno>
#include <sys/file.h>

namespace halcyon {

bool tryLockExclusive(int fd)
{
    int result = 0;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

} // namespace halcyon

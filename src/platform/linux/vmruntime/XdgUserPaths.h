#pragma once

#include "platform/UserPaths.h"

namespace halcyon::platform {

// The user's folders that environment names, by the XDG base directory rules: HOME (else the
// user database's home), XDG_DATA_HOME, XDG_CACHE_HOME, XDG_CONFIG_HOME, XDG_RUNTIME_DIR, TMPDIR;
// only absolute paths count. Without XDG_RUNTIME_DIR the runtime folder is a private folder of
// this user in the temporary folder, "kelda-halcyon-<uid>", made 0700 here; when that name is
// taken by something else (a folder of another user, a link), a new private folder beside it
// ("kelda-halcyon-<uid>-XXXXXX"), the one folder for the rest of the process. Throws the system's
// error only when no runtime folder can be made at all. For the entries only.
UserPaths findUserPaths(const UserPaths::Environment& environment);
// The same from this process's own environment.
UserPaths findUserPaths();

} // namespace halcyon::platform

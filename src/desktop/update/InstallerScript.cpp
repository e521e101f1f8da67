/*
 * Supplies the bash script that swaps an application bundle for a staged one, and the path at
 * which the replaced bundle is kept. The script derives that path by itself from its target
 * argument, so the suffix here and the one in the script must stay the same.
 */
#include "desktop/update/InstallerScript.h"

namespace halcyon::InstallerScript {

// "Demo.app" becomes "Demo.updating-old.app" in the same folder; a name without ".app" is kept
// whole before the suffix.
std::filesystem::path oldBundlePath(const std::filesystem::path& bundle)
{
    std::string name = bundle.filename().string();
    if (name.ends_with(".app"))
        name.resize(name.size() - 4);
    return bundle.parent_path() / (name + ".updating-old.app");
}

std::string text()
{
    // The shebang has to follow the opening parenthesis directly, as it must be the script's first
    // bytes. A grace of 30 gives 150 looks, 0.2 s apart.
    return R"(#!/bin/bash
# 岚桥澄明AI 自动更新：等旧进程退出后原地替换应用，失败则还原。
pid="$1"; new="$2"; target="$3"; relaunch="$4"; grace="${5:-30}"
exec >>"$(dirname "$0")/install.log" 2>&1
echo "$(date) start $target"
for _ in $(seq 1 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
if kill -0 "$pid" 2>/dev/null; then echo "app still running"; exit 1; fi
old="${target%.app}.updating-old.app"
incoming="${target%.app}.updating-new.app"
mark="$(dirname "$0")/health"
rm -rf "$old" "$incoming" "$mark"
cp -a "$new" "$incoming" || { rm -rf "$incoming"; echo "restored old app"; exit 1; }
mv "$target" "$old" || { rm -rf "$incoming"; echo "cannot move old app"; exit 1; }
if mv "$incoming" "$target"; then
  rm -rf "$new"; echo "installed"
else
  rm -rf "$incoming"; mv "$old" "$target"; echo "restored old app"; exit 1
fi
[ "$relaunch" = 1 ] || exit 0
setsid -w "$target/Contents/bin/kelda-halcyon" </dev/null >/dev/null 2>&1 &
app=$!
for _ in $(seq 1 $((grace * 5))); do
  [ -e "$mark" ] && break
  kill -0 "$app" 2>/dev/null || break
  sleep 0.2
done
if [ -e "$mark" ]; then rm -rf "$old"; echo "healthy"; exit 0; fi
if kill -0 "$app" 2>/dev/null; then echo "no health mark yet, old app kept"; exit 0; fi
rm -rf "$target"; mv "$old" "$target"; echo "new version ended without health mark, restored old app"
setsid -f "$target/Contents/bin/kelda-halcyon" </dev/null >/dev/null 2>&1
exit 1)";
}

} // namespace halcyon::InstallerScript

#include "desktop/update/InstallerScript.h"

namespace halcyon::InstallerScript {

std::string text()
{
    return R"(#!/bin/bash
# 岚桥澄明AI 自动更新：等旧进程退出后原地替换应用，失败则还原。
pid="$1"; new="$2"; target="$3"; relaunch="$4"
exec >>"$(dirname "$0")/install.log" 2>&1
echo "$(date) start $target"
for _ in $(seq 1 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
if kill -0 "$pid" 2>/dev/null; then echo "app still running"; exit 1; fi
old="${target%.app}.updating-old.app"
incoming="${target%.app}.updating-new.app"
rm -rf "$old" "$incoming"
cp -a "$new" "$incoming" || { rm -rf "$incoming"; echo "restored old app"; exit 1; }
mv "$target" "$old" || { rm -rf "$incoming"; echo "cannot move old app"; exit 1; }
if mv "$incoming" "$target"; then
  rm -rf "$old" "$new"; echo "installed"
else
  rm -rf "$incoming"; mv "$old" "$target"; echo "restored old app"; exit 1
fi
[ "$relaunch" = 1 ] && setsid -f "$target/Contents/bin/kelda-halcyon" </dev/null >/dev/null 2>&1
exit 0)";
}

} // namespace halcyon::InstallerScript

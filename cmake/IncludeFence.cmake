# The layers' include direction, checked on every build (cmake -P, run by the include_fence
# target that every library waits for). A violation fails the build with the file and line.
#   src/core      no Qt, no platform, no desktop header
#   src/platform  no desktop header
#   src/desktop   platform interfaces only: the Linux implementations are named at the entry
#                 (src/desktop/app, src/desktop/main.cpp) and in tests
# Usage: cmake -DSOURCE_DIR=<project>/src -DSTAMP=<file> -P IncludeFence.cmake

set(linux_implementations
  "platform/vm/QemuMachine.h" "platform/vm/QemuInstallation.h"
  "platform/vm/QemuVirtualizationHost.h" "platform/vm/QemuCommandLine.h"
  "platform/vm/QmpConnection.h" "platform/vm/QmpListener.h" "platform/vm/QemuRun.h"
  "platform/vm/QemuProcess.h" "platform/vm/QemuRunFolder.h"
  "platform/vm/MachineStateObservers.h" "platform/net/RtnetlinkPathMonitor.h"
  "platform/net/VsockStreamListener.h" "platform/net/UnixStreamListener.h"
  "platform/power/LogindPowerOffMonitor.h" "platform/desktop/FreedesktopNotifier.h"
  "platform/net/AcceptLoop.h")

file(GLOB_RECURSE sources "${SOURCE_DIR}/*.cpp" "${SOURCE_DIR}/*.h")
set(violations "")
foreach(file IN LISTS sources)
  file(RELATIVE_PATH relative "${SOURCE_DIR}" "${file}")
  file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"].*$" "\\1" header "${line}")
    set(reason "")
    if(relative MATCHES "^core/")
      if(header MATCHES "^Q[A-Za-z]*($|/)" OR header MATCHES "^qt")
        set(reason "the core includes Qt")
      elseif(header MATCHES "^(platform|desktop)/")
        set(reason "the core includes a layer above it")
      endif()
    elseif(relative MATCHES "^platform/")
      if(header MATCHES "^desktop/")
        set(reason "the platform layer includes the desktop layer")
      endif()
    elseif(relative MATCHES "^desktop/" AND NOT relative MATCHES "^desktop/(app/|main\\.cpp$)")
      list(FIND linux_implementations "${header}" found)
      if(NOT found EQUAL -1)
        set(reason "the desktop layer names a Linux implementation (choose it at the entry)")
      endif()
    endif()
    if(reason)
      list(APPEND violations "src/${relative}: #include ${header}: ${reason}")
    endif()
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "Include direction broken:\n  ${text}")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()

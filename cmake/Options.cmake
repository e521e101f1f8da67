# Shared compile options: every target of the project links halcyon_options.
add_library(halcyon_options INTERFACE)
target_compile_features(halcyon_options INTERFACE cxx_std_20)
# Warnings are errors in the project's own scripts and CI (scripts/test turns this on), not in a
# packager's default build: another compiler or optimisation level may warn where we do not.
option(HALCYON_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)
target_compile_options(halcyon_options INTERFACE
  -Wall -Wextra -Wpedantic $<$<BOOL:${HALCYON_WARNINGS_AS_ERRORS}>:-Werror>
  -Wshadow=local -Wnon-virtual-dtor -Woverloaded-virtual -Wcast-align -Wformat=2
  -Wimplicit-fallthrough -Wmissing-declarations -Wundef)
target_compile_definitions(halcyon_options INTERFACE
  _GLIBCXX_ASSERTIONS
  QT_NO_CONTEXTLESS_CONNECT
  QT_NO_CAST_FROM_ASCII
  QT_NO_CAST_TO_ASCII
  QT_NO_CAST_FROM_BYTEARRAY
  QT_NO_URL_CAST_FROM_STRING
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_NO_FOREACH
  QT_NO_KEYWORDS
  QT_STRICT_ITERATORS)

option(HALCYON_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(HALCYON_SANITIZE)
  target_compile_options(halcyon_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(halcyon_options INTERFACE -fsanitize=address,undefined)
endif()

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

option(HALCYON_TSAN "Build with ThreadSanitizer" OFF)
if(HALCYON_TSAN)
  # A target with the property HALCYON_BUILD_TOOL (a program run only while building) is left
  # uninstrumented.
  set(tsan $<$<NOT:$<BOOL:$<TARGET_PROPERTY:HALCYON_BUILD_TOOL>>>:-fsanitize=thread>)
  target_compile_options(halcyon_options INTERFACE ${tsan} -fno-omit-frame-pointer)
  target_link_options(halcyon_options INTERFACE ${tsan})
endif()

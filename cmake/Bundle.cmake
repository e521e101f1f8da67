# The application bundle: `cmake --build build --target bundle` makes "岚桥澄明AI.app" in the
# build folder, the unit that is installed, sealed, published and replaced by updates:
#   Contents/Info.plist   identifier, build number (HALCYON_BUILD_NUMBER), version
#   Contents/bin/         the application, its VM keeper, its update installer and its tools
#                         (halcyon_bundle_programs)
#   Contents/Resources/   desktop entry template (and the logo, when the project has one)
#   Contents/seal         when HALCYON_BUNDLE_SEAL_KEY names the private feed key
set(HALCYON_BUILD_NUMBER 1 CACHE STRING "Build number of the bundle (CFBundleVersion)")
set(HALCYON_BUNDLE_SEAL_KEY "" CACHE FILEPATH "Private feed key that seals the bundle (optional)")

if(NOT HALCYON_BUILD_NUMBER MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "HALCYON_BUILD_NUMBER must be a positive integer")
endif()

set(halcyon_bundle_dir "${CMAKE_BINARY_DIR}/岚桥澄明AI.app")
set(halcyon_bundle_programs kelda-halcyon kelda-template kelda-token kelda-vm-keeper kelda-installer)
configure_file(${CMAKE_CURRENT_LIST_DIR}/bundle/Info.plist.in
  ${CMAKE_BINARY_DIR}/bundle/Info.plist @ONLY)

set(halcyon_bundle_seal_command)
if(HALCYON_BUNDLE_SEAL_KEY)
  set(halcyon_bundle_seal_command
    COMMAND $<TARGET_FILE:kelda-template> seal ${halcyon_bundle_dir} --key ${HALCYON_BUNDLE_SEAL_KEY})
endif()

# Made afresh every time: a seal covers exactly what the bundle holds.
add_custom_target(bundle
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${halcyon_bundle_dir}
  COMMAND ${CMAKE_COMMAND} -E make_directory
    ${halcyon_bundle_dir}/Contents/bin ${halcyon_bundle_dir}/Contents/Resources
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/bundle/Info.plist
    ${halcyon_bundle_dir}/Contents/Info.plist
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:kelda-halcyon> $<TARGET_FILE:kelda-template>
    $<TARGET_FILE:kelda-token>
    $<TARGET_FILE:kelda-vm-keeper> $<TARGET_FILE:kelda-installer> ${halcyon_bundle_dir}/Contents/bin/
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/bundle/kelda-halcyon.desktop.in
    ${halcyon_bundle_dir}/Contents/Resources/
  ${halcyon_bundle_seal_command}
  DEPENDS ${halcyon_bundle_programs} ${CMAKE_BINARY_DIR}/bundle/Info.plist
  COMMENT "Making ${halcyon_bundle_dir}"
  VERBATIM)

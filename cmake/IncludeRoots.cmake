# Each library of src/ compiles against an include root of its own in the build tree: a folder of
# links to just its own source folders. A target sees its own root and the roots of what it links,
# so an include of a layer it does not link is a missing file, a compile error, with no list of
# headers anywhere to keep.
set(HALCYON_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/../src)
cmake_path(NORMAL_PATH HALCYON_SOURCE_ROOT)
set(HALCYON_INCLUDE_ROOTS ${CMAKE_BINARY_DIR}/include)

# halcyon_include_root(<target> <entry>...): <target>'s public include root links the named
# entries of src/ (folders or files, such as desktop/ui), each at the same path below the root.
function(halcyon_include_root target)
  set(root ${HALCYON_INCLUDE_ROOTS}/${target})
  file(REMOVE_RECURSE ${root})
  foreach(entry IN LISTS ARGN)
    cmake_path(GET entry PARENT_PATH parent)
    file(MAKE_DIRECTORY ${root}/${parent})
    file(CREATE_LINK ${HALCYON_SOURCE_ROOT}/${entry} ${root}/${entry} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC ${root})
endfunction()

# The sources of one folder of src/ (and its subfolders).
function(halcyon_folder_sources variable folder)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${HALCYON_SOURCE_ROOT}/${folder}/*.cpp ${HALCYON_SOURCE_ROOT}/${folder}/*.h)
  set(${variable} ${sources} PARENT_SCOPE)
endfunction()

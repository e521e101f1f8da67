# halcyon_refuse_qt(<target>): fails the configuration when <target> links Qt, or a library that
# may (the platform interfaces, the Linux platform library, the desktop parts). What it does
# link is Qt-free in turn, so none of Qt's headers is on its include path.
function(halcyon_refuse_qt target)
  get_target_property(links ${target} LINK_LIBRARIES)
  get_target_property(interface_links ${target} INTERFACE_LINK_LIBRARIES)
  foreach(lib IN LISTS links interface_links)
    if(lib MATCHES "Qt" OR lib MATCHES "^workspace_(platform|platform_linux|desktop_.*)$")
      message(FATAL_ERROR "${target} must not link ${lib}")
    endif()
  endforeach()
endfunction()

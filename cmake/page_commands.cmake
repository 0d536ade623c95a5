# The commands the page calls, read from its command wrapper: the host checks
# its command table against them at start-up. Configured again when the
# wrapper changes.
set(PAGE_COMMANDS_SOURCE ${CMAKE_SOURCE_DIR}/page/src/host/host_api.ts)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PAGE_COMMANDS_SOURCE})
file(READ ${PAGE_COMMANDS_SOURCE} page_api)
# call("name"), ignore(...), or_else<T>(...), invoke<T>(...): the wrapper's
# ways of sending one command.
string(REGEX MATCHALL "(call|ignore|or_else|invoke)(<[^(]*>)?\\(\"[a-z_]+\"" page_calls "${page_api}")
set(page_commands)
foreach(page_call ${page_calls})
  string(REGEX REPLACE ".*\\(\"([a-z_]+)\"$" "\\1" name "${page_call}")
  list(APPEND page_commands ${name})
endforeach()
list(REMOVE_DUPLICATES page_commands)
list(SORT page_commands)
if(NOT page_commands)
  message(FATAL_ERROR "no commands found in ${PAGE_COMMANDS_SOURCE}")
endif()
set(page_commands_inc "")
foreach(name ${page_commands})
  string(APPEND page_commands_inc "\"${name}\",\n")
endforeach()
set(PAGE_COMMANDS_DIR ${CMAKE_BINARY_DIR}/generated)
file(CONFIGURE OUTPUT ${PAGE_COMMANDS_DIR}/page_commands.inc CONTENT "${page_commands_inc}")

# The web process's extension: a shared object built on its own (never with
# a sanitizer: it is loaded into WebKit's process), then embedded in the
# program, which writes it out at start (src/shell/web_extension.cpp). It is
# also the web process's EGL driver where there is no GPU (webext/no_gl.cpp).
pkg_check_modules(WEBEXT REQUIRED webkit2gtk-web-extension-4.1)
set(WEB_EXTENSION_SO ${CMAKE_BINARY_DIR}/generated/libcorvane-web.so)
set(WEB_EXTENSION_SRC ${CMAKE_SOURCE_DIR}/src/shell/webext/extension.cpp ${CMAKE_SOURCE_DIR}/src/shell/webext/no_gl.cpp)
set(WEB_EXTENSION_BLOB ${CMAKE_BINARY_DIR}/generated/web_extension_blob.cpp)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated)
add_custom_command(
  OUTPUT ${WEB_EXTENSION_SO}
  COMMAND ${CMAKE_CXX_COMPILER} -std=c++17 -O2 -g0 -fPIC -shared -fvisibility=hidden -fno-exceptions -fno-rtti
          -Wall -Wextra -Wno-unused-parameter -I${CMAKE_SOURCE_DIR}/src ${WEBEXT_CFLAGS} ${WEB_EXTENSION_SRC}
          -o ${WEB_EXTENSION_SO}
          -Wl,--as-needed -Wl,-z,relro,-z,now -s ${WEBEXT_LDFLAGS}
  DEPENDS ${WEB_EXTENSION_SRC} ${CMAKE_SOURCE_DIR}/src/shell/webext/pipe_frame.h
          ${CMAKE_SOURCE_DIR}/src/platform/linux/glib_owned.h ${CMAKE_SOURCE_DIR}/src/platform/unique_fd.h
  COMMENT "Building the web process extension"
  VERBATIM)
file(CONFIGURE OUTPUT ${WEB_EXTENSION_BLOB} CONTENT
"// Generated: the web process extension's bytes.
asm(\".section .rodata\\n\"
    \".balign 64\\n\"
    \".globl corvane_web_extension_begin\\n\"
    \".hidden corvane_web_extension_begin\\n\"
    \"corvane_web_extension_begin:\\n\"
    \".incbin \\\"${WEB_EXTENSION_SO}\\\"\\n\"
    \".globl corvane_web_extension_end\\n\"
    \".hidden corvane_web_extension_end\\n\"
    \"corvane_web_extension_end:\\n\"
    \".previous\\n\");
")
# Compiled on its own: inside a unity batch the object would not depend on
# the extension, and a rebuilt extension would not be embedded.
set_source_files_properties(${WEB_EXTENSION_BLOB} PROPERTIES OBJECT_DEPENDS ${WEB_EXTENSION_SO}
                                                           SKIP_UNITY_BUILD_INCLUSION ON)
add_custom_target(corvane_web_extension DEPENDS ${WEB_EXTENSION_SO})

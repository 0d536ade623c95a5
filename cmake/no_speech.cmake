# WebKit's build links a speech synthesizer whose voices every process that
# loads WebKit relocates at start: some 16 MiB across the program's
# processes, for speech it never asks for (the web view's speech API is
# switched off). The build puts a synthesizer with no voices
# (scripts/no_speech_stub.sh) in corvane-libs beside the program, under each
# of the real one's names, and the program looks there first; it passes the
# folder on to the web view's processes (src/shell/speech_stand_in.cpp). Where
# WebKit links no such library, nothing is built and nothing changes.
pkg_get_variable(WEBKIT_LIBDIR webkit2gtk-4.1 libdir)
file(GLOB SPEECH_LIBRARIES ${WEBKIT_LIBDIR}/libflite*.so.1)
set(NO_SPEECH_DIR ${CMAKE_BINARY_DIR}/corvane-libs)
if(SPEECH_LIBRARIES)
  set(NO_SPEECH_SOURCE ${CMAKE_BINARY_DIR}/generated/no_speech.c)
  set(NO_SPEECH_SO ${NO_SPEECH_DIR}/libcorvane-no-speech.so)
  set(link_commands)
  foreach(lib ${SPEECH_LIBRARIES})
    get_filename_component(name ${lib} NAME)
    list(APPEND link_commands COMMAND ${CMAKE_COMMAND} -E create_symlink libcorvane-no-speech.so ${NO_SPEECH_DIR}/${name})
  endforeach()
  add_custom_command(
    OUTPUT ${NO_SPEECH_SO}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${NO_SPEECH_DIR} ${CMAKE_BINARY_DIR}/generated
    COMMAND sh ${CMAKE_SOURCE_DIR}/scripts/no_speech_stub.sh ${SPEECH_LIBRARIES} > ${NO_SPEECH_SOURCE}
    COMMAND ${CMAKE_C_COMPILER} -std=c11 -O2 -g0 -fno-builtin -fPIC -shared -fvisibility=hidden -Wall
            ${NO_SPEECH_SOURCE} -o ${NO_SPEECH_SO} -Wl,-soname,libcorvane-no-speech.so -Wl,-z,relro,-z,now -s
    ${link_commands}
    DEPENDS ${CMAKE_SOURCE_DIR}/scripts/no_speech_stub.sh ${SPEECH_LIBRARIES}
    COMMENT "Building the speech synthesizer with no voices"
    VERBATIM)
  add_custom_target(corvane_no_speech DEPENDS ${NO_SPEECH_SO})
endif()

# A program that loads WebKit looks in corvane-libs beside itself first, for
# WebKit's own libraries too (a search path of the old kind, which the
# libraries it loads inherit).
function(corvane_without_speech target)
  if(TARGET corvane_no_speech)
    add_dependencies(${target} corvane_no_speech)
    target_link_options(${target} PRIVATE "LINKER:--disable-new-dtags")
    set_property(TARGET ${target} APPEND PROPERTY BUILD_RPATH "\$ORIGIN/corvane-libs")
  endif()
endfunction()

# One GoogleTest program per folder of tests/ (tests/support is shared by all).
# Folders named in CORVANE_TSAN_TESTS also run under ThreadSanitizer (the
# ThreadSanitizer build holds only those).
find_package(GTest REQUIRED)
include(GoogleTest)
set(CORVANE_TSAN_TESTS pty osc code lib checkpoints)

file(GLOB SUPPORT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
corvane_unity_alone(${SUPPORT_SOURCES})
add_library(corvane_test_support STATIC ${SUPPORT_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
target_include_directories(corvane_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
# Loopback HTTP servers in tests (Debian builds cpp-httplib as a library).
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
# The start-up watch looks at a window again as its program draws (X Damage),
# reading its image through memory shared with the display (MIT-SHM).
pkg_check_modules(X_WATCH REQUIRED IMPORTED_TARGET xdamage xext)
target_link_libraries(corvane_test_support PUBLIC corvane_core GTest::gtest GTest::gmock PkgConfig::HTTPLIB PkgConfig::X_WATCH)
target_compile_definitions(corvane_test_support PUBLIC
  CORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}" CORVANE_BINARY_DIR="${CMAKE_BINARY_DIR}")

# The tests' PATH: a folder of their own with links to only the tools they
# run, so no agent the machine has installed (npm puts codex in /usr/bin on
# Debian) is ever found by a test.
set(CORVANE_TEST_TOOLS
  sh bash dash zsh fish env cat cp mv rm rmdir ln ls mkdir mkfifo touch chmod head tail tr sed grep awk cut sort uniq wc
  printf echo true false sleep kill ps setsid nohup timeout stty tty id date od base64 dd seq yes readlink
  realpath dirname basename mktemp find xargs tee pwd uname whoami hostname nproc test expr stat sha256sum tar
  gzip file script diff cmp flock getent git node python3 perl curl openssl Xvfb xvfb-run xauth dbus-run-session
  dbus-daemon dbus-launch gnome-keyring-daemon xdotool xclip xsel xdg-open llvm-symbolizer addr2line)
set(CORVANE_TEST_TOOLS_DIR ${CMAKE_BINARY_DIR}/test-tools)
file(REMOVE_RECURSE ${CORVANE_TEST_TOOLS_DIR})
file(MAKE_DIRECTORY ${CORVANE_TEST_TOOLS_DIR})
foreach(tool ${CORVANE_TEST_TOOLS})
  unset(tool_path)
  find_program(tool_path ${tool} PATHS /usr/bin /bin NO_DEFAULT_PATH NO_CACHE)
  if(tool_path)
    file(CREATE_LINK ${tool_path} ${CORVANE_TEST_TOOLS_DIR}/${tool} SYMBOLIC)
  endif()
endforeach()
target_compile_definitions(corvane_test_support PUBLIC CORVANE_TEST_TOOLS_DIR="${CORVANE_TEST_TOOLS_DIR}")

# The sanitizer builds build only this: no test runs the program itself.
add_custom_target(corvane_tests)

file(GLOB TEST_DIRS LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/tests/*)
foreach(dir ${TEST_DIRS})
  if(NOT IS_DIRECTORY ${dir})
    continue()
  endif()
  get_filename_component(name ${dir} NAME)
  if(name STREQUAL "support")
    continue()
  endif()
  # The ThreadSanitizer build runs only the threaded folders.
  if(CORVANE_SANITIZE STREQUAL "thread" AND NOT name IN_LIST CORVANE_TSAN_TESTS)
    continue()
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT srcs)
    continue()
  endif()
  corvane_unity_alone(${srcs})
  add_executable(test_${name} ${srcs})
  target_link_libraries(test_${name} PRIVATE corvane_identity corvane_test_support GTest::gtest_main)
  add_dependencies(corvane_tests test_${name})
  # Listing a sanitizer build's tests takes seconds on a loaded 2-core
  # machine; the default 5 s limit failed whole runs there.
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS ${name} ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1;TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/support/tsan.supp;PATH=${CORVANE_TEST_TOOLS_DIR}")
endforeach()

# test_catalog again beside agents laid over /usr/bin in a mount namespace of
# its own (skipped where no such namespace may be made).
if(TARGET test_catalog)
  add_test(NAME catalog_beside_system_agents
    COMMAND sh ${CMAKE_SOURCE_DIR}/tests/support/beside_system_agents.sh $<TARGET_FILE:test_catalog>)
  set_tests_properties(catalog_beside_system_agents PROPERTIES SKIP_RETURN_CODE 77 LABELS catalog
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1;PATH=${CORVANE_TEST_TOOLS_DIR}")
endif()

# The layer check against sources with a cycle between two subsystems, an
# upward include and a folder with no place planted.
if(NOT CORVANE_SANITIZE STREQUAL "thread")
  add_test(NAME layers_refuse_planted_includes
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/support/check_layers_test.sh ${CMAKE_SOURCE_DIR})
  set_tests_properties(layers_refuse_planted_includes PROPERTIES LABELS layers)
endif()

# The context tests also check the page table this build embeds.
if(TARGET test_context)
  target_link_libraries(test_context PRIVATE corvane_page)
endif()

# The update journey's older program: the same objects as corvane but for its
# identity, an older version that trusts the CORVANE_TEST_UPDATE_* server and
# key. Only a link step more than the program; never installed or shipped.
if(NOT CORVANE_SANITIZE)
  set(CORVANE_UPDATE_TEST_VERSION 0.2.2)
  corvane_identity_for(corvane_identity_update_test ${CORVANE_UPDATE_TEST_VERSION} CORVANE_UPDATER_TEST_SETTINGS)
  add_executable(corvane-update-test)
  target_link_libraries(corvane-update-test PRIVATE corvane_main corvane_identity_update_test)
  corvane_without_speech(corvane-update-test)
endif()

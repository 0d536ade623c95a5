# The embedded page table. With CORVANE_PAGE the page is built by Vite and
# turned into C++ by page/scripts; without it the table is empty.
set(PAGE_GEN_DIR ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${PAGE_GEN_DIR})
if(CORVANE_PAGE AND EXISTS ${CMAKE_SOURCE_DIR}/page/scripts/embed.mjs)
  file(GLOB_RECURSE PAGE_INPUTS CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/page/src/* ${CMAKE_SOURCE_DIR}/page/index.html
    ${CMAKE_SOURCE_DIR}/page/package.json ${CMAKE_SOURCE_DIR}/page/vite.config.ts)
  add_custom_command(
    OUTPUT ${PAGE_GEN_DIR}/page_assets.cpp
    COMMAND npx vite build --logLevel warn
    COMMAND node scripts/embed.mjs dist ${PAGE_GEN_DIR}/page_assets.cpp
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/page
    DEPENDS ${PAGE_INPUTS} ${CMAKE_SOURCE_DIR}/page/scripts/embed.mjs
    COMMENT "Building the page")
  add_library(corvane_page STATIC ${PAGE_GEN_DIR}/page_assets.cpp)
else()
  add_library(corvane_page STATIC ${CMAKE_SOURCE_DIR}/src/context/empty_assets.cpp)
endif()
target_link_libraries(corvane_page PUBLIC corvane_core)

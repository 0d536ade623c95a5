/*
 * Loads a flite voice with dlopen, then checks that loaded_libraries, given the start of a file
 * name, lists that voice and the flite libraries it pulled in, each as an absolute path. A sibling
 * voice that was never loaded must be absent, and so must libraries whose names start differently,
 * such as libc.
 */
#include "platform/loaded_libraries.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using corvane::platform::loaded_libraries;

// A library and those it needs, as the loader found them; no other.
TEST(LoadedLibraries, AreFoundByTheStartOfTheirFileName) {
  EXPECT_TRUE(loaded_libraries("libcorvane-nothing-by-this-name").empty());
  void* voice = dlopen("libflite_cmu_us_slt.so.1", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(voice, nullptr) << dlerror();
  auto loaded = loaded_libraries("libflite");
  auto has = [&](const std::string& name) {
    return std::any_of(loaded.begin(), loaded.end(), [&](const std::string& p) { return p.ends_with("/" + name); });
  };
  EXPECT_TRUE(has("libflite_cmu_us_slt.so.1"));
  EXPECT_TRUE(has("libflite.so.1"));
  EXPECT_TRUE(has("libflite_usenglish.so.1"));
  // This voice shares the prefix but was never loaded, so the list must come from what the loader
  // holds, not from the files on disk.
  EXPECT_FALSE(has("libflite_cmu_us_awb.so.1"));
  for (const auto& path : loaded) EXPECT_EQ(path[0], '/') << path;
  EXPECT_TRUE(std::none_of(loaded.begin(), loaded.end(),
                           [](const std::string& p) { return p.find("libc.so") != std::string::npos; }));
  dlclose(voice);
}

}  // namespace

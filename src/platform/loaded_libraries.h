#pragma once
// The shared libraries loaded in this process.

#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform {

// The paths of the loaded libraries whose file name starts with prefix, as
// the loader found them.
std::vector<std::string> loaded_libraries(std::string_view prefix);

}  // namespace corvane::platform

/*
 * Lists the full paths of loaded shared objects whose file name, the part after the last slash,
 * starts with the prefix, by walking dl_iterate_phdr.
 */
#include "platform/loaded_libraries.h"

#include <link.h>

namespace corvane::platform {

std::vector<std::string> loaded_libraries(std::string_view prefix) {
  struct Search {
    std::string_view prefix;
    std::vector<std::string> paths;
  } search{prefix, {}};
  dl_iterate_phdr(
      [](struct dl_phdr_info* info, size_t, void* data) {
        auto& s = *static_cast<Search*>(data);
        std::string_view path = info->dlpi_name ? info->dlpi_name : "";
        auto slash = path.rfind('/');
        std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
        // An empty name is skipped, which drops the main program's entry; an empty prefix matches
        // every named object.
        if (!name.empty() && name.starts_with(s.prefix)) s.paths.emplace_back(path);
        return 0;
      },
      &search);
  return search.paths;
}

}  // namespace corvane::platform

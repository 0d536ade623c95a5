#pragma once
// Which of the window layer's own commands ("plugin:<plug-in>|<command>") the
// page may call: only from the window "main" and only from the page's origin.
#include <string>
#include <string_view>

#include "core/result.h"

namespace corvane {

struct PermissionList;

const PermissionList& permission_list();
bool permission_allows(const PermissionList& list, std::string_view command, std::string_view window_label,
                       bool local_page);
// "Command <name> not allowed by ACL" unless allowed.
Result<void> check_permission(const PermissionList& list, std::string_view command, std::string_view window_label,
                              bool local_page);
// The opener opens only mailto:, tel:, http:// and https:// URLs.
bool opener_url_allowed(std::string_view url);
// The URL with its scheme in lower case ("HtTp://x" → "http://x").
std::string with_lower_case_scheme(std::string_view url);
size_t permission_count(const PermissionList& list);

}  // namespace corvane

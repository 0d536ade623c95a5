#pragma once
// Errors are values: a result or the error text the page shows.
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace corvane {

using Json = nlohmann::json;           // free-form values: members sorted by key
using OJson = nlohmann::ordered_json;  // records the host builds: declared order

template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// An optional member of a record: its value, or null when absent.
template <class T>
OJson or_null(const std::optional<T>& v) {
  return v ? OJson(*v) : OJson(nullptr);
}

}  // namespace corvane

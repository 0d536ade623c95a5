#pragma once
// Small text helpers for keys, model names and answers of the providers.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/utf8.h"

namespace corvane {

// Without leading and trailing Unicode White_Space characters.
std::string trim_white_space(std::string_view s);
// The last n Unicode scalar values of a valid UTF-8 text (all when shorter).
std::string last_scalars(std::string_view s, size_t n);
// A model id: non-empty, only ASCII letters and digits and "-", ".", "/",
// ":" and "_", so that it stays one word on an agent's command line.
bool is_model_id(std::string_view m);
// A decimal floating-point number, the whole text ("0.000003", "-1e5", "inf").
std::optional<double> parse_decimal(std::string_view s);
// Error: the JSON reader's message with its line and column.
Result<Json> parse_json(const std::string& text);

}  // namespace corvane

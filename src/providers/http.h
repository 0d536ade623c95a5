#pragma once
// One GET request over libcurl with a handle of its own: an overall time
// limit, a body size limit, our User-Agent, TLS verification always on, and
// any status other than 2xx treated as a failure.
#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace corvane {

struct HttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds timeout{15000};  // from the start until the body is read
  size_t max_body = 10u << 20;
};

struct HttpFailure {
  enum class Stage {
    Request,  // no answer: connection, TLS, time limit before the status, a bad header value
    Status,   // an answer whose status is not 2xx; `status` holds it
    Body,     // the answer's body could not be read: too large, cut off, too slow
  };
  Stage stage = Stage::Request;
  long status = 0;
  std::string text;  // the client's error text; never holds a header value
};

// The answer body of a 2xx answer.
std::expected<std::string, HttpFailure> http_get(const HttpRequest& request);

}  // namespace corvane

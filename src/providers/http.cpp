/*
 * Runs one bounded GET through libcurl. http_get makes a fresh easy handle, checks and attaches
 * the headers, and sets the time limit, protocols, TLS checks and size cap. on_body fills a
 * Transfer and stops the transfer on a non-2xx status or when the body would pass max_body.
 * Afterwards the status, curl's code and the Transfer flags together choose the HttpFailure stage.
 */
#include "providers/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "context/identity.h"
#include "fatal/fatal.h"

namespace corvane {
namespace {

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Shared with on_body through CURLOPT_WRITEDATA; handle lets the callback read the status
// mid-transfer.
struct Transfer {
  CURL* handle = nullptr;
  std::string body;
  size_t max_body = 0;
  bool too_large = false;
  bool bad_status = false;
};

bool success(long status) { return status >= 200 && status <= 299; }

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
  // An error answer's body is never read.
  if (!success(status)) {
    t->bad_status = true;
    return 0;
  }
  // The remaining room is compared so that size plus n can't overflow; e.g. max_body 10, 8 held
  // and n 3 gives 3 > 2, which is too large. Returning less than n makes curl stop with a write
  // error.
  if (n > t->max_body - t->body.size()) {
    t->too_large = true;
    return 0;
  }
  t->body.append(data, n);
  return n;
}

// Header values go out as written: a line break inside one would start a
// header of its own.
bool sendable_header_value(const std::string& v) {
  for (unsigned char c : v)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

std::string size_text(size_t bytes) {
  // E.g. 10485760 gives "10 MiB", while 1000 gives "1000 bytes".
  if (bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

void global_init() {
  // curl_global_init is not thread-safe; call_once runs it once, before any handle is made.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::expected<std::string, HttpFailure> http_get(const HttpRequest& request) {
  using Stage = HttpFailure::Stage;
  global_init();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected(HttpFailure{Stage::Request, 0, "couldn't create an HTTP client"});

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    if (!sendable_header_value(value) || !sendable_header_value(name))
      return std::unexpected(HttpFailure{Stage::Request, 0, "a header value holds a character that can't be sent"});
    std::string line = name + ": " + value;
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    // The line may hold a secret: wipe our copy before it is freed.
    std::fill(line.begin(), line.end(), '\0');
    if (!next) return std::unexpected(HttpFailure{Stage::Request, 0, "out of memory"});
    (void)headers.release();
    headers.reset(next);
  }

  Transfer t;
  t.handle = curl.get();
  t.max_body = request.max_body;
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  std::string agent = std::string("Corvane/").append(program_version());
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // curl keeps no copy of the list past the transfer; wipe the secret lines.
  for (curl_slist* l = headers.get(); l; l = l->next)
    for (char* p = l->data; *p; ++p) *p = '\0';

  // A non-2xx status is checked before rc because on_body's abort shows up as a write error;
  // status 0 means no answer arrived.
  if (status != 0 && !success(status))
    return std::unexpected(HttpFailure{Stage::Status, status, "http status: " + std::to_string(status)});
  if (rc == CURLE_OK) return std::move(t.body);
  // Either on_body stopped at the limit, or curl itself found the size above the cap set earlier.
  if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED)
    return std::unexpected(
        HttpFailure{Stage::Body, status, "the answer is larger than " + size_text(request.max_body)});
  std::string text = error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
  // No status means nothing answered (Request); with a status, the body failed part-way (Body).
  return std::unexpected(HttpFailure{status == 0 ? Stage::Request : Stage::Body, status, std::move(text)});
}

}  // namespace corvane

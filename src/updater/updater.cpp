#include "updater/updater.h"

#include <curl/curl.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/process_id.h"
#include "platform/process_tree.h"
#include "platform/unique_fd.h"

namespace corvane::updater {
namespace {

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// Only HTTPS, on the first request and on every redirect.
std::unique_ptr<CURL, CurlFree> https_handle(const Settings& s, const std::string& url) {
  std::unique_ptr<CURL, CurlFree> c(curl_easy_init());
  if (!c) return c;
  curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(c.get(), CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c.get(), CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c.get(), CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c.get(), CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c.get(), CURLOPT_CONNECTTIMEOUT, 20L);
  // A stalled transfer ends instead of hanging the update.
  curl_easy_setopt(c.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c.get(), CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c.get(), CURLOPT_USERAGENT, "Corvane updater");
  if (!s.ca_file.empty()) curl_easy_setopt(c.get(), CURLOPT_CAINFO, s.ca_file.c_str());
  return c;
}

bool is_https(std::string_view url) {
  if (url.size() < 8) return false;
  std::string head(url.substr(0, 8));
  for (char& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return head == "https://";
}

struct Sink {
  CURL* handle = nullptr;
  uint64_t limit = 0, received = 0;
  bool too_large = false, bad_status = false, started = false;
  std::string* text = nullptr;  // manifest
  int fd = -1;                  // package
  bool write_failed = false;
  int write_error = 0;
  const Progress* progress = nullptr;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* s = static_cast<Sink*>(user);
  size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(s->handle, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    s->bad_status = true;
    return 0;
  }
  if (!s->started) {
    s->started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(s->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0 && static_cast<uint64_t>(length) > s->limit) {
      s->too_large = true;
      return 0;
    }
    if (s->progress && s->progress->started)
      s->progress->started(length >= 0 ? std::optional<uint64_t>(static_cast<uint64_t>(length)) : std::nullopt);
  }
  if (n > s->limit - s->received) {
    s->too_large = true;
    return 0;
  }
  s->received += n;
  if (s->text) s->text->append(data, n);
  if (s->fd >= 0) {
    if (auto w = platform::write_all(s->fd, std::string_view(data, n)); !w) {
      s->write_error = w.error();
      s->write_failed = true;
      return 0;
    }
  }
  if (s->progress && s->progress->chunk) s->progress->chunk(n);
  return n;
}

std::string size_text(uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

Result<void> transfer(const Settings& settings, const std::string& url, Sink& sink, const std::string& what) {
  if (!is_https(url)) return fail("The " + what + " must be fetched over HTTPS: " + url);
  auto c = https_handle(settings, url);
  if (!c) return fail("Could not start the " + what + " download");
  sink.handle = c.get();
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c.get(), CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &sink);
  CURLcode rc = curl_easy_perform(c.get());
  long status = 0;
  curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &status);
  if (sink.too_large) return fail("The " + what + " is larger than " + size_text(sink.limit));
  if (sink.write_failed) return fail("Could not write the " + what + ": " + std::strerror(sink.write_error));
  if (sink.bad_status || (rc == CURLE_OK && (status < 200 || status > 299)))
    return fail("The " + what + " request failed with status " + std::to_string(status));
  if (rc != CURLE_OK) return fail("The " + what + " request failed: " + (error[0] ? error : curl_easy_strerror(rc)));
  return {};
}

const Json* text_field(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? &*it : nullptr;
}

}  // namespace

int compare_versions(std::string_view a, std::string_view b) {
  auto parts = [](std::string_view v) {
    std::vector<long long> out;
    size_t start = 0;
    while (true) {
      size_t end = v.find_first_of(".-", start);
      std::string_view p = v.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      long long n = 0;
      for (char c : p) {
        if (!std::isdigit(static_cast<unsigned char>(c))) break;
        n = n * 10 + (c - '0');
        if (n > (1LL << 40)) break;
      }
      out.push_back(n);
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    return out;
  };
  auto pa = parts(a), pb = parts(b);
  for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    long long x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

Result<std::optional<Update>> read_manifest(std::string_view text, std::string_view current_version) {
  Json m = Json::parse(text, nullptr, false);
  if (!m.is_object()) return fail("the update manifest is not a JSON object");
  const Json* version = text_field(m, "version");
  if (!version) return fail("the `version` field was not set on the updater response");
  std::string v = version->get<std::string>();
  if (!v.empty() && (v[0] == 'v' || v[0] == 'V')) v.erase(0, 1);
  if (compare_versions(v, current_version) <= 0) return std::optional<Update>();
  Update u;
  u.current_version = std::string(current_version);
  u.version = v;
  if (auto* d = text_field(m, "pub_date")) u.date = d->get<std::string>();
  if (auto* n = text_field(m, "notes")) u.body = n->get<std::string>();
  u.raw = OJson::parse(text, nullptr, false);
  const Json* source = &m;
  auto platforms = m.find("platforms");
  if (platforms != m.end() && platforms->is_object()) {
    auto entry = platforms->find(std::string(kTarget));
    if (entry == platforms->end() || !entry->is_object())
      return fail("the platform `" + std::string(kTarget) + "` was not found in the response `platforms` object");
    source = &*entry;
  }
  const Json* url = text_field(*source, "url");
  if (!url || url->get<std::string>().empty()) return fail("the `url` field was not set on the updater response");
  const Json* sig = text_field(*source, "signature");
  if (!sig || sig->get<std::string>().empty()) return fail("the `signature` field was not set on the updater response");
  if (sig->get<std::string>().size() > kMaxSignatureBytes) return fail("The signature is too large");
  u.url = url->get<std::string>();
  u.signature = sig->get<std::string>();
  return std::optional<Update>(std::move(u));
}

Result<std::optional<Update>> check(const Settings& settings, std::string_view current_version) {
  std::string body;
  Sink sink;
  sink.limit = kMaxManifestBytes;
  sink.text = &body;
  if (auto ok = transfer(settings, settings.endpoint, sink, "update manifest"); !ok) return fail(ok.error());
  return read_manifest(body, current_version);
}

Result<void> download(const Settings& settings, const Update& update, const std::filesystem::path& dest,
                      const Progress& progress) {
  // Key and signature are read first: a package that could never verify is
  // not fetched.
  auto key = minisign::parse_public_key(settings.pubkey);
  if (!key) return fail(key.error());
  auto sig = minisign::parse_signature(update.signature);
  if (!sig) return fail(sig.error());
  auto fd = platform::create_private_file(dest);
  if (!fd)
    return fail("Could not write the update to " + dest.parent_path().string() + ": " + std::strerror(fd.error()));
  Sink sink;
  sink.limit = settings.max_package_bytes;
  sink.fd = fd->get();
  sink.progress = &progress;
  auto got = transfer(settings, update.url, sink, "update package");
  fd->reset();
  if (got && progress.started && !sink.started) progress.started(0);
  if (got) got = minisign::verify_file(*key, *sig, dest);
  if (!got) {
    std::error_code ec;
    std::filesystem::remove(dest, ec);
    return got;
  }
  if (progress.finished) progress.finished();
  return {};
}

std::optional<std::string> self_update_refusal(const std::filesystem::path& exe) {
  std::error_code ec;
  auto folder = exe.parent_path();
  if (std::filesystem::exists(std::filesystem::symlink_status(folder / kPackageManagerMark, ec)) ||
      !platform::can_write_folder(folder))
    return "Your system's package manager installs Corvane's updates.";
  return std::nullopt;
}

std::filesystem::path staged_path(const std::filesystem::path& exe) {
  return exe.parent_path() /
         ("." + exe.filename().string() + ".update-" + std::to_string(platform::current_process_id()));
}

void remove_stale_staged(const std::filesystem::path& exe) {
  const std::string prefix = "." + exe.filename().string() + ".update-";
  std::error_code ec;
  for (std::filesystem::directory_iterator it(exe.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || name.size() == prefix.size() || name.size() > prefix.size() + 9) continue;
    std::string digits = name.substr(prefix.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = static_cast<pid_t>(std::stol(digits));
    // A download under way in another running instance keeps its files.
    if (static_cast<uint32_t>(pid) == platform::current_process_id() || platform::process_exists(pid)) continue;
    std::error_code rm;
    auto status = std::filesystem::symlink_status(it->path(), rm);
    if (std::filesystem::is_regular_file(status) || std::filesystem::is_directory(status))
      std::filesystem::remove_all(it->path(), rm);
  }
}

namespace {

constexpr auto kUnpackTimeout = std::chrono::minutes(2);

std::string last_line(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  auto cut = text.rfind('\n');
  return std::string(cut == std::string_view::npos ? text : text.substr(cut + 1));
}

}  // namespace

Result<StagedRelease> unpack_release(const std::filesystem::path& archive, const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  const std::string refused = "The update package could not be unpacked";
  fs::path out = folder / "release";
  std::error_code ec;
  if (!fs::create_directory(out, ec) || ec) return fail(refused + ": " + (ec ? ec.message() : "the folder is taken"));
  platform::ProcessOptions o;
  o.argv = {"tar", "-xzf", archive.string(), "-C", out.string(), "--no-same-owner"};
  o.timeout = kUnpackTimeout;
  auto tar = platform::run_process(o);
  if (!tar) return fail(refused + ": " + tar.error());
  if (tar->exit_code != 0) return fail(refused + ": " + last_line(tar->err));
  fs::remove(archive, ec);
  // One folder at the top, as the release archive is made.
  std::vector<fs::path> top;
  for (fs::directory_iterator it(out, ec), end; !ec && it != end; it.increment(ec)) top.push_back(it->path());
  if (top.size() != 1 || !fs::is_directory(fs::symlink_status(top[0], ec)))
    return fail("The update package is not a Corvane release: it holds no single folder");
  StagedRelease release{folder, top[0] / kReleaseProgram, std::nullopt};
  if (!fs::is_regular_file(fs::symlink_status(release.program, ec)))
    return fail("The update package is not a Corvane release: it holds no " + std::string(kReleaseProgram));
  if (fs::path libs = top[0] / kLibrariesFolder; fs::is_directory(fs::symlink_status(libs, ec)))
    release.libraries = libs;
  if (auto sealed = platform::seal_executable(release.program); !sealed)
    return fail("Could not write the new executable: " + std::string(std::strerror(sealed.error())));
  if (release.libraries) {
    if (auto flushed = platform::flush_tree(*release.libraries); !flushed)
      return fail("Could not write the new libraries: " + std::string(std::strerror(flushed.error())));
  }
  return release;
}

Result<void> replace_program(const StagedRelease& release, const std::filesystem::path& exe) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path libs = exe.parent_path() / kLibrariesFolder;
  const fs::path old_libs = release.folder / "old-libraries";
  const bool had_libs = fs::exists(fs::symlink_status(libs, ec));
  enum class Libs { Untouched, Swapped, Added, Removed } done = Libs::Untouched;
  platform::Errno<void> moved;
  if (release.libraries && had_libs) {
    moved = platform::exchange_durably(*release.libraries, libs);
    done = Libs::Swapped;
  } else if (release.libraries) {
    moved = platform::rename_durably(*release.libraries, libs);
    done = Libs::Added;
  } else if (had_libs) {
    moved = platform::rename_durably(libs, old_libs);
    done = Libs::Removed;
  }
  auto give_up = [&](const fs::path& what, int err) -> Result<void> {
    fs::remove_all(release.folder, ec);
    return fail("Could not replace " + what.string() + ": " + std::strerror(err));
  };
  if (!moved) return give_up(libs, moved.error());
  if (auto renamed = platform::rename_durably(release.program, exe); !renamed) {
    if (done == Libs::Swapped) (void)platform::exchange_durably(*release.libraries, libs);
    else if (done == Libs::Added) (void)platform::rename_durably(libs, *release.libraries);
    else if (done == Libs::Removed) (void)platform::rename_durably(old_libs, libs);
    return give_up(exe, renamed.error());
  }
  fs::remove_all(release.folder, ec);
  return {};
}

}  // namespace corvane::updater

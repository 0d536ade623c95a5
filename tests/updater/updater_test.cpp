/*
 * Tests the updater from version comparison and minisign signatures up to replacing the installed
 * program. Pure functions are checked from literal inputs. The UpdateServer fixture serves a
 * manifest and a package from a local HTTPS server, and points Settings at it with the test
 * signer's key and the server's CA file. The handlers read `manifest` and `package` at request
 * time, so each test sets them before calling check or check_offer. Offers then go check_offer,
 * download_offer with the offer's rid, and install_download with what the download returned. Every
 * refusal must leave the old program, its libraries and their folder as they were.
 */
#include "updater/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

#include "context/identity.h"
#include "support/https_server.h"
#include "support/minisign_signer.h"
#include "support/temp_dir.h"
#include "updater/minisign.h"
#include "updater/session.h"

namespace corvane {
namespace {

using test::MinisignSigner;

// Parts are compared as numbers: "0.2.10" beats "0.2.9" because 10 > 9, although text order says
// otherwise. Missing parts count as zero, "-beta" does not change the result, and the empty string
// equals "0".
TEST(CompareVersions, OrdersByNumericParts) {
  struct Case {
    const char *a, *b;
    int sign;
  } cases[] = {
      {"0.2.10", "0.2.9", 1}, {"0.3", "0.3.0", 0},     {"0.2.5-beta", "0.2.5", 0},
      {"0.2.4", "0.2.5", -1}, {"1.0.0", "0.99.99", 1}, {"", "0", 0},
  };
  for (auto& c : cases) {
    int r = updater::compare_versions(c.a, c.b);
    // Folds any magnitude into -1, 0 or 1, so only the sign is checked; a result of 7 becomes 1 -
    // 0 = 1.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
}

// Both signature forms (pre-hashed and plain) must pass, also when the whole signature file
// arrives base64-encoded. Every change to data, key or trusted comment must fail.
TEST(Minisign, VerifiesBothFormsAndRefusesEveryAlteration) {
  MinisignSigner signer, other;
  auto key = minisign::parse_public_key(signer.public_key_base64());
  ASSERT_TRUE(key) << key.error();
  const std::string data = "the new executable\n";
  std::string prehashed = signer.sign(data, true), plain = signer.sign(data, false);
  // The trusted comment line altered, the global signature kept.
  std::string altered = prehashed;
  // Both strings are 12 characters, so the file keeps its shape and only the trusted comment's
  // content differs; the global signature no longer covers it.
  altered.replace(altered.find("file:corvane"), 12, "file:evilexe");
  struct Case {
    const char* name;
    std::string signature, data;
    bool ok;
    std::string error;
  } cases[] = {
      {"pre-hashed", prehashed, data, true, ""},
      {"plain", plain, data, true, ""},
      {"signature file in base64", minisign::base64_encode(prehashed), data, true, ""},
      {"tampered package", prehashed, data + "x", false, "The signature verification failed"},
      {"plain form, tampered package", plain, "The new executable\n", false, "The signature verification failed"},
      {"signature over other bytes", signer.sign("other bytes"), data, false, "The signature verification failed"},
      {"other key", other.sign(data), data, false,
       "The signature was made with key " + minisign::key_id_text(other.key_id)},
      {"trusted comment altered", altered, data, false, "the trusted comment was altered"},
  };
  // Every case must parse, so each refusal comes from verify and not from parsing.
  for (auto& c : cases) {
    auto sig = minisign::parse_signature(c.signature);
    ASSERT_TRUE(sig) << c.name << ": " << sig.error();
    auto r = minisign::verify(*key, *sig, c.data);
    EXPECT_EQ(bool(r), c.ok) << c.name;
    // Without `!r`, a case that wrongly passed would also call error() on a success; the bool
    // check above already reports it.
    if (!c.ok && !r) {
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.name << ": " << r.error();
    }
  }
}

// The impostor copies the key id but keeps its own secret key, so the id check passes and only the
// signature itself can refuse.
TEST(Minisign, SameKeyIdWithAnotherKeyIsRefused) {
  MinisignSigner signer, impostor;
  impostor.key_id = signer.key_id;
  auto key = minisign::parse_public_key(signer.public_key_file());
  ASSERT_TRUE(key);
  auto sig = minisign::parse_signature(impostor.sign("bytes"));
  ASSERT_TRUE(sig);
  EXPECT_FALSE(minisign::verify(*key, *sig, "bytes"));
}

// Covers an empty file, non-base64 text, a file without a trusted comment, a file cut before the
// trusted comment, and one whose last line is replaced by four base64 characters.
TEST(Minisign, RefusesMalformedFiles) {
  MinisignSigner signer;
  std::string good = signer.sign("x");
  const std::string bad[] = {"", "not base64 at all!", "untrusted comment: x\nAAAA\n",
                             good.substr(0, good.find("trusted comment:")),
                             good.substr(0, good.rfind('\n', good.size() - 2)) + "\nAAAA\n"};
  for (auto& b : bad) EXPECT_FALSE(minisign::parse_signature(b)) << b;
  // A base64-wrapped key file whose key line is too short to hold a key must be refused.
  EXPECT_FALSE(minisign::parse_public_key(minisign::base64_encode("untrusted comment: k\nRWQ=\n")));
  // The key form the settings hold: 152 characters of base64.
  EXPECT_EQ(signer.public_key_base64().size(), 152u);
}

// One platform entry: the package URL and its signature text.
Json entry(const std::string& url, const std::string& sig) { return Json{{"url", url}, {"signature", sig}}; }

// A manifest that is not newer yields no update and is not checked further; "older version" has no
// platforms at all and still succeeds. Only a newer offer must carry the platform, url and
// signature. A top-level url/signature pair stands in for `platforms`, and a leading "v" is
// accepted.
TEST(Manifest, NewerVersionRuleAndMissingFields) {
  std::string target(updater::kTarget);
  struct Case {
    const char* name;
    Json manifest;
    bool update;
    std::string error;
  } cases[] = {
      {"same version", {{"version", "0.2.5"}, {"platforms", {{target, entry("https://a/p", "s")}}}}, false, ""},
      {"older version", {{"version", "0.2.4"}}, false, ""},
      {"newer", {{"version", "0.2.10"}, {"platforms", {{target, entry("https://a/p", "s")}}}}, true, ""},
      {"newer, top-level pair", {{"version", "v0.3.0"}, {"url", "https://a/p"}, {"signature", "s"}}, true, ""},
      {"missing platform",
       {{"version", "0.3.0"}, {"platforms", {{"windows-x86_64", entry("https://a/p", "s")}}}},
       false,
       "the platform `linux-x86_64` was not found in the response `platforms` object"},
      {"missing url",
       {{"version", "0.3.0"}, {"platforms", {{target, Json{{"signature", "s"}}}}}},
       false,
       "the `url` field was not set on the updater response"},
      {"missing signature",
       {{"version", "0.3.0"}, {"url", "https://a/p"}},
       false,
       "the `signature` field was not set on the updater response"},
  };
  for (auto& c : cases) {
    auto r = updater::read_manifest(c.manifest.dump(), "0.2.5");
    // Error texts are compared exactly here, not as substrings.
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    // The outer result says the manifest was read; the inner optional says whether an update is
    // offered.
    EXPECT_EQ(r->has_value(), c.update) << c.name;
  }
  // The manifest's notes become body and pub_date becomes date. current_version echoes the version
  // passed in.
  auto r = updater::read_manifest(Json{{"version", "0.3.0"},
                                       {"notes", "n"},
                                       {"pub_date", "2026-12-14T00:00:00Z"},
                                       {"url", "https://a/p"},
                                       {"signature", "s"}}
                                      .dump(),
                                  "0.2.5");
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->version, "0.3.0");
  EXPECT_EQ((*r)->body, "n");
  EXPECT_EQ((*r)->date, "2026-12-14T00:00:00Z");
  EXPECT_EQ((*r)->current_version, "0.2.5");
}

// Serves the manifest and the package. /moved redirects to /pkg on the same server, and /to-http
// redirects to plain HTTP, which the download must refuse.
class UpdateServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda captures `this` and reads `manifest` when the request arrives, so changes a test
    // makes after SetUp are served.
    server.server().Get("/updates/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(manifest.dump(), "application/json");
    });
    server.server().Get("/pkg", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(package, "application/octet-stream");
    });
    server.server().Get("/moved", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(server.base() + "/pkg");
    });
    server.server().Get("/to-http", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://127.0.0.1:9/pkg");
    });
    server.start();
    settings.endpoint = server.base() + "/updates/latest.json";
    settings.pubkey = signer.public_key_base64();
    // Trusts the test server's certificate; without it the HTTPS check fails.
    settings.ca_file = server.ca_file();
  }
  // Offers version 0.3.0 at `path` with `sig` and checks from 0.2.5. If no update comes back, a
  // failure is recorded and a default Update is returned.
  updater::Update offer(const std::string& path, const std::string& sig) {
    manifest = {{"version", "0.3.0"},
                {"platforms", {{std::string(updater::kTarget), entry(server.base() + path, sig)}}}};
    auto r = updater::check(settings, "0.2.5");
    EXPECT_TRUE(r && *r) << (r ? "no update" : r.error());
    return r && *r ? **r : updater::Update{};
  }
  test::HttpsServer server;
  MinisignSigner signer;
  updater::Settings settings;
  // By default the offer equals the current 0.2.5, so there is no update until a test sets a newer
  // manifest.
  Json manifest = {{"version", "0.2.5"}};
  // 200010 bytes, above the 100000-byte limit of the "too large" case.
  std::string package = std::string(200000, 'p') + "#!/bin/sh\n";
  test::TempDir dir;
};

TEST_F(UpdateServer, NoUpdateWhenTheOfferIsNotNewer) {
  auto r = updater::check(settings, "0.2.5");
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->has_value());
}

// A plain-HTTP endpoint is refused with an error naming HTTPS.
TEST_F(UpdateServer, OnlyHttpsIsFetched) {
  updater::Settings plain = settings;
  plain.endpoint = "http://127.0.0.1:9/updates/latest.json";
  auto r = updater::check(plain, "0.2.5");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("HTTPS"), std::string::npos) << r.error();
  // Without the test certificate trusted, the server is refused.
  updater::Settings untrusted = settings;
  // A CA file that does not exist leaves the server's certificate unverifiable.
  untrusted.ca_file = (dir / "none.pem").string();
  EXPECT_FALSE(updater::check(untrusted, "0.2.5"));
}

// Runs once direct and once through the redirect; both must give the same bytes and progress.
TEST_F(UpdateServer, DownloadStreamsWithProgressAndVerifies) {
  for (const char* path : {"/pkg", "/moved"}) {
    auto u = offer(path, signer.sign(package));
    std::optional<uint64_t> total;
    uint64_t got = 0;
    bool finished = false;
    // The callbacks receive, in order: the total size once, each chunk's byte count (summed in
    // `got`), and completion.
    updater::Progress p{[&](std::optional<uint64_t> t) { total = t; }, [&](uint64_t n) { got += n; },
                        [&] { finished = true; }};
    auto r = updater::download(settings, u, dir / "pkg", p);
    ASSERT_TRUE(r) << path << ": " << r.error();
    EXPECT_EQ(total, package.size()) << path;
    EXPECT_EQ(got, package.size()) << path;
    EXPECT_TRUE(finished);
    EXPECT_EQ(test::read_file(dir / "pkg"), package);
  }
}

// For each refusal the download fails, the finished callback never runs, and nothing is left at
// the destination.
TEST_F(UpdateServer, RefusedPackagesAreNotKept) {
  MinisignSigner other;
  struct Case {
    const char* name;
    std::string path, sig, error;
    uint64_t limit = updater::kMaxPackageBytes;
  } cases[] = {
      {"tampered package", "/pkg", signer.sign(package + "x"), "The signature verification failed"},
      {"wrong key id", "/pkg", other.sign(package), "The signature was made with key"},
      {"signature over other bytes", "/pkg", signer.sign("other bytes"), "The signature verification failed"},
      {"redirect to plain HTTP", "/to-http", signer.sign(package), "update package request failed"},
      {"too large", "/pkg", signer.sign(package), "larger than", 100000},
  };
  for (auto& c : cases) {
    auto u = offer(c.path, c.sig);
    updater::Settings s = settings;
    s.max_package_bytes = c.limit;
    bool finished = false;
    // Null callbacks are allowed for the parts of progress a caller does not want.
    auto r = updater::download(s, u, dir / "pkg", {nullptr, nullptr, [&] { finished = true; }});
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.name << ": " << r.error();
    EXPECT_FALSE(finished) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir / "pkg")) << c.name;
  }
}

// Runs the program through the shell with stderr merged into stdout. Returns the first output line
// with its newline, cut to 255 characters, or "" when there is no output or popen fails.
std::string run_line(const std::filesystem::path& exe, const std::string& args) {
  FILE* f = ::popen(("'" + exe.string() + "' " + args + " 2>&1").c_str(), "r");
  char line[256] = {0};
  if (f) {
    // Clears the buffer, since fgets may leave it partly written when it fails.
    if (!std::fgets(line, sizeof line, f)) line[0] = 0;
    ::pclose(f);
  }
  return line;
}

// Sorted, so directory listings compare regardless of iteration order.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A release archive as make package lays it out: one folder holding the
// program and, when given, its libraries (a library and a link to it).
std::string release_archive(const std::filesystem::path& work, const std::string& program_body,
                            std::optional<std::string> library, const std::string& top = "corvane-0.3.0") {
  namespace fs = std::filesystem;
  // Starts from an empty work folder, so files from an earlier call cannot end up in the archive.
  fs::remove_all(work);
  // An empty body builds the top folder without the program; the "not a release" case uses this.
  if (!program_body.empty()) test::write_script(work / top / "corvane", program_body);
  else fs::create_directories(work / top);
  if (library) {
    test::write_file(work / top / "corvane-libs" / "libstub.so", *library);
    // A relative link; after install it must still be a link to "libstub.so".
    fs::create_symlink("libstub.so", work / top / "corvane-libs" / "libflite.so.1");
  }
  std::string command = "tar -czf '" + (work / "release.tar.gz").string() + "' -C '" + work.string() + "' '" + top +
                        "'";
  // tar's exit status must be 0, otherwise the archive is missing or incomplete.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return test::read_file(work / "release.tar.gz");
}

// The program as installed: the executable and its libraries beside it.
std::filesystem::path installed_program(const std::filesystem::path& folder, std::optional<std::string> library) {
  // The old program prints "old" and its arguments, so run_line shows which program is in place.
  auto exe = folder / "corvane";
  test::write_script(exe, "echo old \"$@\"");
  if (library) test::write_file(folder / "corvane-libs" / "libstub.so", *library);
  return exe;
}

std::string library_at(const std::filesystem::path& exe) {
  auto lib = exe.parent_path() / "corvane-libs" / "libstub.so";
  // "(none)" stands for a missing library, which lets the cases compare it as an optional string.
  return std::filesystem::exists(lib) ? test::read_file(lib) : "(none)";
}

// The page's road: check, download (staged beside the executable, which
// still runs the old code), install (the renames), the same arguments on
// the new file, its libraries beside it.
TEST_F(UpdateServer, OfferStagesBesideTheExecutableThenInstallsInPlace) {
  package = release_archive(dir / "release", "echo new \"$@\"", "new stub");
  // The old program has its own library copy, so the test can see it replaced.
  auto exe = installed_program(dir / "app", "old stub");
  manifest = {{"version", "0.3.0"},
              {"notes", "Faster"},
              {"pub_date", "2026-12-14T00:00:00Z"},
              {"platforms", {{std::string(updater::kTarget), entry(server.base() + "/pkg", signer.sign(package))}}}};
  // The offer is a JSON object with camelCase fields and a rid for download_offer. packageManager
  // is false because the folder is writable and unmarked.
  auto offer = updater::check_offer(settings, "0.2.5", exe);
  ASSERT_TRUE(offer) << offer.error();
  ASSERT_TRUE(offer->is_object());
  EXPECT_EQ((*offer)["currentVersion"], "0.2.5");
  EXPECT_EQ((*offer)["version"], "0.3.0");
  EXPECT_EQ((*offer)["body"], "Faster");
  EXPECT_EQ((*offer)["date"], "2026-12-14T00:00:00Z");
  EXPECT_EQ((*offer)["rawJson"]["notes"], "Faster");
  EXPECT_EQ((*offer)["packageManager"], false);

  // What a crashed instance staged goes with the next download (a file of
  // an earlier version, a folder); a running instance's stays.
  int pid_max = std::stoi(test::read_file("/proc/sys/kernel/pid_max"));
  std::string gone = ".corvane.update-" + std::to_string(pid_max + 1);
  std::string gone_folder = ".corvane.update-" + std::to_string(pid_max + 2);
  std::string running = ".corvane.update-" + std::to_string(::getppid());
  test::write_file(exe.parent_path() / gone, "half a download");
  test::write_file(exe.parent_path() / gone_folder / "release.tar.gz", "half a download");
  test::write_file(exe.parent_path() / running, "another download");

  uint64_t received = 0;
  // Only the byte callback is set. The returned value is what install_download takes later.
  auto bytes = updater::download_offer(settings, (*offer)["rid"].get<uint64_t>(), exe,
                                       {nullptr, [&](uint64_t n) { received += n; }, nullptr});
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(received, package.size());
  // The staged folder sits beside the executable. The archive is unpacked under "release", the
  // program is made mode 0755, and the archive file is deleted.
  auto staged = updater::staged_path(exe);
  EXPECT_EQ(staged.parent_path(), exe.parent_path());
  auto staged_program = staged / "release" / "corvane-0.3.0" / "corvane";
  struct stat st{};
  ASSERT_EQ(::stat(staged_program.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_FALSE(std::filesystem::exists(staged / "release.tar.gz"));
  // After the download the folder holds the staged folder, the live instance's file, the program
  // and its libraries; both dead leftovers are gone.
  std::vector<std::string> while_staged = {staged.filename().string(), running, "corvane", "corvane-libs"};
  std::sort(while_staged.begin(), while_staged.end());
  EXPECT_EQ(names_in(exe.parent_path()), while_staged);
  // Until install, the executable still runs the old code.
  EXPECT_EQ(run_line(exe, "--open /w"), "old --open /w\n");

  // Install returns the executable's path, which then runs the new code with the same arguments.
  auto installed = updater::install_download(*bytes);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, exe);
  EXPECT_EQ(run_line(exe, "--open /w"), "new --open /w\n");
  EXPECT_EQ(library_at(exe), "new stub");
  EXPECT_EQ(std::filesystem::read_symlink(exe.parent_path() / "corvane-libs" / "libflite.so.1"), "libstub.so");
  // The staged folder is gone after install; only the live instance's file is left beside the
  // program.
  EXPECT_EQ(names_in(exe.parent_path()), (std::vector<std::string>{running, "corvane", "corvane-libs"}));
  // The staged release is spent.
  auto again = updater::install_download(*bytes);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Update.install called before Update.download");
}

// The libraries beside the program are the release's: added, replaced or
// removed with it.
TEST_F(UpdateServer, TheLibrariesFolderFollowsTheRelease) {
  // Every combination of libraries before and after: the libraries folder is the release's
  // afterwards, or absent when the release has none.
  struct Case {
    const char* name;
    std::optional<std::string> before, release;
  } cases[] = {
      {"replaced", "old stub", "new stub"},
      {"added", std::nullopt, "new stub"},
      {"removed", "old stub", std::nullopt},
      {"none either side", std::nullopt, std::nullopt},
  };
  int n = 0;
  for (auto& c : cases) {
    package = release_archive(dir / "release", "echo new", c.release);
    // A fresh folder per case (app0, app1, ...), so one case's result cannot affect the next.
    auto exe = installed_program(dir / ("app" + std::to_string(n++)), c.before);
    manifest = {{"version", "0.3.0"},
                {"platforms", {{std::string(updater::kTarget), entry(server.base() + "/pkg", signer.sign(package))}}}};
    auto offer = updater::check_offer(settings, "0.2.5", exe);
    ASSERT_TRUE(offer && offer->is_object()) << c.name;
    auto bytes = updater::download_offer(settings, (*offer)["rid"].get<uint64_t>(), exe, {});
    ASSERT_TRUE(bytes) << c.name << ": " << bytes.error();
    auto installed = updater::install_download(*bytes);
    ASSERT_TRUE(installed) << c.name << ": " << installed.error();
    EXPECT_EQ(run_line(exe, ""), "new\n") << c.name;
    EXPECT_EQ(library_at(exe), c.release.value_or("(none)")) << c.name;
    // The corvane-libs folder must disappear when the release has no libraries.
    auto expected = c.release ? std::vector<std::string>{"corvane", "corvane-libs"}
                              : std::vector<std::string>{"corvane"};
    EXPECT_EQ(names_in(exe.parent_path()), expected) << c.name;
  }
}

// Whatever fails before the renames leaves the program, its libraries and
// their folder as they were; a refused rename puts the libraries back.
TEST_F(UpdateServer, RefusalsLeaveTheOldProgram) {
  // The second archive has the libraries but no program.
  const std::string release = release_archive(dir / "release", "echo new", "new stub");
  const std::string no_program = release_archive(dir / "empty", "", "new stub");
  MinisignSigner other;
  // Names the call that is expected to fail in a case.
  enum class Step { Download, Install };
  struct Case {
    const char* name;
    std::string package, sig;
    std::function<void(const std::filesystem::path& exe)> arrange;
    Step fails;
    std::string error;
    bool unknown_rid = false;
  } cases[] = {
      {"tampered package", release, signer.sign(release + "x"), nullptr, Step::Download,
       "The signature verification failed"},
      {"wrong key id", release, other.sign(release), nullptr, Step::Download, "The signature was made with key"},
      {"signature over other bytes", release, signer.sign("other bytes"), nullptr, Step::Download,
       "The signature verification failed"},
      {"a signed file that is no archive", "#!/bin/sh\necho new\n", signer.sign("#!/bin/sh\necho new\n"), nullptr,
       Step::Download, "The update package could not be unpacked: "},
      {"an archive without the program", no_program, signer.sign(no_program), nullptr, Step::Download,
       "The update package is not a Corvane release: it holds no corvane"},
      {"write beside the executable refused", release, signer.sign(release),
       [](const std::filesystem::path& exe) { std::filesystem::create_directory(updater::staged_path(exe)); },
       Step::Download, "Could not write the update to "},
      {"offer no longer known", release, signer.sign(release), nullptr, Step::Download,
       "the update is no longer available", true},
      {"rename refused", release, signer.sign(release),
       [](const std::filesystem::path& exe) {
         // With a non-empty folder at the program's path, renaming the new file onto it cannot
         // succeed, so install fails after the download succeeded.
         std::filesystem::remove(exe);
         test::write_file(exe / "kept", "x");
       },
       Step::Install, "Could not replace "},
  };
  int n = 0;
  for (auto& c : cases) {
    package = c.package;
    auto exe = installed_program(dir / ("app" + std::to_string(n++)), "old stub");
    // Arranged before the `before` listing, so the listing already holds what the case created.
    if (c.arrange) c.arrange(exe);
    auto before = names_in(exe.parent_path());
    manifest = {{"version", "0.3.0"},
                {"platforms", {{std::string(updater::kTarget), entry(server.base() + "/pkg", c.sig)}}}};
    auto offer = updater::check_offer(settings, "0.2.5", exe);
    ASSERT_TRUE(offer && offer->is_object()) << c.name;
    // Rid 0 names no offer, so the download must fail.
    uint64_t rid = c.unknown_rid ? 0 : (*offer)["rid"].get<uint64_t>();
    auto bytes = updater::download_offer(settings, rid, exe, {});
    if (c.fails == Step::Download) {
      ASSERT_FALSE(bytes) << c.name;
      EXPECT_NE(bytes.error().find(c.error), std::string::npos) << c.name << ": " << bytes.error();
    } else {
      ASSERT_TRUE(bytes) << c.name << ": " << bytes.error();
      auto installed = updater::install_download(*bytes);
      ASSERT_FALSE(installed) << c.name;
      EXPECT_NE(installed.error().find(c.error), std::string::npos) << c.name << ": " << installed.error();
    }
    // Whichever step failed, the listing and the old library must be unchanged.
    EXPECT_EQ(names_in(exe.parent_path()), before) << c.name;
    EXPECT_EQ(library_at(exe), "old stub") << c.name;
    // The program runs only when it is still a file; in the rename case it is a folder.
    if (std::filesystem::is_regular_file(exe)) {
      EXPECT_EQ(run_line(exe, ""), "old\n") << c.name;
    }
  }
  // Id 0 names no download, so install refuses with the same text as a second install.
  auto none = updater::install_download(0);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Update.install called before Update.download");
}

// A copy its package manager installed (marked beside the program) or in a
// folder this user may not write is told so by the check and never
// replaces itself, also when the mark comes between download and install.
TEST_F(UpdateServer, PackageManagerCopiesNeverReplaceThemselves) {
  package = release_archive(dir / "release", "echo new", "new stub");
  manifest = {{"version", "0.3.0"},
              {"platforms", {{std::string(updater::kTarget), entry(server.base() + "/pkg", signer.sign(package))}}}};
  // The exact text for both a marked folder and an unwritable one.
  const std::string refusal = "Your system's package manager installs Corvane's updates.";
  // Writes the package manager's mark file beside the program.
  auto mark = [](const std::filesystem::path& exe) {
    test::write_file(exe.parent_path() / std::string(updater::kPackageManagerMark), "dpkg\n");
  };
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> arrange;
    bool root_writes_anyway = false;
  } cases[] = {
      {"marked by its package", mark},
      {"a folder the user may not write",
       [](const std::filesystem::path& exe) {
         // Owner read and execute only, so this user cannot create files in the folder.
         std::filesystem::permissions(exe.parent_path(),
                                      std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
       },
       true},
  };
  int n = 0;
  for (auto& c : cases) {
    auto exe = installed_program(dir / ("app" + std::to_string(n++)), "old stub");
    c.arrange(exe);
    // Root writes the folder despite the bits, so the case cannot refuse. Permissions are restored
    // so the temp folder can be removed.
    if (c.root_writes_anyway && ::geteuid() == 0) {
      std::filesystem::permissions(exe.parent_path(), std::filesystem::perms::owner_all);
      continue;  // root writes every folder
    }
    auto before = names_in(exe.parent_path());
    auto offer = updater::check_offer(settings, "0.2.5", exe);
    ASSERT_TRUE(offer && offer->is_object()) << c.name;
    EXPECT_EQ((*offer)["packageManager"], true) << c.name;
    // The check still reports the offer, but the download refuses before writing anything.
    auto bytes = updater::download_offer(settings, (*offer)["rid"].get<uint64_t>(), exe, {});
    ASSERT_FALSE(bytes) << c.name;
    EXPECT_EQ(bytes.error(), refusal) << c.name;
    EXPECT_EQ(names_in(exe.parent_path()), before) << c.name;
    EXPECT_EQ(run_line(exe, ""), "old\n") << c.name;
    // Restores write access so the next case and cleanup can use the folder.
    std::filesystem::permissions(exe.parent_path(), std::filesystem::perms::owner_all);
  }

  // The mark arrives only after the download: install must check again and refuse.
  auto exe = installed_program(dir / "late", "old stub");
  auto offer = updater::check_offer(settings, "0.2.5", exe);
  ASSERT_TRUE(offer && offer->is_object());
  EXPECT_EQ((*offer)["packageManager"], false);
  auto bytes = updater::download_offer(settings, (*offer)["rid"].get<uint64_t>(), exe, {});
  ASSERT_TRUE(bytes) << bytes.error();
  mark(exe);
  auto installed = updater::install_download(*bytes);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), refusal);
  // The staged folder is gone; only the program, its libraries and the mark remain.
  EXPECT_EQ(names_in(exe.parent_path()),
            (std::vector<std::string>{"corvane", "corvane-libs", std::string(updater::kPackageManagerMark)}));
  EXPECT_EQ(run_line(exe, ""), "old\n");
}

// The program and the tests link the same identity unit: it reports the
// project's version and never takes a server or key from the environment.
TEST(Identity, TheProgramIgnoresTheTestUpdateVariables) {
  // The variables are set for this test only; none of them may reach the program's configuration.
  test::ScopedEnv endpoint("CORVANE_TEST_UPDATE_ENDPOINT", "https://127.0.0.1:1/updates/latest.json");
  test::ScopedEnv key("CORVANE_TEST_UPDATE_PUBKEY", MinisignSigner().public_key_base64());
  test::ScopedEnv ca("CORVANE_TEST_UPDATE_CA", "/tmp/ca.pem");
  // The endpoint is the built-in one, the key is the default UpdaterConfig's, and no CA file is
  // set.
  auto config = updater_config();
  UpdaterConfig compiled;
  EXPECT_EQ(config.endpoint, "https://updates.corvane.dev/updates/latest.json");
  EXPECT_EQ(config.pubkey, compiled.pubkey);
  EXPECT_EQ(config.ca_file, "");
  EXPECT_EQ(program_version(), "0.2.5");
}

}  // namespace
}  // namespace corvane

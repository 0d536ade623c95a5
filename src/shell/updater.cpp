// The updater plug-in: "check" answers the offered update, "download"
// streams the package with progress events and verifies its signature
// before answering, "install" puts the verified executable in place; the
// page then asks for the relaunch, which starts the new file with the same
// arguments (profile included).
#include <glib.h>

#include <map>
#include <mutex>
#include <thread>

#include "lib/channel.h"
#include "platform/process.h"
#include "shell/internal.h"
#include "updater/updater.h"

namespace corvane::shell {
namespace {

using Respond = std::function<void(bool, std::string)>;

struct Pending {
  std::mutex lock;
  uint64_t next_rid = 1;
  std::map<uint64_t, updater::Update> updates;
  std::map<uint64_t, std::filesystem::path> packages;
};

Pending& pending() {
  static Pending p;
  return p;
}

std::string dump(const OJson& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Answers on the main thread, where the page's reply must be sent.
void answer(Respond r, bool ok, OJson value) {
  on_main([r = std::move(r), ok, text = dump(value)] { r(ok, text); });
}

updater::Settings settings_of(const Shell& s) {
  updater::Settings out;
  out.endpoint = s.opts.context->config.updater.endpoint;
  out.pubkey = s.opts.context->config.updater.pubkey;
#ifdef CORVANE_UPDATER_TEST_SETTINGS
  // Test builds only: a loopback server, its certificate and a test key.
  if (const char* v = g_getenv("CORVANE_TEST_UPDATE_ENDPOINT")) out.endpoint = v;
  if (const char* v = g_getenv("CORVANE_TEST_UPDATE_PUBKEY")) out.pubkey = v;
  if (const char* v = g_getenv("CORVANE_TEST_UPDATE_CA")) out.ca_file = v;
#endif
  return out;
}

uint64_t rid_arg(const Json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
}

void send_event(const std::shared_ptr<ByteChannel>& ch, const OJson& event) {
  if (ch) ch->send(dump(event));
}

}  // namespace

void updater_command(Shell& s, std::string_view name, const Json& args, Respond respond) {
  auto settings = settings_of(s);
  if (name == "check") {
    std::string version = s.opts.context->config.version;
    std::thread([settings, version, respond] {
      auto r = updater::check(settings, version);
      if (!r) return answer(respond, false, r.error());
      if (!*r) return answer(respond, true, nullptr);
      auto& p = pending();
      std::lock_guard g(p.lock);
      uint64_t rid = p.next_rid++;
      const auto& u = **r;
      OJson out{{"rid", rid},          {"currentVersion", u.current_version}, {"version", u.version},
                {"date", u.date},      {"body", u.body},                      {"rawJson", u.raw}};
      p.updates[rid] = u;
      answer(respond, true, out);
    }).detach();
    return;
  }
  if (name == "download") {
    uint64_t rid = rid_arg(args, "rid");
    std::optional<updater::Update> update;
    {
      std::lock_guard g(pending().lock);
      if (auto it = pending().updates.find(rid); it != pending().updates.end()) update = it->second;
    }
    if (!update) return respond(false, dump("the update is no longer available"));
    auto ref = parse_channel_ref(args.value("onEvent", std::string()));
    auto channel = ref ? resolve_channel(*ref) : nullptr;
    std::thread([settings, u = *update, channel, respond] {
      gchar* dir = g_dir_make_tmp("corvane-update-XXXXXX", nullptr);
      if (!dir) return answer(respond, false, "Could not create a folder for the update");
      std::filesystem::path file = std::filesystem::path(dir) / "corvane";
      g_free(dir);
      updater::Progress progress{
          [&](std::optional<uint64_t> n) {
            send_event(channel, OJson{{"event", "Started"},
                                      {"data", {{"contentLength", n ? OJson(*n) : OJson(nullptr)}}}});
          },
          [&](uint64_t n) { send_event(channel, OJson{{"event", "Progress"}, {"data", {{"chunkLength", n}}}}); },
          [&] { send_event(channel, OJson{{"event", "Finished"}}); }};
      auto r = updater::download(settings, u, file, progress);
      if (channel) channel->close();
      if (!r) {
        std::error_code ec;
        std::filesystem::remove_all(file.parent_path(), ec);
        return answer(respond, false, r.error());
      }
      auto& p = pending();
      std::lock_guard g(p.lock);
      uint64_t bytes = p.next_rid++;
      p.packages[bytes] = file;
      answer(respond, true, bytes);
    }).detach();
    return;
  }
  if (name == "install") {
    std::filesystem::path package;
    {
      std::lock_guard g(pending().lock);
      auto it = pending().packages.find(rid_arg(args, "bytesRid"));
      if (it == pending().packages.end()) return respond(false, dump("Update.install called before Update.download"));
      package = it->second;
    }
    auto exe = platform::current_exe();
    if (!exe) return respond(false, dump("Could not find the running executable"));
    if (auto r = updater::install_executable(package, *exe); !r) return respond(false, dump(r.error()));
    std::error_code ec;
    std::filesystem::remove_all(package.parent_path(), ec);
    s.restart_exe = exe->string();
    return respond(true, "null");
  }
  respond(false, dump("Command plugin:updater|" + std::string(name) + " is not available on this platform"));
}

}  // namespace corvane::shell

// The updater plug-in: "check" answers the offered update, "download"
// streams the release archive with progress events, verifies it and unpacks
// it beside the running executable before answering, "install" renames the
// program and its libraries into place; the page then asks for the
// relaunch, which starts the new file with the same arguments (profile
// included). A copy its package manager updates is told by the check and
// refused the download and the install.
#include <thread>

#include "core/channel.h"
#include "platform/process.h"
#include "shell/internal.h"
#include "updater/session.h"

namespace corvane::shell {
namespace {

// Answers on the main thread, where the page's reply must be sent.
void answer(Respond r, bool ok, OJson value) {
  on_main([r = std::move(r), ok, text = dump(value)] { r(ok, text); });
}

template <class T>
void answer(Respond r, const Result<T>& result) {
  if (result) return answer(std::move(r), true, OJson(*result));
  answer(std::move(r), false, result.error());
}

updater::Settings settings_of(const Shell& s) {
  const auto& config = s.opts.context->config.updater;
  updater::Settings out;
  out.endpoint = config.endpoint;
  out.pubkey = config.pubkey;
  out.ca_file = config.ca_file;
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
  auto exe = platform::current_exe();
  if (!exe && (name == "check" || name == "download"))
    return respond(false, dump("Could not find the running executable"));
  if (name == "check") {
    std::thread([settings, version = s.opts.context->config.version, exe = *exe, respond] {
      answer(respond, updater::check_offer(settings, version, exe));
    }).detach();
    return;
  }
  if (name == "download") {
    auto ref = parse_channel_ref(args.value("onEvent", std::string()));
    auto channel = ref ? resolve_channel(*ref) : nullptr;
    std::thread([settings, rid = rid_arg(args, "rid"), exe = *exe, channel, respond] {
      updater::Progress progress{
          [&](std::optional<uint64_t> n) {
            send_event(channel,
                       OJson{{"event", "Started"}, {"data", {{"contentLength", n ? OJson(*n) : OJson(nullptr)}}}});
          },
          [&](uint64_t n) { send_event(channel, OJson{{"event", "Progress"}, {"data", {{"chunkLength", n}}}}); },
          [&] { send_event(channel, OJson{{"event", "Finished"}}); }};
      auto bytes = updater::download_offer(settings, rid, exe, progress);
      if (channel) channel->close();
      answer(respond, bytes);
    }).detach();
    return;
  }
  if (name == "install") {
    auto installed = updater::install_download(rid_arg(args, "bytesRid"));
    if (!installed) return respond(false, dump(installed.error()));
    s.restart_exe = installed->string();
    return respond(true, "null");
  }
  respond(false, dump("Command plugin:updater|" + std::string(name) + " is not available on this platform"));
}

}  // namespace corvane::shell

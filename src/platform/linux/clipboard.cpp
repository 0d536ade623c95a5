// X11 CLIPBOARD: reads convert the selection on a short-lived connection;
// one background thread owns our own texts, serves them to other clients
// (INCR for large ones) and counts owner changes through XFixes.
#include "platform/clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "core/utf8.h"
#include "platform/unique_fd.h"

namespace corvane::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kAnswerTimeout = std::chrono::milliseconds(1000);  // a silent owner
constexpr auto kIncrIdle = std::chrono::seconds(10);              // a vanished requestor
constexpr size_t kMaxRead = 256u << 20;
constexpr const char* kPrivateHint = "x-kde-passwordManagerHint";
constexpr const char* kHeldText = "The native clipboard is not accessible due to being held by another party.";
constexpr const char* kPlaceText =
    "Unknown error while interacting with the clipboard: Could not place the specified text to the clipboard";

// Xlib's error handler is process-wide. Errors on our own connections (a
// requestor window that vanished mid-transfer) are expected and dropped; the
// rest go to whoever installed a handler before us (GDK).
// Never destroyed: a connection's thread may meet a lost server while the
// process exits, after the statics are gone. Read from a destroyed list, its
// display was no longer ours, Xlib's default handler ran exit() a second time
// and the exit handlers freed the list twice.
std::mutex handler_lock;
std::vector<Display*>& our_displays = *new std::vector<Display*>();
XErrorHandler previous_handler = nullptr;
XIOErrorHandler previous_io_handler = nullptr;

int on_x_error(Display* d, XErrorEvent* e) {
  XErrorHandler prev;
  {
    std::lock_guard g(handler_lock);
    if (std::find(our_displays.begin(), our_displays.end(), d) != our_displays.end()) return 0;
    prev = previous_handler;
  }
  return prev ? prev(d, e) : 0;
}

bool is_ours(Display* d) {
  std::lock_guard g(handler_lock);
  return std::find(our_displays.begin(), our_displays.end(), d) != our_displays.end();
}

// The default handler would end the process; ours let the connection's
// exit handler mark it broken instead.
int on_io_error(Display* d) {
  if (is_ours(d)) return 0;
  XIOErrorHandler prev;
  {
    std::lock_guard g(handler_lock);
    prev = previous_io_handler;
  }
  return prev ? prev(d) : 0;
}

// What Xlib hands over to be freed with XFree.
struct XFreeing {
  void operator()(void* p) const { XFree(p); }
};
template <class T>
using XOwned = std::unique_ptr<T, XFreeing>;

// An Xlib connection of ours, closed with the object.
struct Connection {
  Display* d = nullptr;
  std::atomic<bool> broken{false};
  Connection() {
    const char* name = getenv("DISPLAY");
    if (!name || !*name) return;
    d = XOpenDisplay(nullptr);
    if (!d) return;
    fcntl(ConnectionNumber(d), F_SETFD, FD_CLOEXEC);
    // A lost server ends this connection's users, never the process.
    XSetIOErrorExitHandler(
        d, [](Display*, void* broken) { static_cast<std::atomic<bool>*>(broken)->store(true); }, &broken);
    std::lock_guard g(handler_lock);
    our_displays.push_back(d);
    XErrorHandler prev = XSetErrorHandler(on_x_error);
    if (prev != on_x_error) previous_handler = prev;
    XIOErrorHandler prev_io = XSetIOErrorHandler(on_io_error);
    if (prev_io != on_io_error) previous_io_handler = prev_io;
  }
  ~Connection() {
    if (!d) return;
    XCloseDisplay(d);
    std::lock_guard g(handler_lock);
    std::erase(our_displays, d);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
};

struct Atoms {
  Atom clipboard, targets, timestamp, multiple, incr, utf8, text_plain, png, property, atom_pair, plain;
  explicit Atoms(Display* d) {
    const char* names[] = {
        "CLIPBOARD", "TARGETS",      "TIMESTAMP", "MULTIPLE",  "INCR", "UTF8_STRING", "text/plain;charset=utf-8",
        "image/png", "CORVANE_CLIP", "ATOM_PAIR", "text/plain"};
    Atom out[11];
    XInternAtoms(d, const_cast<char**>(names), 11, False, out);
    clipboard = out[0], targets = out[1], timestamp = out[2], multiple = out[3], incr = out[4];
    utf8 = out[5], text_plain = out[6], png = out[7], property = out[8], atom_pair = out[9], plain = out[10];
  }
};

// Waits until the predicate finds an event on the connection, or the deadline.
template <class Pred>
bool wait_event(Connection& c, XEvent* ev, Clock::time_point deadline, Pred pred) {
  Display* d = c.d;
  for (;;) {
    if (c.broken) return false;
    while (XPending(d)) {
      XNextEvent(d, ev);
      if (pred(*ev)) return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
  }
}

// Takes (and deletes) a window property's whole value.
bool take_property(Display* d, Window w, Atom prop, Atom* type, int* format, std::string* out) {
  unsigned long nitems = 0, after = 0;
  unsigned char* got = nullptr;
  if (XGetWindowProperty(d, w, prop, 0, LONG_MAX / 4, True, AnyPropertyType, type, format, &nitems, &after, &got) !=
      Success)
    return false;
  XOwned<unsigned char> data(got);
  size_t unit = *format == 8 ? 1 : *format == 16 ? sizeof(short) : *format == 32 ? sizeof(long) : 0;
  if (data) out->assign(reinterpret_cast<char*>(data.get()), nitems * unit);
  else out->clear();
  return true;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// One conversion of the clipboard to a target, on a fresh window.
struct Reader {
  Connection conn;
  std::optional<Atoms> atoms;
  Window win = 0;

  Reader() {
    if (!conn.d) return;
    atoms.emplace(conn.d);
    win = XCreateSimpleWindow(conn.d, DefaultRootWindow(conn.d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(conn.d, win, PropertyChangeMask);
  }
  ~Reader() {
    if (win) XDestroyWindow(conn.d, win);
  }

  // The bytes and type of the target's value; nullopt when the owner refuses
  // it or there is no owner; an error when the owner does not answer.
  Result<std::optional<std::pair<Atom, std::string>>> convert(Atom target) {
    if (!conn.d) return fail("no display");
    Display* d = conn.d;
    XConvertSelection(d, atoms->clipboard, target, atoms->property, win, CurrentTime);
    XFlush(d);
    XEvent ev;
    auto deadline = Clock::now() + kAnswerTimeout;
    if (!wait_event(conn, &ev, deadline, [&](const XEvent& e) {
          return e.type == SelectionNotify && e.xselection.requestor == win &&
                 e.xselection.selection == atoms->clipboard;
        }))
      return fail("the clipboard's owner did not answer");
    if (ev.xselection.property == None) return std::nullopt;
    Atom type;
    int format = 0;
    std::string bytes;
    if (!take_property(d, win, atoms->property, &type, &format, &bytes)) return fail("unreadable clipboard data");
    if (type != atoms->incr) return std::make_optional(std::pair{type, std::move(bytes)});
    // Incremental transfer: each deletion asks for the next piece; an empty
    // piece ends it.
    std::string whole;
    XFlush(d);
    for (;;) {
      deadline = Clock::now() + kAnswerTimeout;
      if (!wait_event(conn, &ev, deadline, [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == win && e.xproperty.atom == atoms->property &&
                   e.xproperty.state == PropertyNewValue;
          }))
        return fail("the clipboard's owner did not answer");
      std::string piece;
      if (!take_property(d, win, atoms->property, &type, &format, &piece)) return fail("unreadable clipboard data");
      XFlush(d);
      if (piece.empty()) break;
      if (whole.size() + piece.size() > kMaxRead) return fail("clipboard data too large");
      whole += piece;
    }
    return std::make_optional(std::pair{type, std::move(whole)});
  }
};

// The background owner of our texts and counter of owner changes.
class Service {
 public:
  static Service* get() {
    static Service* s = [] {
      // Lives as long as the process once it runs.
      auto svc = std::make_unique<Service>();
      return svc->start() ? svc.release() : nullptr;
    }();
    return s;
  }

  uint32_t sequence() const { return seq_.load(std::memory_order_acquire); }

  Result<void> set_text(std::string text) {
    std::unique_lock g(lock_);
    // One write at a time; each waits for the thread to take ownership.
    writes_.wait(g, [&] { return !request_ || dead_; });
    if (dead_) return fail(kHeldText);
    request_ = std::make_shared<std::string>(std::move(text));
    request_done_ = false;
    char b = 1;
    (void)!write(wake_w_.get(), &b, 1);
    writes_.wait(g, [&] { return request_done_ || dead_; });
    auto r = request_done_ ? request_result_ : fail(kHeldText);
    request_.reset();
    writes_.notify_all();
    return r;
  }

 private:
  struct Transfer {
    Window requestor;
    Atom property, type;
    std::shared_ptr<const std::string> data;
    size_t offset = 0;
    Clock::time_point last;
  };

  bool start() {
    if (!conn_.d) return false;
    Display* d = conn_.d;
    int error_base = 0;
    if (!XFixesQueryExtension(d, &fixes_event_, &error_base)) return false;
    atoms_.emplace(d);
    win_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, win_, PropertyChangeMask);
    XFixesSelectSelectionInput(d, DefaultRootWindow(d), atoms_->clipboard,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XSync(d, False);
    long max_request = XExtendedMaxRequestSize(d);
    if (max_request == 0) max_request = XMaxRequestSize(d);
    chunk_ = std::clamp<size_t>(static_cast<size_t>(max_request) * 4 - 1024, 4096, 256 * 1024);
    int p[2];
    if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    wake_r_ = unique_fd(p[0]);
    wake_w_ = unique_fd(p[1]);
    try {
      std::thread([this] { run(); }).detach();
    } catch (...) {
      return false;
    }
    return true;
  }

  void run() {
    Display* d = conn_.d;
    while (!conn_.broken) {
      // A claim makes round trips, which may queue events inside Xlib:
      // drain the queue after it, before waiting on the socket. XPending
      // flushes our answers; a flush after it would read newly arrived
      // requests into the queue, where poll cannot see them.
      take_request();
      while (XPending(d)) {
        XEvent ev;
        XNextEvent(d, &ev);
        handle(ev);
      }
      pollfd p[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_r_.get(), POLLIN, 0}};
      poll(p, 2, transfers_.empty() ? -1 : 1000);
      if (p[1].revents & POLLIN) {
        char buf[64];
        while (read(wake_r_.get(), buf, sizeof buf) > 0) {
        }
      }
      drop_stale_transfers();
    }
    std::lock_guard g(lock_);
    dead_ = true;
    writes_.notify_all();
  }

  void take_request() {
    std::shared_ptr<std::string> text;
    {
      std::lock_guard g(lock_);
      if (!request_ || request_done_) return;
      text = request_;
    }
    Result<void> r = own(std::move(*text));
    std::lock_guard g(lock_);
    request_result_ = r;
    request_done_ = true;
    writes_.notify_all();
  }

  Result<void> own(std::string text) {
    Display* d = conn_.d;
    // ICCCM: claim with a real server time, got from a property change.
    XChangeProperty(d, win_, atoms_->timestamp, XA_INTEGER, 32, PropModeAppend, nullptr, 0);
    XFlush(d);
    XEvent ev;
    Time now = CurrentTime;
    std::vector<XEvent> others;
    bool got = wait_event(conn_, &ev, Clock::now() + kAnswerTimeout, [&](const XEvent& e) {
      if (e.type == PropertyNotify && e.xproperty.window == win_ && e.xproperty.atom == atoms_->timestamp) return true;
      others.push_back(e);
      return false;
    });
    if (got) now = ev.xproperty.time;
    for (auto& e : others) handle(e);
    text_ = std::make_shared<const std::string>(std::move(text));
    XSetSelectionOwner(d, atoms_->clipboard, win_, now);
    if (XGetSelectionOwner(d, atoms_->clipboard) != win_) {
      text_.reset();
      return fail(kPlaceText);
    }
    owned_since_ = now;
    return {};
  }

  void handle(const XEvent& ev) {
    if (ev.type == fixes_event_ + XFixesSelectionNotify) {
      seq_.fetch_add(1, std::memory_order_acq_rel);
      return;
    }
    switch (ev.type) {
      case SelectionClear:
        if (ev.xselectionclear.selection == atoms_->clipboard) text_.reset();
        break;
      case SelectionRequest: answer(ev.xselectionrequest); break;
      case PropertyNotify:
        if (ev.xproperty.state == PropertyDelete) continue_transfer(ev.xproperty.window, ev.xproperty.atom);
        break;
      default: break;
    }
  }

  void answer(const XSelectionRequestEvent& req) {
    Display* d = conn_.d;
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = d;
    reply.xselection.requestor = req.requestor;
    reply.xselection.selection = req.selection;
    reply.xselection.target = req.target;
    reply.xselection.time = req.time;
    reply.xselection.property = None;
    // Obsolete clients name no property: the target doubles as one.
    Atom prop = req.property == None ? req.target : req.property;
    bool current = req.time == CurrentTime || req.time >= owned_since_;
    if (text_ && req.selection == atoms_->clipboard && req.owner == win_ && current) {
      if (req.target == atoms_->targets) {
        Atom offered[] = {atoms_->targets, atoms_->timestamp, atoms_->utf8, atoms_->text_plain};
        XChangeProperty(d, req.requestor, prop, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(offered),
                        4);
        reply.xselection.property = prop;
      } else if (req.target == atoms_->timestamp) {
        long t = static_cast<long>(owned_since_);
        XChangeProperty(d, req.requestor, prop, XA_INTEGER, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&t),
                        1);
        reply.xselection.property = prop;
      } else if (req.target == atoms_->utf8 || req.target == atoms_->text_plain) {
        send_text(req.requestor, prop, req.target);
        reply.xselection.property = prop;
      }
    }
    XSendEvent(d, req.requestor, False, NoEventMask, &reply);
  }

  void send_text(Window requestor, Atom prop, Atom type) {
    Display* d = conn_.d;
    if (text_->size() <= chunk_) {
      XChangeProperty(d, requestor, prop, type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(text_->data()), static_cast<int>(text_->size()));
      return;
    }
    // Too large for one request: announce the size and hand it over piece by
    // piece, each time the requestor deletes the property.
    XSelectInput(d, requestor, PropertyChangeMask);
    long size = static_cast<long>(text_->size());
    XChangeProperty(d, requestor, prop, atoms_->incr, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&size), 1);
    std::erase_if(transfers_, [&](const Transfer& t) { return t.requestor == requestor && t.property == prop; });
    transfers_.push_back({requestor, prop, type, text_, 0, Clock::now()});
  }

  void continue_transfer(Window w, Atom prop) {
    Display* d = conn_.d;
    for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
      if (it->requestor != w || it->property != prop) continue;
      size_t n = std::min(chunk_, it->data->size() - it->offset);
      XChangeProperty(d, w, prop, it->type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(it->data->data() + it->offset), static_cast<int>(n));
      it->last = Clock::now();
      if (n == 0) {
        XSelectInput(d, w, NoEventMask);
        transfers_.erase(it);
      } else {
        it->offset += n;
      }
      return;
    }
  }

  void drop_stale_transfers() {
    auto now = Clock::now();
    std::erase_if(transfers_, [&](const Transfer& t) { return now - t.last > kIncrIdle; });
  }

  Connection conn_;
  std::optional<Atoms> atoms_;
  Window win_ = 0;
  int fixes_event_ = 0;
  size_t chunk_ = 4096;
  std::atomic<uint32_t> seq_{0};
  unique_fd wake_r_, wake_w_;

  // Owned by the service thread.
  std::shared_ptr<const std::string> text_;
  Time owned_since_ = CurrentTime;
  std::vector<Transfer> transfers_;

  // Write requests from other threads.
  std::mutex lock_;
  std::condition_variable writes_;
  std::shared_ptr<std::string> request_;
  bool request_done_ = false;
  bool dead_ = false;  // the server went away
  Result<void> request_result_;
};

}  // namespace

uint32_t clipboard_sequence() {
  auto* s = Service::get();
  return s ? s->sequence() : 0;
}

namespace {

// The targets the owner lists; none when it refuses TARGETS (owners that
// predate it); an error when there is no owner or it does not answer.
Result<std::optional<std::vector<Atom>>> offered_targets(Reader& r) {
  if (!r.atoms) return fail("no display");
  auto got = r.convert(r.atoms->targets);
  if (!got) return fail(got.error());
  if (!*got) return std::optional<std::vector<Atom>>();
  const auto& bytes = (*got)->second;
  size_t n = bytes.size() / sizeof(long);
  std::vector<Atom> atoms(n);
  for (size_t i = 0; i < n; ++i) {
    long v;
    std::memcpy(&v, bytes.data() + i * sizeof(long), sizeof(long));
    atoms[i] = static_cast<Atom>(v);
  }
  std::erase(atoms, None);
  return std::make_optional(std::move(atoms));
}

bool lists(const std::optional<std::vector<Atom>>& offered, Atom target) {
  return !offered || std::find(offered->begin(), offered->end(), target) != offered->end();
}

}  // namespace

Result<std::vector<std::string>> clipboard_targets() {
  Reader r;
  auto offered = offered_targets(r);
  if (!offered) return fail(offered.error());
  if (!*offered) return fail("the clipboard's owner lists no targets");
  auto& atoms = **offered;
  std::vector<std::string> names;
  if (atoms.empty()) return names;
  std::vector<char*> raw(atoms.size(), nullptr);
  if (!XGetAtomNames(r.conn.d, atoms.data(), static_cast<int>(atoms.size()), raw.data())) return names;
  std::vector<XOwned<char>> owned(raw.begin(), raw.end());
  for (const auto& name : owned)
    if (name) names.emplace_back(name.get());
  return names;
}

bool clipboard_is_private(const std::vector<std::string>& targets) {
  return std::find(targets.begin(), targets.end(), kPrivateHint) != targets.end();
}

// Some owners (xclip) answer any target with the bytes they hold: a target
// is asked only when the owner lists it, and its answer kept only when it
// comes as that kind of data.
Result<std::string> clipboard_text() {
  Reader r;
  auto offered = offered_targets(r);
  if (!offered) return fail(offered.error());
  // Owners that predate UTF8_STRING offer STRING, which is Latin-1; a bare
  // text/plain is taken as UTF-8 when it is valid UTF-8, else as Latin-1.
  struct Form {
    Atom target;
    bool utf8;
  };
  const Form forms[] = {
      {r.atoms->utf8, true}, {r.atoms->text_plain, true}, {XA_STRING, false}, {r.atoms->plain, false}};
  auto is_text = [&](Atom type) {
    return std::any_of(std::begin(forms), std::end(forms), [&](const Form& f) { return f.target == type; });
  };
  for (const Form& form : forms) {
    if (!lists(*offered, form.target)) continue;
    auto got = r.convert(form.target);
    if (!got) return fail(got.error());
    if (!*got || !is_text((*got)->first)) continue;
    std::string text = std::move((*got)->second);
    if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    if (form.utf8 || (form.target == r.atoms->plain && valid_utf8(text))) return text;
    return latin1_to_utf8(text);
  }
  return fail("the clipboard holds no text");
}

Result<std::string> clipboard_png() {
  Reader r;
  auto offered = offered_targets(r);
  if (!offered) return fail(offered.error());
  if (!lists(*offered, r.atoms->png)) return fail("the clipboard holds no picture");
  auto got = r.convert(r.atoms->png);
  if (!got) return fail(got.error());
  if (!*got || (*got)->first != r.atoms->png) return fail("the clipboard holds no picture");
  return std::move((*got)->second);
}

Result<void> clipboard_set_text(std::string text) {
  auto* s = Service::get();
  if (!s) return fail(kHeldText);
  return s->set_text(std::move(text));
}

bool clipboard_reachable() {
  Connection c;
  return c.d != nullptr;
}

}  // namespace corvane::platform

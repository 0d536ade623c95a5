#include "x_owner.h"

#include <X11/Xatom.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace corvane::test {

XOwner::XOwner() {
  d_ = XOpenDisplay(nullptr);
  if (!d_) return;
  win_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
  XFlush(d_);
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  thread_ = std::thread([this] { run(); });
}

XOwner::~XOwner() {
  if (thread_.joinable()) {
    {
      std::lock_guard g(lock_);
      stop_ = true;
    }
    char b = 1;
    (void)!write(wake_[1], &b, 1);
    thread_.join();
  }
  for (int fd : wake_)
    if (fd >= 0) close(fd);
  if (d_) XCloseDisplay(d_);
}

void XOwner::own(std::map<std::string, std::string> offers) {
  if (!thread_.joinable()) throw std::runtime_error("no display for the other X client");
  std::unique_lock g(lock_);
  pending_ = std::move(offers);
  char b = 1;
  (void)!write(wake_[1], &b, 1);
  cv_.wait(g, [&] { return !pending_; });
}

void XOwner::run() {
  const Atom clipboard = XInternAtom(d_, "CLIPBOARD", False);
  const Atom targets = XInternAtom(d_, "TARGETS", False);
  for (;;) {
    {
      std::lock_guard g(lock_);
      if (stop_) return;
      if (pending_) {
        offers_.clear();
        for (auto& [name, bytes] : *pending_) offers_[XInternAtom(d_, name.c_str(), False)] = bytes;
        XSetSelectionOwner(d_, clipboard, win_, CurrentTime);
        XSync(d_, False);
        pending_.reset();
        cv_.notify_all();
      }
    }
    while (XPending(d_)) {
      XEvent ev;
      XNextEvent(d_, &ev);
      if (ev.type != SelectionRequest) continue;
      const XSelectionRequestEvent& req = ev.xselectionrequest;
      XEvent reply{};
      reply.xselection.type = SelectionNotify;
      reply.xselection.requestor = req.requestor;
      reply.xselection.selection = req.selection;
      reply.xselection.target = req.target;
      reply.xselection.time = req.time;
      reply.xselection.property = None;
      if (req.target == targets) {
        std::vector<Atom> list{targets};
        for (auto& [a, _] : offers_) list.push_back(a);
        XChangeProperty(d_, req.requestor, req.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
        reply.xselection.property = req.property;
      } else if (auto it = offers_.find(req.target); it != offers_.end()) {
        XChangeProperty(d_, req.requestor, req.property, req.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(it->second.data()), static_cast<int>(it->second.size()));
        reply.xselection.property = req.property;
      }
      XSendEvent(d_, req.requestor, False, NoEventMask, &reply);
    }
    // XPending has flushed the answers; XFlush here could read a request
    // into Xlib's queue and leave poll waiting.
    pollfd p[2] = {{ConnectionNumber(d_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    poll(p, 2, -1);
    char buf[16];
    while (read(wake_[0], buf, sizeof buf) > 0) {
    }
  }
}

}  // namespace corvane::test

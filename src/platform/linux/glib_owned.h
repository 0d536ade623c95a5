#pragma once
// Owners of what GLib, GObject, GTK and WebKit hand over: a reference or an
// allocation, released once however the scope that holds it ends. The
// window layer uses them too.
#include <glib-object.h>

#include <memory>
#include <utility>

namespace corvane::glib {

// One reference of a GObject; a copy takes a reference of its own.
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* p) : p_(p) {}  // adopts a reference
  Ref(const Ref& o) : p_(o.p_) {
    if (p_) g_object_ref(p_);
  }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() {
    if (p_) g_object_unref(p_);
  }
  // A reference of its own to an object someone else holds.
  static Ref ref(T* p) {
    if (p) g_object_ref(p);
    return Ref(p);
  }
  T* get() const { return p_; }
  // Hands the reference over to a call that takes it.
  T* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// What `release` (g_free, g_variant_unref, gdk_event_free...) frees.
template <auto release>
struct Releaser {
  template <class T>
  void operator()(T* p) const {
    release(p);
  }
};
template <class T, auto release>
using Owned = std::unique_ptr<T, Releaser<release>>;

using String = Owned<char, g_free>;
using Strings = Owned<char*, g_strfreev>;
using Variant = Owned<GVariant, g_variant_unref>;
using Bytes = Owned<GBytes, g_bytes_unref>;

// A GError a call may set through out(); freed with its holder.
class Error {
 public:
  Error() = default;
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  ~Error() {
    if (e_) g_error_free(e_);
  }
  GError** out() {
    if (e_) g_clear_error(&e_);
    return &e_;
  }
  explicit operator bool() const { return e_ != nullptr; }
  const GError* get() const { return e_; }
  const char* message() const { return e_ ? e_->message : ""; }

 private:
  GError* e_ = nullptr;
};

}  // namespace corvane::glib

/*
 * Holds at most one GObject reference: a copy takes another reference, a move hands it over,
 * assignment by value swaps it in, and destruction drops it.
 */
#pragma once
// Owns one reference of a GObject.
#include <glib-object.h>

#include <utility>

namespace corvane::shell {

template <class T>
class GPtr {
 public:
  GPtr() = default;
  explicit GPtr(T* p) : p_(p) {}  // adopts a reference
  GPtr(const GPtr& o) : p_(o.p_) {
    if (p_) g_object_ref(p_);
  }
  GPtr(GPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GPtr& operator=(GPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~GPtr() {
    if (p_) g_object_unref(p_);
  }
  // Unlike the adopting constructor, this takes a new reference, for an object whose existing
  // reference the caller keeps.
  static GPtr ref(T* p) {
    if (p) g_object_ref(p);
    return GPtr(p);
  }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

}  // namespace corvane::shell

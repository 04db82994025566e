#pragma once

#include <glib-object.h>

#include <utility>

namespace tuvir::shell::gtk {

// Owns one reference to a GObject. Adopts the reference it is given (no extra ref is taken) and
// drops it on destruction; move-only, so every reference has exactly one owner.
template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  explicit GObjectPtr(T* adopted) : ptr_(adopted) {}
  GObjectPtr(GObjectPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& other) noexcept {
    if (this != &other) reset(std::exchange(other.ptr_, nullptr));
    return *this;
  }
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
  ~GObjectPtr() { reset(); }

  // A floating reference (a fresh widget) becomes ours; a normal one gains a reference.
  [[nodiscard]] static GObjectPtr sink(T* object) {
    return GObjectPtr(static_cast<T*>(g_object_ref_sink(object)));
  }

  void reset(T* adopted = nullptr) {
    if (T* old = std::exchange(ptr_, adopted)) g_object_unref(old);
  }

  [[nodiscard]] T* get() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  T* ptr_ = nullptr;
};

}  // namespace tuvir::shell::gtk

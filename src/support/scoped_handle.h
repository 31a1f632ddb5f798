// One move-only owner for every kind of C handle: it calls the handle's
// close function when it goes out of scope, on every path.
#pragma once

template <typename T, void (*CloseHandle)(T*)>
class ScopedHandle {
 public:
  explicit ScopedHandle(T* handle = nullptr) : handle_(handle) {}
  ~ScopedHandle() { Close(); }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.Release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }

  T* get() const { return handle_; }
  // Gives the handle up without closing it.
  T* Release() {
    T* handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  // Closes what is held, if anything, and takes `handle`.
  void Reset(T* handle = nullptr) {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = handle;
  }
  void Close() { Reset(); }

 private:
  T* handle_;
};

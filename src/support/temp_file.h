// The run's temporary files: owners that remove them, and the registry from
// which an interruption removes those still in use (EndByInterrupt,
// support/interrupt.h).
#pragma once

#include <cstddef>
#include <cstdint>

// A temporary file of the run that RemoveRegisteredTempFiles removes while
// it is registered. The path stays in the caller's buffer, which must
// outlive the registration; the record itself must not move while
// registered (it is neither copied nor moved). Registering and
// unregistering take constant time and never allocate.
class RegisteredTempFile {
 public:
  RegisteredTempFile() = default;
  ~RegisteredTempFile() { Unregister(); }
  RegisteredTempFile(const RegisteredTempFile&) = delete;
  RegisteredTempFile& operator=(const RegisteredTempFile&) = delete;

  // Registers `path`, unregistering whatever the record held before;
  // nullptr registers nothing.
  void Register(const char* path);
  // Forgets the file without removing it; nothing when not registered.
  void Unregister();
  bool registered() const { return path_ != nullptr; }

 private:
  friend void RemoveRegisteredTempFiles();
  const char* path_ = nullptr;
  RegisteredTempFile* previous_ = nullptr;
  RegisteredTempFile* next_ = nullptr;
};

// A clean-up that RemoveRegisteredTempFiles runs while it is registered: for
// an owner that keeps track of many temporary files itself (one per page in
// progress), `run(context)` removes them. The same rules as for
// RegisteredTempFile hold: the record must not move while registered, and
// registering and unregistering take constant time and never allocate.
class RegisteredCleanup {
 public:
  RegisteredCleanup() = default;
  ~RegisteredCleanup() { Unregister(); }
  RegisteredCleanup(const RegisteredCleanup&) = delete;
  RegisteredCleanup& operator=(const RegisteredCleanup&) = delete;

  // Registers `run` with `context`, unregistering what the record held.
  void Register(void (*run)(void* context), void* context);
  void Unregister();

 private:
  friend void RemoveRegisteredTempFiles();
  void (*run_)(void* context) = nullptr;
  void* context_ = nullptr;
  RegisteredCleanup* previous_ = nullptr;
  RegisteredCleanup* next_ = nullptr;
};

// Runs every registered clean-up, removes every registered temporary file
// and forgets them all. Part of EndByInterrupt.
void RemoveRegisteredTempFiles();

// Owns a temporary file whose path is in the caller's buffer: removes it
// when the owner goes out of scope or takes another file, unless its removal
// has been handed on with Release(). While owned, the file is registered so
// that an interrupted run removes it too; the owner must therefore stay
// where it is (it is neither copied nor moved).
class ScopedTempFile {
 public:
  ScopedTempFile() = default;
  explicit ScopedTempFile(const char* path) { Reset(path); }
  ~ScopedTempFile() { Reset(nullptr); }
  ScopedTempFile(const ScopedTempFile&) = delete;
  ScopedTempFile& operator=(const ScopedTempFile&) = delete;

  // Removes the file owned so far, if any, and takes `path` (nullptr for
  // none).
  void Reset(const char* path);
  // Keeps the file: it is neither removed here nor by an interruption.
  void Release() {
    path_ = nullptr;
    record_.Unregister();
  }
  bool owns() const { return path_ != nullptr; }

 private:
  const char* path_ = nullptr;
  RegisteredTempFile record_;
};

// Stopping a run on request (SIGINT, SIGTERM or SIGHUP on POSIX; a console
// control event on Windows) without leaving anything cut short behind.
//
// The handler only notes the request. Normal code asks InterruptRequested()
// at its safe points (between blocks of a download, between links of a page)
// and then returns that it was interrupted, up to the run, which calls
// EndByInterrupt(): that removes every temporary file still registered and
// ends the process so that its caller sees the interruption.
// A second request while one is pending or being handled ends the process at
// once, without the clean-up.
#pragma once

#include <cstddef>
#include <cstdint>

// Installs the handlers. Called once at the start of a run; until then a
// request ends the process in the platform's default way.
void InstallInterruptHandlers();

// True once a request has arrived.
bool InterruptRequested();

// Reports Message::kInterrupted, writes out every report still held,
// removes every registered temporary file and ends the process by the
// request that arrived: on POSIX the signal's default action is restored and
// the signal raised again. Called only when InterruptRequested() is true.
[[noreturn]] void EndByInterrupt();

// Ends the run when a request is pending; a safe point.
inline void EndIfInterrupted() {
  if (InterruptRequested()) EndByInterrupt();
}

// A temporary file of the run that EndByInterrupt removes while it is
// registered, or two files whose paths begin alike. The texts stay in the
// caller's buffers, which must outlive the registration; the record itself
// must not move while registered (it is neither copied nor moved).
// Registering and unregistering take constant time and never allocate.
class RegisteredTempFile {
 public:
  RegisteredTempFile() = default;
  ~RegisteredTempFile() { Unregister(); }
  RegisteredTempFile(const RegisteredTempFile&) = delete;
  RegisteredTempFile& operator=(const RegisteredTempFile&) = delete;

  // Registers `path`, unregistering whatever the record held before.
  void Register(const char* path) { RegisterJoined(path, 0, path, nullptr); }
  // Registers the files whose paths are the first `prefixLength` bytes of
  // `prefix` followed by `first` and by `second` (nullptr: no such file),
  // unregistering whatever the record held before. A path joined so must
  // fit in kPathSize bytes.
  void RegisterJoined(const char* prefix, size_t prefixLength, const char* first,
                      const char* second);
  // Forgets file 0 or 1 of the record without removing it.
  void Forget(int which);
  // Forgets the files without removing them; nothing when not registered.
  void Unregister();
  bool registered() const { return rests_[0] != nullptr || rests_[1] != nullptr; }
  bool registered(int which) const { return rests_[which] != nullptr; }

 private:
  friend void RemoveRegisteredTempFiles();
  void Link();
  void Unlink();
  const char* prefix_ = nullptr;
  const char* rests_[2] = {nullptr, nullptr};
  RegisteredTempFile* previous_ = nullptr;
  RegisteredTempFile* next_ = nullptr;
  uint32_t prefixLength_ = 0;
};

// A clean-up that EndByInterrupt runs while it is registered: for an owner
// that keeps track of many temporary files itself (one per page in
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

// Removes every registered temporary file, runs every registered clean-up
// and forgets them all. Part of EndByInterrupt; the platform file calls each
// layer provides.
void RemoveRegisteredTempFiles();

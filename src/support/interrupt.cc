// The registry of the run's temporary files; the same on every platform.
#include "support/interrupt.h"

#include <cstring>

#include "support/file_services.h"
#include "support/limits.h"

namespace {

// Most recently registered first.
RegisteredTempFile* g_first = nullptr;
// A list of its own, also newest first, which is emptied before the files are removed.
RegisteredCleanup* g_firstCleanup = nullptr;

}  // namespace

// The object itself is the list node, so it must stay at its address while linked. Linking the
// head a second time would make it its own successor.
void RegisteredTempFile::Link() {
  previous_ = nullptr;
  next_ = g_first;
  if (g_first != nullptr) g_first->previous_ = this;
  g_first = this;
}

// Call only on a linked object: an unlinked one has no neighbours either, would be taken for the
// sole entry, and would set g_first to null, losing the whole list.
void RegisteredTempFile::Unlink() {
  if (previous_ != nullptr) {
    previous_->next_ = next_;
  } else {
    g_first = next_;
  }
  if (next_ != nullptr) next_->previous_ = previous_;
  previous_ = next_ = nullptr;
}

// Registers up to two files that share a prefix; either rest may be null. The texts are kept by
// pointer, not copied, so they must outlive the registration.
void RegisteredTempFile::RegisterJoined(const char* prefix, size_t prefixLength, const char* first,
                                        const char* second) {
  Unregister();
  if (first == nullptr && second == nullptr) return;
  prefix_ = prefix;
  prefixLength_ = static_cast<uint32_t>(prefixLength);
  rests_[0] = first;
  rests_[1] = second;
  Link();
}

// Drops one of the two files, `which` being 0 or 1. The object stays linked while registered()
// still holds, so the other file keeps its entry.
void RegisteredTempFile::Forget(int which) {
  if (rests_[which] == nullptr) return;
  rests_[which] = nullptr;
  if (!registered()) Unlink();
}

void RegisteredTempFile::Unregister() {
  if (!registered()) return;
  Unlink();
  rests_[0] = rests_[1] = nullptr;
}

// A non-null run_ marks the object as linked, which is why a null function only ends an earlier
// registration.
void RegisteredCleanup::Register(void (*run)(void* context), void* context) {
  Unregister();
  if (run == nullptr) return;
  run_ = run;
  context_ = context;
  previous_ = nullptr;
  next_ = g_firstCleanup;
  if (g_firstCleanup != nullptr) g_firstCleanup->previous_ = this;
  g_firstCleanup = this;
}

void RegisteredCleanup::Unregister() {
  if (run_ == nullptr) return;
  if (previous_ != nullptr) {
    previous_->next_ = next_;
  } else {
    g_firstCleanup = next_;
  }
  if (next_ != nullptr) next_->previous_ = previous_;
  previous_ = next_ = nullptr;
  run_ = nullptr;
  context_ = nullptr;
}

void RemoveRegisteredTempFiles() {
  // The head is read afresh on each pass, so a cleanup may unregister others while it runs.
  while (g_firstCleanup != nullptr) {
    RegisteredCleanup* cleanup = g_firstCleanup;
    void (*run)(void*) = cleanup->run_;
    void* context = cleanup->context_;
    // Unregistering clears both fields, hence the copies above. It comes before the call so that
    // the entry is already off the list when its function runs.
    cleanup->Unregister();
    run(context);
  }
  while (g_first != nullptr) {
    RegisteredTempFile* file = g_first;
    for (const char* rest : file->rests_) {
      if (rest == nullptr) continue;
      char path[kPathSize];
      size_t restLength = std::strlen(rest);
      // Equality is too long as well, since the NUL needs a byte: a prefix of 10 and a rest of 5
      // take 16.
      if (file->prefixLength_ + restLength >= sizeof path) continue;
      std::memcpy(path, file->prefix_, file->prefixLength_);
      std::memcpy(path + file->prefixLength_, rest, restLength + 1);
      // The result is ignored, so a file that is already gone does not hold up the rest.
      RemoveFile(path);
    }
    file->Unregister();
  }
}

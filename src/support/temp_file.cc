// The registry of the run's temporary files; the same on every platform.
// Files are removed through the C library, so that this module stands below
// the file services that hand it their temporary files.
#include "support/temp_file.h"

#include <cstdio>

namespace {

// Most recently registered first.
RegisteredTempFile* g_first = nullptr;
RegisteredCleanup* g_firstCleanup = nullptr;

}  // namespace

void RegisteredTempFile::Register(const char* path) {
  Unregister();
  if (path == nullptr) return;
  path_ = path;
  previous_ = nullptr;
  next_ = g_first;
  if (g_first != nullptr) g_first->previous_ = this;
  g_first = this;
}

void RegisteredTempFile::Unregister() {
  if (path_ == nullptr) return;
  if (previous_ != nullptr) {
    previous_->next_ = next_;
  } else {
    g_first = next_;
  }
  if (next_ != nullptr) next_->previous_ = previous_;
  previous_ = next_ = nullptr;
  path_ = nullptr;
}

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
  while (g_firstCleanup != nullptr) {
    RegisteredCleanup* cleanup = g_firstCleanup;
    void (*run)(void*) = cleanup->run_;
    void* context = cleanup->context_;
    cleanup->Unregister();
    run(context);
  }
  while (g_first != nullptr) {
    RegisteredTempFile* file = g_first;
    std::remove(file->path_);
    file->Unregister();
  }
}

void ScopedTempFile::Reset(const char* path) {
  if (path_ != nullptr) std::remove(path_);
  path_ = path;
  record_.Register(path);
}

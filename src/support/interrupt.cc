// The registry of the run's temporary files; the same on every platform.
#include "support/interrupt.h"

#include "support/file_services.h"

namespace {

// Most recently registered first.
RegisteredTempFile* g_first = nullptr;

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
  path_ = nullptr;
  previous_ = next_ = nullptr;
}

void RemoveRegisteredTempFiles() {
  while (g_first != nullptr) {
    RegisteredTempFile* file = g_first;
    RemoveFile(file->path_);
    file->Unregister();
  }
}

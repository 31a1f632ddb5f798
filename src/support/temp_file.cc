// The registry of the run's temporary files; the same on every platform.
// Files are removed through the C library, so that this module stands below
// the file services that hand it their temporary files.
#include "support/temp_file.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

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

namespace {

// The files handed to RemoveTempFileSoon, removed in turn by a thread that
// starts with the first of them. The file being removed stays named in
// `current` until it is gone, so that an interruption removes it as well:
// whichever removal comes second finds nothing.
class LaterRemovals {
 public:
  ~LaterRemovals() {
    {
      std::unique_lock<std::mutex> hold(lock_);
      stopping_ = true;
    }
    queued_.notify_one();
    // The thread removes what is queued before it returns.
    if (thread_.joinable()) thread_.join();
  }

  bool Queue(const char* path) {
    {
      std::unique_lock<std::mutex> hold(lock_);
      if (stopping_) return false;
      if (!registered_) {
        // Registered by the thread that queues, the crawl's, which is the
        // one that runs an interruption's clean-ups.
        cleanup_.Register(&RemoveAll, this);
        registered_ = true;
      }
      if (!thread_.joinable()) thread_ = std::thread(&LaterRemovals::Work, this);
      queue_.emplace_back(path);
    }
    queued_.notify_one();
    return true;
  }

  void Finish() {
    std::unique_lock<std::mutex> hold(lock_);
    done_.wait(hold, [this] { return queue_.empty() && !removing_; });
  }

 private:
  void Work() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      queued_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      current_.swap(queue_.front());
      queue_.pop_front();
      removing_ = true;
      hold.unlock();
      std::remove(current_.c_str());
      hold.lock();
      removing_ = false;
      current_.clear();
      if (queue_.empty()) done_.notify_all();
    }
  }

  static void RemoveAll(void* context) {
    LaterRemovals* self = static_cast<LaterRemovals*>(context);
    std::unique_lock<std::mutex> hold(self->lock_);
    if (!self->current_.empty()) std::remove(self->current_.c_str());
    for (const std::string& path : self->queue_) std::remove(path.c_str());
    self->queue_.clear();
    // RemoveRegisteredTempFiles unregistered it before it ran.
    self->registered_ = false;
    self->done_.notify_all();
  }

  std::mutex lock_;
  std::condition_variable queued_;
  std::condition_variable done_;
  std::deque<std::string> queue_;
  std::string current_;
  bool removing_ = false;
  bool stopping_ = false;
  bool registered_ = false;
  std::thread thread_;
  RegisteredCleanup cleanup_;
};

LaterRemovals g_laterRemovals;

}  // namespace

void RemoveTempFileSoon(const char* path) {
  if (!g_laterRemovals.Queue(path)) std::remove(path);
}

void FinishTempFileRemovals() { g_laterRemovals.Finish(); }

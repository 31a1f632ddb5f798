#include "support/interrupt.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/file_services.h"
#include "testing/test_support.h"

namespace {

using testing_support::PathExists;
using testing_support::ScopedTempDir;
using testing_support::WriteFile;

// What a child process did: its wait status and what it printed.
struct ChildResult {
  int status = -1;
  std::string output;
};

// Runs `body` in a child process with its standard output captured; the
// child ends with status 0 when `body` returns. The handlers and the
// request flag exist only in the child, so this process is never
// interrupted by these tests.
ChildResult RunInChild(const std::function<void()>& body) {
  ChildResult result;
  int fds[2];
  if (pipe(fds) != 0) return result;
  std::fflush(stdout);
  pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    return result;
  }
  if (child == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    body();
    std::fflush(stdout);
    _exit(0);
  }
  close(fds[1]);
  char buffer[256];
  ssize_t got;
  while ((got = read(fds[0], buffer, sizeof buffer)) > 0) {
    result.output.append(buffer, static_cast<size_t>(got));
  }
  close(fds[0]);
  waitpid(child, &result.status, 0);
  return result;
}

bool KilledBy(int status, int signal) { return WIFSIGNALED(status) && WTERMSIG(status) == signal; }

class InterruptTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  std::string Path(const std::string& name) const { return dir_.Child(name); }

  ScopedTempDir dir_;
};

TEST_F(InterruptTest, EachSignalRemovesRegisteredFilesAndEndsByThatSignal) {
  static const struct {
    const char* name;
    int signal;
  } kCases[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
  for (const auto& c : kCases) {
    const std::string kept = Path(std::string("kept-") + c.name);
    const std::string first = Path(std::string("first-") + c.name);
    const std::string second = Path(std::string("second-") + c.name);
    const std::string forgotten = Path(std::string("forgotten-") + c.name);
    for (const std::string* path : {&kept, &first, &second, &forgotten}) {
      ASSERT_TRUE(WriteFile(*path, "x")) << *path;
    }
    ChildResult child = RunInChild([&] {
      InstallInterruptHandlers();
      if (InterruptRequested()) _exit(10);
      RegisteredTempFile a, b, c2;
      a.Register(first.c_str());
      b.Register(forgotten.c_str());
      c2.Register(second.c_str());
      b.Unregister();
      raise(c.signal);
      // The handler only notes the request; the process goes on.
      if (!InterruptRequested()) _exit(11);
      std::printf("still running\n");
      EndByInterrupt();
    });
    EXPECT_TRUE(KilledBy(child.status, c.signal)) << c.name << " status " << child.status;
    EXPECT_EQ(child.output, "still running\nInterrupted\n") << c.name;
    EXPECT_FALSE(PathExists(first)) << c.name;
    EXPECT_FALSE(PathExists(second)) << c.name;
    EXPECT_TRUE(PathExists(forgotten)) << c.name;
    EXPECT_TRUE(PathExists(kept)) << c.name;
  }
}

TEST_F(InterruptTest, SecondSignalEndsAtOnceWithoutCleanUp) {
  const std::string temp = Path("temp");
  ASSERT_TRUE(WriteFile(temp, "x"));
  ChildResult child = RunInChild([&] {
    InstallInterruptHandlers();
    RegisteredTempFile file;
    file.Register(temp.c_str());
    raise(SIGINT);
    raise(SIGTERM);
    std::printf("survived the second signal\n");
    _exit(12);
  });
  EXPECT_TRUE(KilledBy(child.status, SIGTERM)) << child.status;
  EXPECT_EQ(child.output, "");
  EXPECT_TRUE(PathExists(temp));
}

TEST_F(InterruptTest, SignalIgnoredAtStartStaysIgnored) {
  ChildResult child = RunInChild([] {
    signal(SIGHUP, SIG_IGN);
    InstallInterruptHandlers();
    raise(SIGHUP);
    if (InterruptRequested()) _exit(13);
    raise(SIGTERM);
    if (!InterruptRequested()) _exit(14);
    std::printf("noted\n");
  });
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;
  EXPECT_EQ(child.output, "noted\n");
}

TEST_F(InterruptTest, WithoutHandlersASignalEndsTheProcessAsUsual) {
  ChildResult child = RunInChild([] {
    raise(SIGTERM);
    _exit(15);
  });
  EXPECT_TRUE(KilledBy(child.status, SIGTERM)) << child.status;
}

TEST_F(InterruptTest, RegistryRemovesExactlyTheFilesStillRegistered) {
  constexpr int kCount = 12;
  std::string paths[kCount];
  for (int n = 0; n < kCount; ++n) {
    // Appended, not added to a literal: GCC 12 at -O3 warns falsely there.
    paths[n] = Path(std::string("f").append(std::to_string(n)));
    ASSERT_TRUE(WriteFile(paths[n], "x"));
  }
  std::string moved = Path("moved");
  ASSERT_TRUE(WriteFile(moved, "x"));
  {
    std::unique_ptr<RegisteredTempFile> records[kCount];
    for (int n = 0; n < kCount; ++n) {
      records[n] = std::make_unique<RegisteredTempFile>();
      records[n]->Register(paths[n].c_str());
    }
    // Unregistered from the front, the back and the middle of the list.
    for (int n : {0, 11, 5, 6, 3}) records[n]->Unregister();
    // Destroyed while registered.
    records[8].reset();
    // Registered again under another path: the first one is forgotten.
    records[9]->Register(moved.c_str());
    EXPECT_FALSE(records[0]->registered());
    EXPECT_TRUE(records[1]->registered());

    RemoveRegisteredTempFiles();
    for (int n = 0; n < kCount; ++n) {
      bool removed = n == 1 || n == 2 || n == 4 || n == 7 || n == 10;
      EXPECT_EQ(PathExists(paths[n]), !removed) << n;
      if (records[n] != nullptr) {
        EXPECT_FALSE(records[n]->registered()) << n;
      }
    }
    EXPECT_FALSE(PathExists(moved));

    // Nothing stays registered after the removal.
    ASSERT_TRUE(WriteFile(paths[1], "again"));
    RemoveRegisteredTempFiles();
    EXPECT_TRUE(PathExists(paths[1]));
  }
}

// A clean-up removes what its owner keeps track of; each registered one runs
// once, and one unregistered or gone does not run.
TEST_F(InterruptTest, RegisteredCleanUpsRunOnceEach) {
  struct Owner {
    std::vector<std::string> files;
    int runs = 0;
    static void Remove(void* context) {
      Owner* owner = static_cast<Owner*>(context);
      ++owner->runs;
      for (const std::string& file : owner->files) RemoveFile(file.c_str());
    }
  };
  Owner kept, dropped, gone;
  kept.files = {Path("k1"), Path("k2")};
  dropped.files = {Path("d1")};
  gone.files = {Path("g1")};
  for (Owner* owner : {&kept, &dropped, &gone}) {
    for (const std::string& file : owner->files) ASSERT_TRUE(WriteFile(file, "x"));
  }
  RegisteredCleanup keptRecord;
  RegisteredCleanup droppedRecord;
  keptRecord.Register(&Owner::Remove, &kept);
  droppedRecord.Register(&Owner::Remove, &dropped);
  {
    RegisteredCleanup goneRecord;
    goneRecord.Register(&Owner::Remove, &gone);
  }
  droppedRecord.Unregister();
  RemoveRegisteredTempFiles();
  RemoveRegisteredTempFiles();
  EXPECT_EQ(kept.runs, 1);
  EXPECT_EQ(dropped.runs, 0);
  EXPECT_EQ(gone.runs, 0);
  EXPECT_FALSE(PathExists(kept.files[0]));
  EXPECT_FALSE(PathExists(kept.files[1]));
  EXPECT_TRUE(PathExists(dropped.files[0]));
  EXPECT_TRUE(PathExists(gone.files[0]));
}

}  // namespace

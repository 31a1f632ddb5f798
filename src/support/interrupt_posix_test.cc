/*
 * Runs each scenario in a forked child, since a fatal signal would otherwise take the test runner
 * with it, and judges it from the parent by wait status, captured output and the files left
 * behind. A body signals itself with raise, which returns only after the handler has run, so no
 * test needs a timed wait. The codes 10 to 15 given to _exit mark the step at which a child went
 * wrong.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "support/interrupt.h"
#include "support/temp_file.h"
#include "testing/test_support.h"

namespace {

using testing_support::PathExists;
using testing_support::ScopedTempDir;
using testing_support::WriteFile;

// What a child process did: its wait status and what it printed.
struct ChildResult {
  // On Linux -1 decodes as neither an exit nor a death by signal, so a failed pipe or fork fails
  // the check on the status.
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
  // Text still buffered here would be copied into the child by fork and come out a second time
  // through the pipe.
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
  // read reports the end only once no write end is open; with this one left open the loop below
  // would never finish.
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
      // Standard output is a pipe here, so this line stays in the buffer, and death by a signal
      // discards buffers: it arrives only if EndByInterrupt flushes before it raises.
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
    // The handler finds SIGINT noted, restores the default action of SIGTERM and raises it again.
    // The handler's mask holds that signal back until it returns, so the child dies here, by the
    // second signal and not the first.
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
    // Has to come before the installation, which looks up the current action of each signal and
    // passes over an ignored one.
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

}  // namespace

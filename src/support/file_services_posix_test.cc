#include "support/file_services.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/test_support.h"

namespace {

class PosixFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    ASSERT_FALSE(dir_.empty());
  }

  std::string Path(const char* name) const { return dir_ + "/" + name; }

  // A failed ASSERT returns only from this helper, so the calling test is marked as failed but
  // runs on.
  void WriteFile(const std::string& path, const std::string& contents) {
    ASSERT_TRUE(testing_support::WriteFile(path, contents)) << path;
  }

  static std::string ReadFile(const std::string& path) {
    return testing_support::ReadFile(path, "<missing>");
  }

  // The names in the directory without "." and "..". A directory that cannot be opened gives an
  // empty set, just as an empty one does.
  std::set<std::string> Entries() const {
    std::set<std::string> names;
    DIR* d = opendir(dir_.c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
        names.insert(e->d_name);
      }
    }
    closedir(d);
    return names;
  }

  static mode_t CurrentUmask() {
    mode_t mask = umask(0);
    umask(mask);
    return mask;
  }

  // Follows links, so a caller that cares whether the entry itself is a link has to ask IsLink as
  // well. The mask keeps the permission, set-id and sticky bits; the value returned on failure has
  // bits outside it and so equals no real result.
  static mode_t ModeOf(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return static_cast<mode_t>(-1);
    return info.st_mode & 07777;
  }

  testing_support::ScopedTempDir temp_{"vandrel-fs-"};
  std::string dir_;
};

// A temporary file is its owner's alone, and one that cannot be made leaves
// nothing open.
TEST_F(PosixFileTest, TempFileIsTheOwnersAloneAndFailureLeavesNothingOpen) {
  char path[261];
  // Counted before the first file is opened: the count at the end matches only if Close released
  // that file and the failed call left no descriptor behind.
  int fdsBefore = testing_support::CountOpenFds();
  ScopedFile file(CreateTempFile(dir_.c_str(), "vdl", path, sizeof path));
  ASSERT_TRUE(file.is_open());
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_TRUE(file.Close());
  std::string missing = Path("missing");
  EXPECT_EQ(CreateTempFile(missing.c_str(), "vdl", path, sizeof path), kNoFile);
  EXPECT_EQ(testing_support::CountOpenFds(), fdsBefore);
}

TEST_F(PosixFileTest, TempFilePathMustFitTheBuffer) {
  // The full path is the directory, "/", "vdl" and six more characters. With
  // a 261-byte buffer a directory of 250 characters fits exactly and one of
  // 251 does not; the failing call leaves no file behind.
  static const struct {
    size_t directoryLength;
    bool fits;
  } kCases[] = {{250, true}, {251, false}, {255, false}};
  for (const auto& c : kCases) {
    // Keeps the subtraction below from wrapping round and leaves at least one "d". With a dir_ of
    // 22 characters, 250 - 22 - 1 gives 227 of them, and 22 + 1 + 227 is 250 again.
    ASSERT_LT(dir_.size() + 1, c.directoryLength);
    std::string directory = dir_ + "/" + std::string(c.directoryLength - dir_.size() - 1, 'd');
    ASSERT_TRUE(testing_support::MakeDir(directory)) << directory;
    char path[261];
    EXPECT_EQ(MakeTempFile(directory.c_str(), "vdl", path, sizeof path), c.fits)
        << c.directoryLength;
    DIR* d = opendir(directory.c_str());
    ASSERT_NE(d, nullptr);
    // Counts the names that do not start with a dot, which leaves out "." and "..": one file when
    // the path fits, none when the call fails.
    int count = 0;
    while (dirent* e = readdir(d)) count += e->d_name[0] != '.';
    closedir(d);
    EXPECT_EQ(count, c.fits ? 1 : 0) << c.directoryLength;
    if (c.fits) {
      EXPECT_EQ(std::strlen(path), 260u) << path;
    }
  }
  // The path needs 10 characters beyond dir_ plus the terminator, so this is too small once dir_
  // has 20 characters: 20 + 10 fills all 30 bytes.
  char small[30];
  EXPECT_FALSE(MakeTempFile(dir_.c_str(), "vdl", small, sizeof small));
  for (const std::string& name : Entries()) EXPECT_NE(name.compare(0, 3, "vdl"), 0) << name;
}

// Restores the umask when the test ends, however it ends.
class ScopedUmask {
 public:
  // umask returns the mask it replaces, so this one call both sets the new mask and saves the old.
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }

 private:
  mode_t old_;
};

TEST_F(PosixFileTest, MakeAbsolutePathResolvesRelativeAndTrailingSlash) {
  ASSERT_TRUE(testing_support::MakeDir(Path("sub")));
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // From here to the chdir back, results are only stored and nothing is asserted: an ASSERT that
  // returned early would leave later tests in this directory. The outputs are copied to strings
  // because `out` is used again.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  // The expected path is built from the resolved directory, since the temporary directory may
  // itself be reached through a link and MakeAbsolutePath resolves links.
  char resolvedDir[4096];
  bool ok = realpath(dir_.c_str(), resolvedDir) != nullptr;
  char out[4096];
  bool relative = MakeAbsolutePath("sub", out, sizeof out);
  std::string relativeOut = out;
  bool dotted = MakeAbsolutePath("./sub/../sub/", out, sizeof out);
  std::string dottedOut = out;
  bool missing = MakeAbsolutePath("nothing", out, sizeof out);
  ASSERT_EQ(chdir(cwd), 0);

  ASSERT_TRUE(ok);
  std::string expected = std::string(resolvedDir) + "/sub";
  EXPECT_TRUE(relative);
  EXPECT_EQ(relativeOut, expected);
  EXPECT_TRUE(dotted);
  EXPECT_EQ(dottedOut, expected);
  EXPECT_FALSE(missing);

  ASSERT_TRUE(MakeAbsolutePath("/", out, sizeof out));
  EXPECT_STREQ(out, "/");
  // The result must fit in the caller's buffer.
  char tiny[4];
  EXPECT_FALSE(MakeAbsolutePath(dir_.c_str(), tiny, sizeof tiny));
}

// The operations below a base directory, with a directory outside it that
// links inside point at; nothing there may change.
class BelowBaseTest : public PosixFileTest {
 protected:
  // The base class must run first, as it fills dir_. The listing is taken last, once the victim
  // file and "dir" exist, so it holds both.
  void SetUp() override {
    PosixFileTest::SetUp();
    outside_ = outsideDir_.path();
    ASSERT_FALSE(outside_.empty());
    WriteFile(outside_ + "/victim.txt", "victim");
    ASSERT_EQ(mkdir((outside_ + "/dir").c_str(), 0777), 0);
    before_ = OutsideTree();
  }

  void Link(const std::string& target, const char* name) {
    ASSERT_EQ(symlink(target.c_str(), Path(name).c_str()), 0) << name;
  }

  // Every entry outside with its kind and contents.
  std::string OutsideTree() const {
    std::string tree;
    // Names that do not exist are skipped, so the listing after SetUp is "victim.txt=victim" and
    // "dir/"; another name of this list turning up later makes the strings differ. lstat keeps a
    // link from being reported as the directory it points at.
    for (const char* name : {"victim.txt", "dir", "created", "dir/x", "dir/sub", "dir/sub/y"}) {
      std::string path = outside_ + "/" + name;
      struct stat info;
      if (lstat(path.c_str(), &info) != 0) continue;
      tree += std::string(name) + (S_ISDIR(info.st_mode) ? "/" : "=" + ReadFile(path)) + "\n";
    }
    return tree;
  }

  static bool IsLink(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
  }

  void ReplacesFilesAndLinksThemselves(bool given);

  // ReplaceFileBelow, or with `given` MoveFileBelow after the file at `from`
  // (when it opens) was given its permissions through a handle.
  static bool Move(bool given, const char* base, const char* from, const char* to) {
    if (!given) return ReplaceFileBelow(base, from, to);
    // `base` must not be empty, as its last character is read. The base "/" gets no second slash.
    std::string full = std::string(base) + (base[std::strlen(base) - 1] == '/' ? "" : "/") + from;
    // The flags refuse a link and keep the open from waiting on a FIFO without a reader. Failing
    // to open is no error here: the refusal cases pass a missing file, a link and a directory, and
    // MoveFileBelow must then turn them down itself.
    int fd = open(full.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      EXPECT_TRUE(GiveOrdinaryPermissions(static_cast<FileHandle>(fd))) << full;
      close(fd);
    }
    BaseDirectory directory(base);
    return MoveFileBelow(directory, from, to);
  }

  // Runs while both temporary directories still exist, since the fixture's members are destroyed
  // only afterwards.
  void TearDown() override { EXPECT_EQ(OutsideTree(), before_); }

  testing_support::ScopedTempDir outsideDir_{"vandrel-outside-"};
  std::string outside_;
  std::string before_;
};

// What only POSIX has below the base: FIFOs, links to files and dangling
// links (file_services_below_test.cc has the rest).
TEST_F(BelowBaseTest, QueryEntryBelowSeesLinksToFilesAndFifos) {
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  Link(outside_ + "/victim.txt", "to-file");
  Link(outside_ + "/missing", "dangling");
  // The last segment is looked at without following it, so "dangling" is a link and not kNothing,
  // though its target is missing. A link on the way, as in "to-file/x", blocks the walk.
  static const struct {
    const char* relative;
    EntryKind kind;
  } kCases[] = {
      {"fifo", EntryKind::kOther},
      {"to-file", EntryKind::kLink},
      {"dangling", EntryKind::kLink},
      {"to-file/x", EntryKind::kNoWay},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(QueryEntryBelow(dir_.c_str(), c.relative), c.kind) << c.relative;
  }
}

TEST_F(BelowBaseTest, MakeDirectoryTreeBelowRefusesEveryLink) {
  Link(outside_ + "/dir", "to-dir");
  Link(outside_ + "/created", "dangling");
  Link(outside_ + "/victim.txt", "to-file");
  ASSERT_TRUE(testing_support::MakeDir(Path("real")));
  ASSERT_EQ(symlink((outside_ + "/dir").c_str(), Path("real/deeper").c_str()), 0);
  // The dangling link matters because a missing segment is normally made: opening it without
  // following fails for another reason than absence, so no directory is made, and as the last
  // segment it is seen as a link. TearDown checks that "created" and "dir/sub" did not appear
  // outside.
  for (const char* relative : {"to-dir", "to-dir/x", "to-dir/sub/y", "dangling", "dangling/x",
                               "to-file", "real/deeper", "real/deeper/x"}) {
    EXPECT_FALSE(MakeDirectoryTreeBelow(dir_.c_str(), relative)) << relative;
  }
  EXPECT_TRUE(IsLink(Path("to-dir")));
  EXPECT_TRUE(IsLink(Path("dangling")));
  EXPECT_TRUE(IsLink(Path("real/deeper")));
}

TEST_F(BelowBaseTest, ReplaceFileBelowReplacesFilesAndLinksThemselves) {
  for (bool given : {false, true}) {
    SCOPED_TRACE(given ? "MoveFileBelow" : "ReplaceFileBelow");
    ReplacesFilesAndLinksThemselves(given);
  }
}

// Puts a different thing at the destination in each case, moves a fresh temporary file there and
// checks that the entry itself was replaced, even a link to a directory, which rename treats as a
// plain name. A failed ASSERT ends only this pass; the caller's loop still runs the other.
void BelowBaseTest::ReplacesFilesAndLinksThemselves(bool given) {
  // 0666 less 022 is the 0644 expected below. OrdinaryFileMode reads the umask once per process,
  // so the mask that counts is the one in force at its first use.
  ScopedUmask mask(022);
  static const struct {
    const char* name;
    const char* linkTo;  // relative to the outside directory; nullptr: a plain file, "" nothing
  } kCases[] = {
      {"new.html", ""},
      {"old.html", nullptr},
      {"to-victim.html", "victim.txt"},
      {"dangling.html", "created"},
      {"to-dir.html", "dir"},
  };
  testing_support::MakeDir(Path("sub"));
  for (const auto& c : kCases) {
    std::string to = std::string("sub/") + c.name;
    // On the second pass the page moved by the first still stands here, and symlink would fail on
    // an existing name. unlink removes a link, not its target.
    unlink(Path(to.c_str()).c_str());
    if (c.linkTo == nullptr) {
      // Being longer than the new page, the old text would leave a tail if the file were
      // overwritten without being cut.
      WriteFile(Path(to.c_str()), "old contents, longer than the new");
    } else if (c.linkTo[0] != '\0') {
      ASSERT_EQ(symlink((outside_ + "/" + c.linkTo).c_str(), Path(to.c_str()).c_str()), 0);
    }
    char temp[261];
    ASSERT_TRUE(MakeTempFile(dir_.c_str(), "vdl", temp, sizeof temp));
    WriteFile(temp, std::string("page ") + c.name);
    // Skips dir_ and the slash after it, as the move takes names relative to the base. It points
    // into `temp`, which must stay unchanged until the call.
    const char* fromRelative = temp + dir_.size() + 1;
    EXPECT_TRUE(Move(given, dir_.c_str(), fromRelative, to.c_str())) << c.name;
    EXPECT_FALSE(IsLink(Path(to.c_str()))) << c.name;
    EXPECT_EQ(ReadFile(Path(to.c_str())), std::string("page ") + c.name);
    EXPECT_EQ(ModeOf(Path(to.c_str())), static_cast<mode_t>(0644)) << c.name;
    EXPECT_FALSE(testing_support::PathExists(temp)) << c.name;
  }
}

TEST_F(BelowBaseTest, ReplaceFileBelowRefusesWhatARenameMustNotReplace) {
  ASSERT_TRUE(testing_support::MakeDir(Path("sub")));
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  ASSERT_TRUE(testing_support::MakeDir(Path("directory")));
  Link(outside_ + "/dir", "to-dir");
  Link(outside_ + "/victim.txt", "from-link");
  ASSERT_EQ(mknod(Path("socket").c_str(), S_IFSOCK | 0600, 0), 0);
  WriteFile(Path("from"), "new");
  // Taken after the setup, so the comparison at the end shows whether a refusal that returns early
  // left a directory or file descriptor open.
  int fdsBefore = testing_support::CountOpenFds();
  // rename itself would silently replace a FIFO or a socket, so those two rest on the check of
  // what stands at the destination. The others fail in the walk, for want of a last segment, or
  // because the source is no regular file. Since a refusal leaves "from" in place, one source
  // serves all the cases and both passes.
  static const struct {
    const char* from;
    const char* to;
  } kCases[] = {
      {"from", "fifo"},      {"from", "directory"},  {"from", "socket"}, {"from", "to-dir/x.html"},
      {"from", "missing/x"}, {"from", "sub/../x"},   {"from", ""},       {"from-link", "sub/x"},
      {"missing", "sub/x"},  {"directory", "sub/x"},
  };
  for (bool given : {false, true}) {
    for (const auto& c : kCases) {
      EXPECT_FALSE(Move(given, dir_.c_str(), c.from, c.to))
          << (given ? "MoveFileBelow " : "ReplaceFileBelow ") << c.from << " -> " << c.to;
    }
  }
  EXPECT_EQ(ReadFile(Path("from")), "new");
  struct stat info;
  ASSERT_EQ(lstat(Path("fifo").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_TRUE(testing_support::IsDirectory(Path("directory")));
  EXPECT_TRUE(IsLink(Path("to-dir")));
  EXPECT_TRUE(IsLink(Path("from-link")));
  EXPECT_FALSE(testing_support::PathExists(Path("sub/x")));
  EXPECT_EQ(testing_support::CountOpenFds(), fdsBefore);
}

TEST_F(BelowBaseTest, OutputFilesAreNeverOpenedThroughALink) {
  Link(outside_ + "/victim.txt", "to-victim");
  Link(outside_ + "/created", "dangling");
  // Opening "dangling" without append is the case that could create a file outside, since only
  // that mode passes O_CREAT. Only the last component is guarded this way; links earlier in the
  // path are followed.
  for (const char* name : {"to-victim", "dangling"}) {
    for (bool append : {false, true}) {
      FileHandle file = OpenOutputFile(Path(name).c_str(), append);
      EXPECT_EQ(file, kNoFile) << name << " append " << append;
      if (file != kNoFile) CloseOutputFile(file);
    }
  }
  // A plain file opens, cut or appended to.
  FileHandle file = OpenOutputFile(Path("plain").c_str(), false);
  ASSERT_NE(file, kNoFile);
  EXPECT_TRUE(WriteFileBytes(file, "abc", 3));
  EXPECT_TRUE(CloseOutputFile(file));
  // Append mode does not create a file, so this relies on the one written just before.
  file = OpenOutputFile(Path("plain").c_str(), true);
  ASSERT_NE(file, kNoFile);
  EXPECT_TRUE(WriteFileBytes(file, "de", 2));
  EXPECT_TRUE(CloseOutputFile(file));
  EXPECT_EQ(ReadFile(Path("plain")), "abcde");
}

// A base keeps the directories it has walked to. One that is renamed and
// replaced by a link to the outside while it is kept is still the one that
// answers and takes files, so nothing goes through the link; a base opened
// afterwards sees the link and refuses the way.
TEST_F(BelowBaseTest, KeptDirectoriesNeverLeadThroughALinkPutInTheirPlace) {
  ScopedUmask mask(022);
  WriteFile(outside_ + "/dir/x", "outside");
  ASSERT_TRUE(testing_support::MakeDir(Path("sub")));
  ASSERT_TRUE(testing_support::MakeDir(Path("sub/deeper")));
  WriteFile(Path("sub/deeper/page.html"), "old page");
  before_ = OutsideTree();
  {
    BaseDirectory base(dir_.c_str());
    ASSERT_EQ(QueryEntryBelow(base, "sub/deeper/page.html"), EntryKind::kFile);
    ASSERT_EQ(std::rename(Path("sub").c_str(), Path("moved").c_str()), 0);
    Link(outside_ + "/dir", "sub");
    // The kept directories still answer for what stands in them.
    EXPECT_EQ(QueryEntryBelow(base, "sub/deeper/page.html"), EntryKind::kFile);
    EXPECT_EQ(QueryEntryBelow(base, "sub/x"), EntryKind::kNothing);
    // A refused segment is refused whatever is kept.
    EXPECT_EQ(QueryEntryBelow(base, "sub/deeper/../x"), EntryKind::kNoWay);
    char temp[261];
    ASSERT_TRUE(MakeTempFile(dir_.c_str(), "vdl", temp, sizeof temp));
    WriteFile(temp, "new page");
    EXPECT_TRUE(ReplaceFileBelow(base, temp + dir_.size() + 1, "sub/deeper/page.html"));
    ASSERT_TRUE(MakeTempFile(dir_.c_str(), "vdl", temp, sizeof temp));
    WriteFile(temp, "not for the outside");
    EXPECT_TRUE(ReplaceFileBelow(base, temp + dir_.size() + 1, "sub/x"));
    EXPECT_TRUE(MakeDirectoryTreeBelow(base, "sub/deeper/made"));
    int64_t seconds = 0;
    EXPECT_TRUE(QueryModificationTimeBelow(base, "sub/deeper/page.html", &seconds));
  }
  EXPECT_EQ(ReadFile(Path("moved/deeper/page.html")), "new page");
  EXPECT_EQ(ReadFile(Path("moved/x")), "not for the outside");
  EXPECT_TRUE(testing_support::IsDirectory(Path("moved/deeper/made")));
  // A new base walks again and finds the link.
  EXPECT_EQ(QueryEntryBelow(dir_.c_str(), "sub/deeper/page.html"), EntryKind::kNoWay);
  EXPECT_FALSE(MakeDirectoryTreeBelow(dir_.c_str(), "sub/deeper"));
}

// More directories than a base keeps: the least recently used are let go
// and walked to again, answers stay right, descriptors stay bounded (fewer
// kept where the process may open few) and all are closed with the base; a
// place that was missing is looked at again.
TEST_F(BelowBaseTest, KeptDirectoriesAreBoundedAndAMissingOneIsLookedAtAgain) {
  constexpr int kDirectories = 150;
  struct rlimit original;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
  ASSERT_TRUE(testing_support::MakeDir(Path("late")));
  for (int i = 0; i < kDirectories; ++i) {
    std::string relative = "d" + std::to_string(i) + "/e/f";
    ASSERT_TRUE(MakeDirectoryTreeBelow(dir_.c_str(), relative.c_str())) << relative;
    WriteFile(Path((relative + "/file").c_str()), "x");
  }
  static const struct {
    rlim_t limit;  // 0: as the process was started
    int kept;
  } kCases[] = {{0, 64}, {256, 16}, {64, 4}};
  for (const auto& c : kCases) {
    if (c.limit != 0 && original.rlim_cur != RLIM_INFINITY && original.rlim_cur < c.limit) continue;
    if (c.limit == 0 && original.rlim_cur != RLIM_INFINITY && original.rlim_cur / 16 < 64) continue;
    struct rlimit lowered = original;
    if (c.limit != 0) lowered.rlim_cur = c.limit;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    int fdsBefore = testing_support::CountOpenFds();
    {
      BaseDirectory base(dir_.c_str());
      rmdir(Path("late").c_str());
      EXPECT_EQ(QueryEntryBelow(base, "late/x"), EntryKind::kNoWay) << c.limit;
      ASSERT_TRUE(testing_support::MakeDir(Path("late")));
      EXPECT_EQ(QueryEntryBelow(base, "late/x"), EntryKind::kNothing) << c.limit;
      int most = 0;
      for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < kDirectories; ++i) {
          std::string relative = "d" + std::to_string(i) + "/e/f";
          EXPECT_TRUE(MakeDirectoryTreeBelow(base, relative.c_str())) << relative;
          EXPECT_EQ(QueryEntryBelow(base, (relative + "/file").c_str()), EntryKind::kFile)
              << relative;
          EXPECT_EQ(QueryEntryBelow(base, ("d" + std::to_string(i) + "/e").c_str()),
                    EntryKind::kDirectory);
          EXPECT_EQ(QueryEntryBelow(base, ("d" + std::to_string(i) + "/g").c_str()),
                    EntryKind::kNothing);
        }
        int open = testing_support::CountOpenFds();
        if (open > most) most = open;
      }
      // The base's own descriptor and the kept ones.
      EXPECT_EQ(most, fdsBefore + 1 + c.kept) << c.limit;
    }
    EXPECT_EQ(testing_support::CountOpenFds(), fdsBefore) << c.limit;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &original), 0);
  }
}

// Operations on one base from several threads at once, with the kept
// directories let go and taken up again all the while.
TEST_F(BelowBaseTest, KeptDirectoriesServeSeveralThreads) {
  constexpr int kDirectories = 100;
  for (int i = 0; i < kDirectories; ++i) {
    ASSERT_TRUE(testing_support::MakeDir(Path(("t" + std::to_string(i)).c_str())));
    WriteFile(Path(("t" + std::to_string(i) + "/f").c_str()), "x");
  }
  BaseDirectory base(dir_.c_str());
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&base, &wrong, t] {
      for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < kDirectories; ++i) {
          int n = (i * 7 + t * 13) % kDirectories;
          std::string file = "t" + std::to_string(n) + "/f";
          std::string missing = "t" + std::to_string(n) + "/g";
          if (QueryEntryBelow(base, file.c_str()) != EntryKind::kFile ||
              QueryEntryBelow(base, missing.c_str()) != EntryKind::kNothing) {
            ++wrong;
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(BelowBaseTest, ReplaceFileBelowCopiesAcrossFileSystems) {
  // A base above both places: the temporary directory and one on /dev/shm.
  char resolved[4096];
  struct stat here, shm;
  // The copy is reached only when rename reports two file systems, hence the comparison of st_dev.
  // The base will be "/", and links below a base are refused, so the path must be resolved and
  // neither "/dev" nor "/dev/shm" may be a link.
  if (realpath(dir_.c_str(), resolved) == nullptr || stat(resolved, &here) != 0 ||
      stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev || IsLink("/dev/shm") ||
      IsLink("/dev")) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  char shmTemplate[] = "/dev/shm/vandrel-fs-XXXXXX";
  ASSERT_NE(mkdtemp(shmTemplate), nullptr);
  std::string shmDir = shmTemplate;
  std::string contents;
  // 40000 bytes exceed the 16384-byte copy buffer, so the copy takes at least three reads (16384 +
  // 16384 + 7232). The pattern includes zero bytes.
  for (int i = 0; i < 40000; ++i) contents += static_cast<char>(i * 7);
  std::string from = std::string(resolved) + "/from";
  WriteFile(from, contents);
  ScopedUmask mask(022);
  for (bool given : {false, true}) {
    WriteFile(from, contents);
    WriteFile(shmDir + "/to", "previous");
    // Adding 1 drops the leading slash, which makes both absolute paths relative to the base "/".
    bool replaced = Move(given, "/", from.c_str() + 1, (shmDir + "/to").c_str() + 1);
    std::string copied = ReadFile(shmDir + "/to");
    mode_t mode = ModeOf(shmDir + "/to");
    DIR* d = opendir(shmDir.c_str());
    int entries = 0;
    while (d != nullptr && readdir(d) != nullptr) ++entries;
    if (d != nullptr) closedir(d);
    // Clears the place for the next pass and leaves the directory empty, without which the rmdir
    // at the end would fail.
    unlink((shmDir + "/to").c_str());
    EXPECT_TRUE(replaced) << given;
    EXPECT_EQ(copied, contents) << given;
    EXPECT_EQ(mode, static_cast<mode_t>(0644)) << given;
    EXPECT_EQ(entries, 3) << given;  // ".", ".." and the copy: no file beside it stays
  }
  rmdir(shmDir.c_str());
}

}  // namespace

// A kept directory that is removed during the run (its whole tree too) and
// made again is walked to anew: what is made and moved there lands in the
// directory that stands there now, not in the removed one.
TEST_F(BelowBaseTest, AKeptDirectoryRemovedAndMadeAgainIsWalkedToAnew) {
  BaseDirectory base(dir_.c_str());
  char temp[261];
  auto store = [&](const char* to, const char* body) {
    EXPECT_TRUE(MakeTempFile(dir_.c_str(), "vdl", temp, sizeof temp));
    WriteFile(temp, body);
    return MoveFileBelow(base, temp + dir_.size() + 1, to);
  };
  ASSERT_TRUE(MakeDirectoryTreeBelow(base, "sub/deeper"));
  ASSERT_TRUE(store("sub/deeper/one.html", "one"));
  ASSERT_TRUE(store("sub/one.html", "one"));
  std::filesystem::remove_all(Path("sub"));
  // Made again by a walk from the base, then moved into through the kept
  // directories.
  EXPECT_TRUE(MakeDirectoryTreeBelow(base, "sub"));
  EXPECT_TRUE(store("sub/two.html", "two"));
  EXPECT_EQ(ReadFile(Path("sub/two.html")), "two");
  // Made again below a kept directory that was removed.
  std::filesystem::remove_all(Path("sub"));
  EXPECT_TRUE(MakeDirectoryTreeBelow(base, "sub/deeper"));
  EXPECT_TRUE(store("sub/deeper/three.html", "three"));
  EXPECT_EQ(ReadFile(Path("sub/deeper/three.html")), "three");
}

#include "support/file_services.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "testing/test_support.h"

namespace {

class FileServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    ASSERT_FALSE(dir_.empty());
  }

  std::string Path(const char* name) const { return dir_ + "/" + name; }

  void WriteFile(const std::string& path, const std::string& contents) {
    ASSERT_TRUE(testing_support::WriteFile(path, contents)) << path;
  }

  static std::string ReadFile(const std::string& path) {
    return testing_support::ReadFile(path, "<missing>");
  }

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

  static mode_t ModeOf(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return static_cast<mode_t>(-1);
    return info.st_mode & 07777;
  }

  testing_support::ScopedTempDir temp_{"vandrel-fs-"};
  std::string dir_;
};

TEST_F(FileServicesTest, QueryAttributesTellsDirectoryFileAndNothing) {
  WriteFile(Path("plain"), "x");
  ASSERT_TRUE(MakeDirectory(Path("sub").c_str()));
  static const struct {
    const char* name;  // relative to the test directory; nullptr for the directory itself
    bool exists;
    bool directory;
  } kCases[] = {
      {nullptr, true, true},      {"sub", true, true},           {"sub/", true, true},
      {"plain", true, false},     {"plain/", false, false},      {"missing", false, false},
      {"missing/", false, false}, {"sub/missing", false, false},
  };
  for (const auto& c : kCases) {
    std::string path = c.name ? Path(c.name) : dir_ + "/";
    unsigned attributes = QueryAttributes(path.c_str());
    if (!c.exists) {
      EXPECT_EQ(attributes, kInvalidFileAttributes) << path;
      continue;
    }
    ASSERT_NE(attributes, kInvalidFileAttributes) << path;
    EXPECT_EQ((attributes & kFileAttributeDirectory) != 0, c.directory) << path;
  }
  EXPECT_EQ(QueryAttributes(""), kInvalidFileAttributes);
}

TEST_F(FileServicesTest, MakeDirectoryMakesOneLevelOnly) {
  EXPECT_FALSE(MakeDirectory(Path("a/b").c_str()));
  EXPECT_EQ(QueryAttributes(Path("a").c_str()), kInvalidFileAttributes);
  ASSERT_TRUE(MakeDirectory(Path("a").c_str()));
  EXPECT_TRUE(MakeDirectory(Path("a/b").c_str()));
  EXPECT_NE(QueryAttributes(Path("a/b").c_str()) & kFileAttributeDirectory, 0u);
  // Making it again fails, as does making a directory where a file is.
  EXPECT_FALSE(MakeDirectory(Path("a").c_str()));
  WriteFile(Path("file"), "x");
  EXPECT_FALSE(MakeDirectory(Path("file").c_str()));
  EXPECT_FALSE(MakeDirectory(Path("file/sub").c_str()));
}

TEST_F(FileServicesTest, TempFilesAreNewEmptyDistinctAndPrefixed) {
  std::set<std::string> made;
  for (int i = 0; i < 200; ++i) {
    char path[261];
    ASSERT_TRUE(MakeTempFile(dir_.c_str(), "vdl", path, sizeof path)) << i;
    std::string p = path;
    ASSERT_EQ(p.compare(0, dir_.size() + 4, dir_ + "/vdl"), 0) << p;
    EXPECT_EQ(ReadFile(p), "") << p;
    EXPECT_TRUE(made.insert(p).second) << "name given twice: " << p;
  }
  EXPECT_EQ(Entries().size(), made.size());
}

TEST_F(FileServicesTest, TempFileNeverReusesAnExistingFile) {
  // A file that exists already keeps its contents: every call gives a new name.
  char path[261];
  ASSERT_TRUE(MakeTempFile(dir_.c_str(), "vdl", path, sizeof path));
  WriteFile(path, "keep me");
  for (int i = 0; i < 50; ++i) {
    char other[261];
    ASSERT_TRUE(MakeTempFile(dir_.c_str(), "vdl", other, sizeof other));
    EXPECT_STRNE(other, path);
  }
  EXPECT_EQ(ReadFile(path), "keep me");
}

TEST_F(FileServicesTest, TempFilePathMustFitTheBuffer) {
  // The full path is the directory, "/", "vdl" and six more characters. With
  // a 261-byte buffer a directory of 250 characters fits exactly and one of
  // 251 does not; the failing call leaves no file behind.
  static const struct {
    size_t directoryLength;
    bool fits;
  } kCases[] = {{250, true}, {251, false}, {255, false}};
  for (const auto& c : kCases) {
    ASSERT_LT(dir_.size() + 1, c.directoryLength);
    std::string directory = dir_ + "/" + std::string(c.directoryLength - dir_.size() - 1, 'd');
    ASSERT_TRUE(MakeDirectory(directory.c_str())) << directory;
    char path[261];
    EXPECT_EQ(MakeTempFile(directory.c_str(), "vdl", path, sizeof path), c.fits)
        << c.directoryLength;
    DIR* d = opendir(directory.c_str());
    ASSERT_NE(d, nullptr);
    int count = 0;
    while (dirent* e = readdir(d)) count += e->d_name[0] != '.';
    closedir(d);
    EXPECT_EQ(count, c.fits ? 1 : 0) << c.directoryLength;
    if (c.fits) {
      EXPECT_EQ(std::strlen(path), 260u) << path;
    }
  }
  char small[30];
  EXPECT_FALSE(MakeTempFile(dir_.c_str(), "vdl", small, sizeof small));
  for (const std::string& name : Entries()) EXPECT_NE(name.compare(0, 3, "vdl"), 0) << name;
}

TEST_F(FileServicesTest, TempFileFailsInMissingDirectory) {
  char path[261];
  EXPECT_FALSE(MakeTempFile(Path("missing").c_str(), "vdl", path, sizeof path));
}

TEST_F(FileServicesTest, CopyReplacesExistingFileWithOrdinaryPermissions) {
  char temp[261];
  ASSERT_TRUE(MakeTempFile(dir_.c_str(), "vdl", temp, sizeof temp));
  WriteFile(temp, "new contents");
  std::string to = Path("page.html");
  WriteFile(to, "old contents that are longer than the new ones");
  ASSERT_EQ(chmod(to.c_str(), 0600), 0);

  ASSERT_TRUE(CopyFileOver(temp, to.c_str()));
  EXPECT_EQ(ReadFile(to), "new contents");
  EXPECT_EQ(ModeOf(to), 0666 & ~CurrentUmask());
  RemoveFile(temp);  // what callers do afterwards; its result does not matter
  EXPECT_EQ(Entries(), std::set<std::string>{"page.html"});
}

// Restores the umask when the test ends, however it ends.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }

 private:
  mode_t old_;
};

TEST_F(FileServicesTest, CopyToNewFileHonoursUmask) {
  ScopedUmask mask(027);
  char temp[261];
  ASSERT_TRUE(MakeTempFile(dir_.c_str(), "vdl", temp, sizeof temp));
  const std::string binary("GIF\0bytes", 9);
  WriteFile(temp, binary);
  std::string to = Path("image.gif");
  ASSERT_TRUE(CopyFileOver(temp, to.c_str()));
  EXPECT_EQ(ReadFile(to), binary);
  EXPECT_EQ(ModeOf(to), static_cast<mode_t>(0640));
}

TEST_F(FileServicesTest, CopyAcrossFileSystemsCopiesTheBytes) {
  // A rename cannot cross file systems, so this takes the byte copy.
  struct stat here, shm;
  if (stat(dir_.c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  char from[261];
  ASSERT_TRUE(MakeTempFile("/dev/shm", "vdl", from, sizeof from));
  ScopedTempFile removeFrom(from);
  std::string contents;
  for (int i = 0; i < 40000; ++i) contents += static_cast<char>(i * 7);
  WriteFile(from, contents);
  std::string to = Path("big.bin");
  WriteFile(to, "previous");
  ScopedUmask mask(022);
  ASSERT_TRUE(CopyFileOver(from, to.c_str()));
  EXPECT_EQ(ReadFile(to), contents);
  EXPECT_EQ(ModeOf(to), static_cast<mode_t>(0644));
}

TEST_F(FileServicesTest, FailedCopyLeavesNothingAtTarget) {
  std::string to = Path("out.html");
  EXPECT_FALSE(CopyFileOver(Path("missing").c_str(), to.c_str()));
  EXPECT_EQ(QueryAttributes(to.c_str()), kInvalidFileAttributes);

  WriteFile(Path("from"), "data");
  EXPECT_FALSE(CopyFileOver(Path("from").c_str(), Path("nodir/out.html").c_str()));
  EXPECT_EQ(QueryAttributes(Path("nodir").c_str()), kInvalidFileAttributes);

  // A directory in the way is not replaced.
  ASSERT_TRUE(MakeDirectory(Path("taken").c_str()));
  WriteFile(Path("taken/inside"), "x");
  EXPECT_FALSE(CopyFileOver(Path("from").c_str(), Path("taken").c_str()));
  EXPECT_NE(QueryAttributes(Path("taken").c_str()) & kFileAttributeDirectory, 0u);
  EXPECT_EQ(ReadFile(Path("taken/inside")), "x");
}

TEST_F(FileServicesTest, RemoveFileRemovesFilesOnly) {
  WriteFile(Path("f"), "x");
  EXPECT_TRUE(RemoveFile(Path("f").c_str()));
  EXPECT_EQ(QueryAttributes(Path("f").c_str()), kInvalidFileAttributes);
  EXPECT_FALSE(RemoveFile(Path("f").c_str()));
  ASSERT_TRUE(MakeDirectory(Path("d").c_str()));
  EXPECT_FALSE(RemoveFile(Path("d").c_str()));
}

TEST_F(FileServicesTest, ScopedTempFileRemovesItsFile) {
  char temp[261];
  ASSERT_TRUE(MakeTempFile(dir_.c_str(), "vdl", temp, sizeof temp));
  { ScopedTempFile scoped(temp); }
  EXPECT_EQ(QueryAttributes(temp), kInvalidFileAttributes);
}

TEST_F(FileServicesTest, MakeAbsolutePathResolvesRelativeAndTrailingSlash) {
  ASSERT_TRUE(MakeDirectory(Path("sub").c_str()));
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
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

}  // namespace

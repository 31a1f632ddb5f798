#include "crawl/validator_record.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/report.h"
#include "testing/report_capture.h"
#include "testing/test_support.h"

namespace {

using testing_support::CapturedReports;
using testing_support::ReadFile;
using testing_support::WriteFile;

Validators Make(const char* tag, const char* date) {
  Validators v{};
  std::snprintf(v.entityTag, sizeof v.entityTag, "%s", tag);
  std::snprintf(v.lastModified, sizeof v.lastModified, "%s", date);
  return v;
}

class ValidatorRecordTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  // The local path of `name`, below the target.
  std::string Local(const std::string& name) const {
    return dir_.path() + kDirectorySeparator + name;
  }
  std::string RecordDirectory() const { return Local(kRefreshDirectory); }
  std::string RecordFile() const {
    return RecordDirectory() + kDirectorySeparator + kRecordName;
  }

  testing_support::ScopedTempDir dir_{"vandrel-record-"};
  TargetLayout target_{dir_.path().c_str(), ""};
};

const char kDate[] = "Sun, 06 Nov 1994 08:49:37 GMT";

// What is kept reads back the same, whatever bytes the texts hold; only the
// URL an entry came from finds it.
TEST_F(ValidatorRecordTest, KeepsEntriesAcrossRunsForTheirOwnUrl) {
  static const struct {
    const char* name;
    const char* url;
    const char* tag;
    const char* date;
    const char* type;
  } kEntries[] = {
      {"default.html", "http://h/", "\"v1\"", kDate, "text/html; charset=utf-8"},
      {"sub dir/a b.css", "http://h/sub%20dir/a%20b.css", "W/\"x y\"", "", ""},
      {"-", "http://h/-", "-", "", "-"},
      {"p%41.html", "http://h/p%2541.html", "", kDate, ""},
      {"\xe9t\xe9.html", "http://h/\xe9t\xe9.html", "\"\x01\x7f\xff\"", "-", ""},
      {"untagged.html", "http://h/untagged.html", "", "", "text/html"},
  };
  {
    ValidatorRecord record(target_);
    EXPECT_EQ(record.Load(), ValidatorRecord::Loaded::kNone);
    for (const auto& e : kEntries) {
      EXPECT_TRUE(record.Keep(Local(e.name).c_str(), e.url, Make(e.tag, e.date), e.type))
          << e.name;
    }
    ASSERT_TRUE(record.Save());
  }
  const std::string written = ReadFile(RecordFile());
  EXPECT_EQ(written.find('\r'), std::string::npos) << written;
  ValidatorRecord record(target_);
  ASSERT_EQ(record.Load(), ValidatorRecord::Loaded::kRead);
  EXPECT_EQ(record.size(), 6u);
  for (const auto& e : kEntries) {
    Validators found;
    char type[kMediaTypeSize];
    ASSERT_TRUE(record.Find(Local(e.name).c_str(), e.url, &found, type)) << e.name;
    EXPECT_STREQ(found.entityTag, e.tag) << e.name;
    EXPECT_STREQ(found.lastModified, e.date) << e.name;
    EXPECT_STREQ(type, e.type) << e.name;
    EXPECT_TRUE(record.Has(Local(e.name).c_str())) << e.name;
    EXPECT_FALSE(record.Find(Local(e.name).c_str(), "http://other/", &found, type)) << e.name;
    EXPECT_STREQ(found.entityTag, "");
    EXPECT_STREQ(type, "");
  }
  Validators found;
  EXPECT_FALSE(record.Find(Local("absent").c_str(), "http://h/absent", &found, nullptr));
  EXPECT_FALSE(record.Has(Local("absent").c_str()));
  // Nothing changed: the same record is written again, byte for byte.
  ASSERT_TRUE(record.Keep(Local("default.html").c_str(), "http://h/", Make("\"v1\"", kDate),
                          "text/html; charset=utf-8"));
  ASSERT_TRUE(record.Save());
  EXPECT_EQ(ReadFile(RecordFile()), written);
}

// Forget writes the record at once; a text too long to keep, or no
// validator at all, leaves no entry.
TEST_F(ValidatorRecordTest, ForgetWritesAtOnceAndWhatCannotBeKeptLeavesNoEntry) {
  ValidatorRecord record(target_);
  ASSERT_TRUE(record.Keep(Local("a").c_str(), "http://h/a", Make("\"a\"", ""), ""));
  ASSERT_TRUE(record.Keep(Local("b").c_str(), "http://h/b", Make("\"b\"", ""), ""));
  ASSERT_TRUE(record.Save());
  ASSERT_TRUE(record.Forget(Local("a").c_str()));
  {
    ValidatorRecord later(target_);
    ASSERT_EQ(later.Load(), ValidatorRecord::Loaded::kRead);
    Validators found;
    EXPECT_FALSE(later.Find(Local("a").c_str(), "http://h/a", &found, nullptr));
    EXPECT_TRUE(later.Find(Local("b").c_str(), "http://h/b", &found, nullptr));
  }
  Validators tooLong{};
  std::memset(tooLong.entityTag, 't', sizeof tooLong.entityTag);  // no NUL
  EXPECT_FALSE(record.Keep(Local("b").c_str(), "http://h/b", tooLong, ""));
  Validators found;
  EXPECT_FALSE(record.Find(Local("b").c_str(), "http://h/b", &found, nullptr));
  ASSERT_TRUE(record.Keep(Local("c").c_str(), "http://h/c", Make("\"c\"", ""), ""));
  EXPECT_TRUE(record.Keep(Local("c").c_str(), "http://h/c", Make("", ""), ""));
  EXPECT_FALSE(record.Find(Local("c").c_str(), "http://h/c", &found, nullptr));
  EXPECT_FALSE(record.Keep("/elsewhere/c", "http://h/c", Make("\"c\"", ""), ""));
  ASSERT_TRUE(record.Save());
  EXPECT_EQ(ReadFile(RecordFile()), "vandrel validators 1\nend 0\n");
  EXPECT_TRUE(IsReservedPath(target_, RecordFile().c_str()));
  EXPECT_TRUE(IsReservedPath(target_, RecordDirectory().c_str()));
  EXPECT_TRUE(IsReservedPath(target_, (RecordDirectory() + "/pages/x.html").c_str()));
  EXPECT_TRUE(IsReservedPath(target_, Local(".VANDREL-REFRESH/validators").c_str()));
  EXPECT_TRUE(IsReservedPath(target_, Local(".Vandrel-Refresh").c_str()));
  EXPECT_FALSE(IsReservedPath(target_, Local("sub/.vandrel-refresh").c_str()));
  EXPECT_FALSE(IsReservedPath(target_, Local(".vandrel-refresh.html").c_str()));
}

// Anything but a record as written is reported and ignored whole: every
// cut of a good record, edits, another file, and no file at all in its place.
TEST_F(ValidatorRecordTest, DamagedOrForeignRecordsAreReportedAndIgnored) {
  {
    ValidatorRecord record(target_);
    ASSERT_TRUE(record.Keep(Local("a").c_str(), "http://h/a", Make("\"a\"", kDate), ""));
    ASSERT_TRUE(record.Keep(Local("b").c_str(), "http://h/b", Make("", kDate), "text/html"));
    ASSERT_TRUE(record.Save());
  }
  const std::string good = ReadFile(RecordFile());
  const std::string line = good.substr(good.find('\n') + 1, good.find('\n', good.find('\n') + 1) -
                                                                good.find('\n'));
  std::vector<std::string> bad;
  for (size_t cut = 0; cut < good.size(); ++cut) bad.push_back(good.substr(0, cut));
  static const char* const kEdits[] = {
      "vandrel validators 2\nend 0\n",
      "vandrel validators 1\nend 1\n",
      "vandrel validators 1\nend 0\nmore\n",
      "vandrel validators 1\n/a http://h/a \"a\" -\nend 1\n",
      "vandrel validators 1\n/a http://h/a - - -\nend 1\n",
      "vandrel validators 1\n/a http://h/a %2 - -\nend 1\n",
      "vandrel validators 1\n/a http://h/a %00 - -\nend 1\n",
      "vandrel validators 1\n/a http://h/a \"a\"  - -\nend 1\n",
      "vandrel validators 1\n/a http://h/a \"a\" - - x\nend 1\n",
      "vandrel validators 1\r\nend 0\r\n",
      "\x7f" "ELF\x01\x01\x01\0\0\0",
      "<html>not a record</html>\n",
  };
  for (const char* edit : kEdits) bad.push_back(edit);
  bad.push_back("vandrel validators 1\n" + line + line + "end 2\n");  // one file twice
  bad.push_back("vandrel validators 1\n/" + std::string(300, 'p') + " http://h/ \"a\" - -\nend 1\n");
  for (const std::string& text : bad) {
    ASSERT_TRUE(WriteFile(RecordFile(), text));
    CapturedReports reports;
    ValidatorRecord record(target_);
    EXPECT_EQ(record.Load(), ValidatorRecord::Loaded::kIgnored) << text;
    EXPECT_EQ(record.size(), 0u) << text;
    Validators found;
    EXPECT_FALSE(record.Find(Local("a").c_str(), "http://h/a", &found, nullptr)) << text;
    EXPECT_NE(reports.text().find("cannot be read and is ignored"), std::string::npos) << text;
  }
  ASSERT_TRUE(WriteFile(RecordFile(), good));
  ValidatorRecord record(target_);
  EXPECT_EQ(record.Load(), ValidatorRecord::Loaded::kRead);
}

TEST_F(ValidatorRecordTest, ADirectoryOrALinkInItsPlaceIsNeitherReadNorFollowed) {
  testing_support::ScopedTempDir outside("vandrel-outside-");
  const std::string aside = outside.Child("aside");
  ASSERT_TRUE(WriteFile(aside, "vandrel validators 1\nend 0\n"));
  ASSERT_TRUE(testing_support::MakeDir(RecordDirectory()));
  ASSERT_TRUE(testing_support::MakeDir(RecordFile()));
  {
    CapturedReports reports;
    ValidatorRecord record(target_);
    EXPECT_EQ(record.Load(), ValidatorRecord::Loaded::kIgnored);
    ASSERT_TRUE(record.Keep(Local("a").c_str(), "http://h/a", Make("\"a\"", ""), ""));
    EXPECT_FALSE(record.Save());
    EXPECT_NE(reports.text().find("Cannot write the record of validators"), std::string::npos);
    EXPECT_TRUE(testing_support::IsDirectory(RecordFile()));
  }
  ASSERT_TRUE(std::filesystem::remove(RecordFile()));
  if (!testing_support::MakeDirectoryLink(outside.path(), RecordFile())) return;
  CapturedReports reports;
  ValidatorRecord record(target_);
  EXPECT_EQ(record.Load(), ValidatorRecord::Loaded::kIgnored);
  ASSERT_TRUE(record.Keep(Local("a").c_str(), "http://h/a", Make("\"a\"", ""), ""));
  // The link is replaced by the record where the platform can replace a
  // link to a directory with a file (not on Windows); never written through.
  bool saved = record.Save();
  EXPECT_EQ(ReadFile(aside), "vandrel validators 1\nend 0\n");
  ValidatorRecord later(target_);
  EXPECT_EQ(later.Load(), saved ? ValidatorRecord::Loaded::kRead : ValidatorRecord::Loaded::kIgnored);
  EXPECT_EQ(later.size(), saved ? 1u : 0u);
#if !defined(_WIN32)
  EXPECT_TRUE(saved);
#endif
}

}  // namespace

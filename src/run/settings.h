// The run-wide settings, filled once from the command line and read-only
// afterwards.
#pragma once

#include <cstddef>

// A URL text holds at most 512 characters and its NUL.
constexpr size_t kUrlSize = 513;
// A local path holds at most 260 characters and its NUL.
constexpr size_t kPathSize = 261;
constexpr size_t kMaxPathLength = kPathSize - 1;
constexpr size_t kMaxUrlLength = kUrlSize - 1;

constexpr int kMaxIncludePrefixes = 16;
// An include prefix holds at most 256 characters; a longer one is refused.
constexpr size_t kIncludePrefixSize = 257;
constexpr int kMaxExcludedSuffixes = 16;
// An excluded suffix holds at most 7 characters after its dropped dot; a
// longer one is refused.
constexpr size_t kExcludedSuffixSize = 8;
// The absolute form of the target directory, used only for "file:///" links.
constexpr size_t kAbsolutePathSize = 4096;

// Exit statuses of the process.
constexpr int kExitOk = 0;       // a completed run or a help request
constexpr int kExitRefused = 2;  // a refusal, or a starting page not stored

struct RunSettings {
  char IncludePrefixes[kMaxIncludePrefixes][kIncludePrefixSize];
  int IncludePrefixCount;
  char ExcludedSuffixes[kMaxExcludedSuffixes][kExcludedSuffixSize];
  int ExcludedSuffixCount;
  // The last "-p" value, possibly empty; nullptr when no proxy was asked for.
  const char* Proxy;
  // The starting URL cut after its last "/".
  char RootUrl[kPathSize];
  // The target directory exactly as typed.
  char TargetDirectory[kPathSize];
  // TargetDirectory made absolute against the working directory at the
  // start of the run, without a trailing "/" unless it is the root "/".
  char AbsoluteTarget[kAbsolutePathSize];
  // Both present or both nullptr. Password points into storage of the
  // program's own, never into the argument vector.
  const char* UserName;
  const char* Password;
};

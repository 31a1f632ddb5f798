// The text limits every layer shares. Each buffer below is sized by one of
// these; what happens to input that does not fit is said where it is read.
#pragma once

#include <cstddef>

// A URL text holds at most 512 characters and its NUL. A longer link value
// is reported by the scan and left as it is in the page.
constexpr size_t kUrlSize = 513;
constexpr size_t kMaxUrlLength = kUrlSize - 1;

// A local path holds at most 260 characters and its NUL. A longer name is
// reported and its link left as it is.
constexpr size_t kPathSize = 261;
constexpr size_t kMaxPathLength = kPathSize - 1;

// The media type a response names (its Content-Type value), as the fetcher
// hands it to the crawl: a type and a subtype of at most 127 characters
// each, the "/" and the NUL fit; what follows them may be cut.
constexpr size_t kMediaTypeSize = 257;

// The absolute form of the target directory, used only for "file:///" links.
constexpr size_t kAbsolutePathSize = 4096;

// Up to 16 include prefixes of at most 256 characters and 16 excluded
// suffixes of at most 7 characters (after a dropped leading dot); a longer
// value is refused on the command line.
constexpr int kMaxIncludePrefixes = 16;
constexpr size_t kIncludePrefixSize = 257;
constexpr int kMaxExcludedSuffixes = 16;
constexpr size_t kExcludedSuffixSize = 8;

// Downloads at once ("-j"): 1, the default, fetches one resource at a time.
constexpr int kMaxConnections = 16;

// Tries for each resource ("-t"): 1, the default, never tries again.
constexpr int kMaxTries = 20;

// The deepest link depth "-l" may name (the starting page is depth 0), and
// the largest quota "-m" may name: 1 TiB times 1024, so that any sum of
// stored bodies stays far from overflowing.
constexpr int kMaxDepth = 1000000;
constexpr unsigned long long kMaxQuota = 1ULL << 50;

// The fetcher's one work buffer: the credential text, the header text and
// each block of a body in turn.
constexpr size_t kWorkBufferSize = 16384;

// The longest page body that is kept in memory for its scan rather than
// written to a temporary file and mapped from there.
constexpr size_t kHeldPageSize = 1 << 18;

// The header text with credentials is "Accept: */*\nAuthorization: Basic "
// followed by the Base64 credentials and "\n", built in the work buffer; the
// fixed part takes this many bytes with the NUL.
constexpr size_t kAuthorizationHeaderOverhead = 35;
// The longest Base64 text that fits beside it, in whole groups of four.
constexpr size_t kMaxEncodedCredentialLength =
    (kWorkBufferSize - kAuthorizationHeaderOverhead) / 4 * 4;
// The longest credential text (user name, ":" and password) whose Base64
// form fits. Longer credentials can never be sent and are refused on the
// command line.
constexpr size_t kMaxCredentialLength = kMaxEncodedCredentialLength / 4 * 3;
// Storage of the password: with an empty user name it may take all but the
// ":" of the credential text.
constexpr size_t kPasswordSize = kMaxCredentialLength;

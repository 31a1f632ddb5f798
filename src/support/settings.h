// The run-wide settings, filled once from the command line and read-only
// afterwards. Every layer may read them; only the command line writes them.
#pragma once

#include "support/limits.h"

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
  // Credentials: both present or both absent. UserName points into the
  // argument vector; the password is copied here so that its argument can
  // be blanked.
  bool HasCredentials;
  const char* UserName;
  char Password[kPasswordSize];
  // "-k": the mirror is made to be browsed from disk. Links are read from the
  // markup as a browser reads them, what a page needs to be shown comes with
  // it, and every rewritten link is relative to the page that holds it.
  bool Browsable;
  // "-u": the mirror is refreshed. Every stored resource the crawl reaches is
  // asked for again conditionally; what did not change stays as it is.
  bool Refresh;
  // How many downloads may run at once, 1 to kMaxConnections.
  int Connections;
  // The network options. "-a": the User-Agent, pointing into the argument
  // vector; nullptr for the program's own name.
  const char* Agent;
  // "-c": the cookie file to load before the first request; nullptr: none.
  const char* CookieFile;
  // "-w": the least time between the starts of two requests to one host.
  long long WaitMilliseconds;
  // "-t": tries for each resource, 1 to kMaxTries.
  int Tries;
  // "-r": each origin's robots.txt is read before anything else is asked of
  // it, and what it excludes is not requested.
  bool ObeyRobots;
  // "-l<N>": links are followed to at most the depth MaxDepth, the
  // starting page's own links being depth 1.
  bool LimitsDepth;
  int MaxDepth;
  // "-m<size>": no download starts once the bodies stored in this run add
  // up to this many bytes; 0 when there is no quota.
  unsigned long long Quota;
};

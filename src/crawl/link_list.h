// The list of what the scan of a page meets, kept by a refresh (-u) for
// each stored page so that a page the site did not change gives the crawl
// its links again without its body: every occurrence in page order, with
// what the scan needs to offer it as it would from the page (its kind or
// place, whether it is a <base href>, its text, and for the keyword scan
// where it begins and where its stretch ends, since which occurrence comes
// next depends on whether the one before was replaced).
//
// A list is one file: a header naming the reader it was made with and the
// page's URL, the texts of the entries (where texts overlap in the page, as
// the keyword scan's occurrences inside a value do, they are kept once, so
// the texts are never longer than the page), the entries, and a hash of
// everything before it. One that
// does not read back as exactly what this program writes for that URL and
// reader (cut short, edited, another file) is not used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "readers/link_scanner.h"
#include "support/mapping.h"

// One occurrence as the list keeps it. For the markup and stylesheet
// readers `begin` is the occurrence's number and `stretchEnd` the next one's,
// so that the keyword scan's way of going on serves them too.
struct ListedLink {
  uint64_t begin;
  uint64_t stretchEnd;
  LinkKind kind;
  // The text runs on past 512 bytes: `text` holds the 512 shown in the
  // report, and the occurrence is no link to offer.
  bool tooLong;
  bool base;  // a <base href> (markup only)
  LinkPlace place;
  const unsigned char* text;  // `length` bytes among the list's texts, 1 to 512
  size_t length;
};

// Appends to `*list` the list of the `size` bytes at `page`, read by
// `scanner`, from `url`. False when `url` is too long, memory ran out, or
// the entries would come to more than twice the page (a page made of
// occurrences inside one another): such a page keeps no list.
bool MakeLinkList(const unsigned char* page, uint64_t size, PageScanner scanner, const char* url,
                  std::string* list);

// Reads the file at `path` whole into memory held by `held` (a list is
// small: reading it costs less than mapping it). False, with `held` empty,
// when it cannot be read, is empty or is longer than 256 MiB.
bool ReadListFile(const char* path, MappedFile* held);

// Whether the `size` bytes at `list` are a whole list, as MakeLinkList
// writes it, made for `url` with `scanner` (kWhole), such a list made with
// another reader (kOtherReader: the page was stored in another mode), or
// anything else (kDamaged: cut short, edited, made for another URL, no
// list at all).
enum class ListCheck { kWhole, kOtherReader, kDamaged };
ListCheck CheckLinkList(const unsigned char* list, uint64_t size, PageScanner scanner,
                        const char* url);

// Where the reading of a list's entries stands: the next entry, and where
// the texts they refer to lie.
struct ListReading {
  uint64_t at;
  uint64_t textsBegin;
  uint64_t textsEnd;
};

// Begins the reading of the `size` bytes at `list`, a checked list, at its
// first entry. False when its header cannot be read (the list changed
// after it was checked).
bool BeginListReading(const unsigned char* list, uint64_t size, ListReading* reading);

// Reads the entry where `*reading` stands into `*link` and moves past it.
// False at the end, or at anything that is no entry (the list changed after
// it was checked): the reading stops there.
bool NextListedLink(const unsigned char* list, uint64_t size, ListReading* reading,
                    ListedLink* link);

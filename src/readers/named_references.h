// HTML's table of named character references ("&amp;", "&nbsp;",
// "&period;", ...), generated from the standard's list
// (scripts/gen_named_references.py writes named_references.cc).
#pragma once

#include <cstddef>
#include <cstdint>

struct NamedReference {
  uint16_t nameOffset;
  unsigned char nameLength;  // with its ";", where the name has one
  unsigned char valueLength;
  char value[7];  // the UTF-8 bytes it stands for: one or two characters
};

// The entry whose name (after the "&") is exactly `name[0, length)`, in
// the case written ("&AMP;" and "&amp;" are both names, "&Amp;" is none),
// or null. The names of the legacy entries come without ";" too ("amp",
// "nbsp", "lt"); the others only with it.
const NamedReference* FindNamedReference(const unsigned char* name, size_t length);

// The table's entries in their order, for its tests: the one at `index`,
// or null past the last; and the first byte of an entry's name (not
// followed by a NUL: `nameLength` bytes).
const NamedReference* NamedReferenceAt(size_t index);
const char* NamedReferenceName(const NamedReference& entry);

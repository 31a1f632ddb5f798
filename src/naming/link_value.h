// Writing a new link value into a stored page: the escapes a relative value
// needs to name its file, and the quoting and escapes of the place in the
// page that the value goes to.
#pragma once

#include <cstddef>

// How an attribute value is delimited in the page.
enum class ValueQuote : unsigned char { kNone, kDouble, kSingle };

// The place in a page that a value is written to.
struct ValueSlot {
  // The quotes of the attribute that the value lies in (kNone too for style
  // text outside an attribute).
  ValueQuote quote = ValueQuote::kNone;
  // True when the value is the attribute's whole value and the stretch it
  // replaces includes its quotes; false when it is a part of a larger value
  // (a srcset candidate, a refresh URL, a url() of style text), whose
  // delimiters stay as they are.
  bool whole = true;
  // True when the value lies in an attribute, whose character references the
  // browser decodes; false for the text of a <style> element or a
  // stylesheet.
  bool inAttribute = true;
};

// Writes the relative reference `path` (the part of a value before its
// fragment; a stored file's relative path) into `out` (`outSize` bytes)
// with "%" written "%25" and "?" written "%3F", so that it names that file
// rather than an escape or a query, and with "./" before it when its first
// name holds a ":", which would make that name a scheme; then "#" and
// `fragment` as it is when `fragment` is not null. Returns false, with `out`
// empty, when the result does not fit.
bool EncodeRelativeReference(const char* path, const char* fragment, char* out, size_t outSize);

// Writes `value` as it stands in the page at `slot` into `out` (`outSize`
// bytes):
// - in an attribute "&" becomes "&amp;", and the attribute's own quote
//   "&quot;" or "&#39;";
// - a whole value keeps its quotes; a whole value that had none gets double
//   quotes only when it needs them (it is empty or holds a blank, a quote,
//   "=", "<", ">" or "`");
// - a part of a larger value cannot be quoted: the bytes that would end it
//   or its value (blanks, quotes, "(", ")", "\", "<", ">", "`", and a ","
//   at its start or end) are written "%XX";
// - control bytes are written "%XX" everywhere, since a URL parser drops or
//   refuses them.
// Returns false, with `out` empty, when the result does not fit.
bool WriteLinkValue(const char* value, const ValueSlot& slot, char* out, size_t outSize);
// The same for the `length` bytes at `value`.
bool WriteLinkValue(const char* value, size_t length, const ValueSlot& slot, char* out,
                    size_t outSize);

// Case-folded comparison of NUL-terminated byte texts: ASCII letters compare
// without regard to case, every other byte compares as itself.
#pragma once

// Folds "A".."Z" to "a".."z"; every other byte folds to itself, so only 0
// folds to 0.
extern const unsigned char FoldTable[256];

// 0 when `a` and `b` are equal after folding; negative or positive otherwise.
int CompareFolded(const char* a, const char* b);

// 0 when the first `n` positions of `a` and `b` are equal after folding, or
// both texts end together before position `n`; non-zero otherwise. With `n`
// of 0 or less the texts are equal.
int CompareFoldedPrefix(const char* a, const char* b, int n);

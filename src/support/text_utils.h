#pragma once
// Small text services: splitting a file name for directory records, finding a character, and
// showing foreign text safely.
#include <cstddef>
#include <string>

// Sets *base and *ext to the upper-case base name and extension of the last path component.
// Both point at fixed buffers that the next call overwrites. Always returns 0.
int Split_Name(const char* name, char** base, char** ext);

// Position of the n-th occurrence of c in text, or -1 when the text has fewer.
int Find_Nth(const char* text, char c, int n);

// Copies at most size - 1 bytes and always terminates; the rest of dst is zero-filled.
void Copy_Text(char* dst, const char* src, unsigned size);

// The text as it may go to a terminal: every byte a terminal would act on (C0 controls, DEL, C1
// controls in UTF-8, bytes that form no UTF-8 character) becomes \xHH, so escape sequences stored
// on a disc never reach the terminal raw. Reads at most max bytes (fixed fields need not end in 0).
std::string Visible_Text(const char* text, size_t max = size_t(-1));

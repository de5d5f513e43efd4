#pragma once
// Small text services: splitting a file name for directory records and finding a character.

// Sets *base and *ext to the upper-case base name and extension of the last path component.
// Both point at fixed buffers that the next call overwrites. Always returns 0.
int Split_Name(const char* name, char** base, char** ext);

// Position of the n-th occurrence of c in text, or -1 when the text has fewer.
int Find_Nth(const char* text, char c, int n);

// Copies at most size - 1 bytes and always terminates; the rest of dst is zero-filled.
void Copy_Text(char* dst, const char* src, unsigned size);

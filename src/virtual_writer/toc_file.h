#pragma once
// The table of contents file beside the image: a short text, replaced whole (written under a temporary
// name, then renamed or exchanged into place) so that a reader finds either the old layout or the new
// one, never a mix.
//
//   STARLOOM virtual disc 1
//   state writing
//   barcode 012345678905
//   session 1 closed
//   track 1 start 0 length 1200 written 1200 data complete
//   session 2 open
//   track 2 start 12600 length 300 written 120 data open
//
// "state" is blank, appendable, closed or writing; "barcode" is left out when the disc has none.
// An open track's length is what the drive reports for it: max(written, 300).
#include <string>

#include "virtual_writer/disc_layout.h"

std::string Format_Toc(const DiscLayout& layout);
// false with error set when the text is not a sound table of contents.
bool Parse_Toc(const std::string& text, DiscLayout* layout, std::string* error);

enum class TocRead { Missing, Loaded, Corrupt };
TocRead Read_Toc(const std::string& path, DiscLayout* layout, std::string* error);
// How a new table replaces the file, always atomically:
//   Layout   a new file, renamed over the old one;
//   Durable  the same, forced to stable storage first, with its folder;
//   Count    only the open track's written count changed: the file the last such record left at the
//            temporary name is rewritten and exchanged with the table. Replacing the table with a new
//            file frees the old one's blocks at every record, and on a file system that discards
//            freed blocks each free waits behind the image's writeback.
// Layout and Durable leave no temporary file behind. 0 / -1.
enum class TocWrite { Layout, Durable, Count };
int Write_Toc(const std::string& path, const DiscLayout& layout, TocWrite how);

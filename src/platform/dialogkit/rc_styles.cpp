/*
 * Translates a style word from a dialog script into its bits by searching one fixed table. Each
 * call handles a single word; combining the values of several is left to the caller.
 */
#include "platform/dialogkit/rc_styles.h"

#include <array>
#include <utility>

namespace rc {

// The match is exact and case-sensitive. The return value alone tells whether the word was found,
// because ES_LEFT, SS_LEFT and BS_PUSHBUTTON are known words whose value is 0. On false, value
// keeps what it held before.
bool Style_Word(std::string_view word, uint32_t& value) {
  using Entry = std::pair<std::string_view, uint32_t>;
  // A word needs an entry here as well as its constant in the header, or the lookup does not know
  // it. The array takes its size from the entries. Different words may share a value: WS_GROUP and
  // WS_MINIMIZEBOX are both 0x00020000, so a value cannot be turned back into one word.
  // LBS_STANDARD has no constant of its own and stands for four styles, together 0x00A00003.
  static constexpr std::array words{
      Entry{"WS_POPUP", WS_POPUP},
      Entry{"WS_CHILD", WS_CHILD},
      Entry{"WS_VISIBLE", WS_VISIBLE},
      Entry{"WS_DISABLED", WS_DISABLED},
      Entry{"WS_CLIPSIBLINGS", WS_CLIPSIBLINGS},
      Entry{"WS_CLIPCHILDREN", WS_CLIPCHILDREN},
      Entry{"WS_CAPTION", WS_CAPTION},
      Entry{"WS_BORDER", WS_BORDER},
      Entry{"WS_DLGFRAME", WS_DLGFRAME},
      Entry{"WS_VSCROLL", WS_VSCROLL},
      Entry{"WS_HSCROLL", WS_HSCROLL},
      Entry{"WS_SYSMENU", WS_SYSMENU},
      Entry{"WS_THICKFRAME", WS_THICKFRAME},
      Entry{"WS_GROUP", WS_GROUP},
      Entry{"WS_TABSTOP", WS_TABSTOP},
      Entry{"WS_MINIMIZEBOX", WS_MINIMIZEBOX},
      Entry{"WS_MAXIMIZEBOX", WS_MAXIMIZEBOX},
      Entry{"DS_ABSALIGN", DS_ABSALIGN},
      Entry{"DS_SYSMODAL", DS_SYSMODAL},
      Entry{"DS_SETFONT", DS_SETFONT},
      Entry{"DS_MODALFRAME", DS_MODALFRAME},
      Entry{"ES_LEFT", ES_LEFT},
      Entry{"ES_CENTER", ES_CENTER},
      Entry{"ES_RIGHT", ES_RIGHT},
      Entry{"ES_UPPERCASE", ES_UPPERCASE},
      Entry{"ES_PASSWORD", ES_PASSWORD},
      Entry{"ES_AUTOHSCROLL", ES_AUTOHSCROLL},
      Entry{"ES_OEMCONVERT", ES_OEMCONVERT},
      Entry{"ES_READONLY", ES_READONLY},
      Entry{"SS_LEFT", SS_LEFT},
      Entry{"SS_CENTER", SS_CENTER},
      Entry{"SS_RIGHT", SS_RIGHT},
      Entry{"SS_LEFTNOWORDWRAP", SS_LEFTNOWORDWRAP},
      Entry{"SS_NOPREFIX", SS_NOPREFIX},
      Entry{"BS_PUSHBUTTON", BS_PUSHBUTTON},
      Entry{"BS_DEFPUSHBUTTON", BS_DEFPUSHBUTTON},
      Entry{"BS_CHECKBOX", BS_CHECKBOX},
      Entry{"BS_AUTOCHECKBOX", BS_AUTOCHECKBOX},
      Entry{"BS_RADIOBUTTON", BS_RADIOBUTTON},
      Entry{"BS_3STATE", BS_3STATE},
      Entry{"BS_AUTO3STATE", BS_AUTO3STATE},
      Entry{"BS_GROUPBOX", BS_GROUPBOX},
      Entry{"BS_AUTORADIOBUTTON", BS_AUTORADIOBUTTON},
      Entry{"BS_LEFTTEXT", BS_LEFTTEXT},
      Entry{"LBS_NOTIFY", LBS_NOTIFY},
      Entry{"LBS_SORT", LBS_SORT},
      Entry{"LBS_NOINTEGRALHEIGHT", LBS_NOINTEGRALHEIGHT},
      Entry{"LBS_DISABLENOSCROLL", LBS_DISABLENOSCROLL},
      Entry{"LBS_STANDARD", LBS_NOTIFY | LBS_SORT | WS_VSCROLL | WS_BORDER},
      Entry{"CBS_SIMPLE", CBS_SIMPLE},
      Entry{"CBS_DROPDOWN", CBS_DROPDOWN},
      Entry{"CBS_DROPDOWNLIST", CBS_DROPDOWNLIST},
      Entry{"CBS_AUTOHSCROLL", CBS_AUTOHSCROLL},
      Entry{"CBS_OEMCONVERT", CBS_OEMCONVERT},
      Entry{"CBS_SORT", CBS_SORT},
      Entry{"CBS_NOINTEGRALHEIGHT", CBS_NOINTEGRALHEIGHT},
      Entry{"BSS_GROUP", BSS_GROUP},
      Entry{"BSS_HDIP", BSS_HDIP},
      Entry{"BSS_VDIP", BSS_VDIP},
      Entry{"BSS_HBUMP", BSS_HBUMP},
      Entry{"BSS_VBUMP", BSS_VBUMP},
  };
  // A linear scan that stops at the first equal name, so a second entry with the same name would
  // never be reached.
  for (const auto& [name, bits] : words) {
    if (name == word) {
      value = bits;
      return true;
    }
  }
  return false;
}

}  // namespace rc

#pragma once
// The style words of dialog templates with their bit values. Bits overlap between control classes:
// what a bit means depends on the control it is given to.
#include <cstdint>
#include <string_view>

namespace rc {
// Windows of every kind.
inline constexpr uint32_t WS_POPUP = 0x80000000u;
inline constexpr uint32_t WS_CHILD = 0x40000000u;
inline constexpr uint32_t WS_VISIBLE = 0x10000000u;
inline constexpr uint32_t WS_DISABLED = 0x08000000u;
inline constexpr uint32_t WS_CLIPSIBLINGS = 0x04000000u;
inline constexpr uint32_t WS_CLIPCHILDREN = 0x02000000u;
inline constexpr uint32_t WS_CAPTION = 0x00C00000u;
inline constexpr uint32_t WS_BORDER = 0x00800000u;
inline constexpr uint32_t WS_DLGFRAME = 0x00400000u;
inline constexpr uint32_t WS_VSCROLL = 0x00200000u;
inline constexpr uint32_t WS_HSCROLL = 0x00100000u;
inline constexpr uint32_t WS_SYSMENU = 0x00080000u;
inline constexpr uint32_t WS_THICKFRAME = 0x00040000u;
inline constexpr uint32_t WS_GROUP = 0x00020000u;
inline constexpr uint32_t WS_TABSTOP = 0x00010000u;
inline constexpr uint32_t WS_MINIMIZEBOX = 0x00020000u;  // on a dialog, not a control
inline constexpr uint32_t WS_MAXIMIZEBOX = 0x00010000u;  // on a dialog, not a control

// Dialogs.
inline constexpr uint32_t DS_ABSALIGN = 0x01u;
inline constexpr uint32_t DS_SYSMODAL = 0x02u;
inline constexpr uint32_t DS_SETFONT = 0x40u;
inline constexpr uint32_t DS_MODALFRAME = 0x80u;

// Edits.
inline constexpr uint32_t ES_LEFT = 0x0000u;
inline constexpr uint32_t ES_CENTER = 0x0001u;
inline constexpr uint32_t ES_RIGHT = 0x0002u;
inline constexpr uint32_t ES_UPPERCASE = 0x0008u;
inline constexpr uint32_t ES_PASSWORD = 0x0020u;
inline constexpr uint32_t ES_AUTOHSCROLL = 0x0080u;
inline constexpr uint32_t ES_OEMCONVERT = 0x0400u;
inline constexpr uint32_t ES_READONLY = 0x0800u;

// Statics.
inline constexpr uint32_t SS_LEFT = 0x00u;
inline constexpr uint32_t SS_CENTER = 0x01u;
inline constexpr uint32_t SS_RIGHT = 0x02u;
inline constexpr uint32_t SS_LEFTNOWORDWRAP = 0x0Cu;
inline constexpr uint32_t SS_NOPREFIX = 0x80u;

// Buttons: the low four bits are the button type.
inline constexpr uint32_t BS_TYPE_MASK = 0x0Fu;
inline constexpr uint32_t BS_PUSHBUTTON = 0x00u;
inline constexpr uint32_t BS_DEFPUSHBUTTON = 0x01u;
inline constexpr uint32_t BS_CHECKBOX = 0x02u;
inline constexpr uint32_t BS_AUTOCHECKBOX = 0x03u;
inline constexpr uint32_t BS_RADIOBUTTON = 0x04u;
inline constexpr uint32_t BS_3STATE = 0x05u;
inline constexpr uint32_t BS_AUTO3STATE = 0x06u;
inline constexpr uint32_t BS_GROUPBOX = 0x07u;
inline constexpr uint32_t BS_AUTORADIOBUTTON = 0x09u;
inline constexpr uint32_t BS_LEFTTEXT = 0x20u;

// List boxes.
inline constexpr uint32_t LBS_NOTIFY = 0x0001u;
inline constexpr uint32_t LBS_SORT = 0x0002u;
inline constexpr uint32_t LBS_NOINTEGRALHEIGHT = 0x0100u;
inline constexpr uint32_t LBS_DISABLENOSCROLL = 0x1000u;

// Combo boxes: the low two bits are the combo type.
inline constexpr uint32_t CBS_TYPE_MASK = 0x03u;
inline constexpr uint32_t CBS_SIMPLE = 0x01u;
inline constexpr uint32_t CBS_DROPDOWN = 0x02u;
inline constexpr uint32_t CBS_DROPDOWNLIST = 0x03u;
inline constexpr uint32_t CBS_AUTOHSCROLL = 0x0040u;
inline constexpr uint32_t CBS_OEMCONVERT = 0x0080u;
inline constexpr uint32_t CBS_SORT = 0x0100u;
inline constexpr uint32_t CBS_NOINTEGRALHEIGHT = 0x0400u;

// Shade controls: the low four bits are the shade type.
inline constexpr uint32_t BSS_TYPE_MASK = 0x0Fu;
inline constexpr uint32_t BSS_GROUP = 0x01u;  // a recessed box
inline constexpr uint32_t BSS_HDIP = 0x02u;   // a horizontal line
inline constexpr uint32_t BSS_VDIP = 0x03u;   // a vertical line
inline constexpr uint32_t BSS_HBUMP = 0x04u;  // a raised horizontal line
inline constexpr uint32_t BSS_VBUMP = 0x05u;  // a raised vertical line

// The value of a style word; false when the word is not known.
bool Style_Word(std::string_view word, uint32_t& value);
}  // namespace rc

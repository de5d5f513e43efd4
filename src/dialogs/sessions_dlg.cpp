/*
 * Lists the sessions of the disc in the writer, one row each, under a line with the space left,
 * and opens a directory listing for the selected row. SetupWindow fills the list through a chain
 * of device queries, and a failed one ends the dialog through Give_Up. SESExpand finds its session
 * from the row number alone, so rows must stay in session order.
 */
#include "dialogs/sessions_dlg.h"

#include <cerrno>
#include <memory>
#include <new>

#include "app/disc_report.h"
#include "device/disc_query.h"
#include "device/writer_commands.h"
#include "dialogs/cd_dir_dlg.h"
#include "support/error_queue.h"

namespace {
enum : int { Id_List = 101, Id_Done = 102, Id_Space = 103, Id_Expand = 104 };
}  // namespace

SessionsDlg_C::SessionsDlg_C(QWidget* parent, DeviceInfo_C& writer)
    : TDialog(parent, "CDSESSIONS"), writer_(writer), space_(this, Id_Space), list_(this, Id_List) {
  On_Command(Id_Done, [this] { Post_Close(IDOK); });
  On_Command(Id_Expand, [this] { SESExpand(); });
}

void SessionsDlg_C::SetupWindow() {
  TDialog::SetupWindow();
  Fill_Track_List();
}

// Returns normally after asking for the close, so a caller must return at once or it goes on with
// results it does not have.
void SessionsDlg_C::Give_Up(const char* text) {
  User_Message(ErrQ, text);
  Show_Errors(HWindow());
  Post_Close(IDCANCEL);
}

void SessionsDlg_C::Fill_Track_List() {
  const int32_t blocks = Space_Left(writer_);
  if (blocks == -1) {
    Give_Up("Unable to get the blocks left");
    return;
  }
  space_.Set_Text(Bytes_Available_Line(blocks).c_str());
  // A count of 0 is no failure: the loop below does not run and the list stays empty.
  const int16_t count = Session_Count(writer_);
  if (count == -1) {
    Give_Up("Unable to get session count in add last session");
    return;
  }
  int row = 0;
  for (int16_t s = 1; s <= count; ++s) {
    int16_t first = 0, tracks = 0;
    int32_t first_start = 0, total = 0;
    if (Session_Info(writer_, s, first, first_start, tracks, total) != 0) {
      Give_Up("Unable to query device tracks report");
      return;
    }
    // First track 3 with 2 tracks gives last 4. The 32-bit type keeps the sum and the loop counter
    // from overflowing 16 bits.
    const int32_t last = int32_t(first) + tracks - 1;
    int32_t start = 0, length = 0, unwritten = 0;
    for (int32_t t = first; t <= last; ++t) {
      if (Track_Info(writer_, int16_t(t), start, length, unwritten) != 0) {
        Give_Up("Unable to query device in tracks report");
        return;
      }
    }
    // Only the last session can have been left open.
    bool incomplete = false;
    if (s == count) {
      const int16_t complete = Last_Session_Complete(writer_, int16_t(last), uint32_t(first_start + total), true);
      if (complete == -1) {
        Give_Up("Unable to query device in tracks report");
        return;
      }
      // The -1 was dealt with above, so 0 alone means an open session here.
      incomplete = complete == 0;
    }
    list_.Insert_String(Session_Line(s, last - first + 1, start, length, incomplete).c_str(), row);
    ++row;
  }
}

void SessionsDlg_C::SESExpand() {
  const int sel = list_.Get_Sel_Index();
  if (sel < 0) {
    User_Message(ErrQ, "Must select a session to expand on");
    Show_Errors(HWindow());
    return;
  }
  // Row 0 is session 1, so row 2 opens session 3. The nothrow form returns null instead of
  // throwing, which makes the check below work.
  std::unique_ptr<CDDirDlg_C> dialog(new (std::nothrow) CDDirDlg_C(this, writer_, int16_t(sel + 1)));
  if (!dialog) {
    errno = ENOMEM;
    Problem_Occurred(ErrQ, "Unable to allocate space in SESExpand");
    Show_Errors(HWindow());
    Post_Close(IDCANCEL);
    return;
  }
  if (dialog->Execute() == -1 && !ErrQ.Empty()) Show_Errors(HWindow());
}

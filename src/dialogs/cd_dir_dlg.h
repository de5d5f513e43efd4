#pragma once
// The directory listing of one session of the disc in the writer, one directory at a time, from
// which a file or a directory tree is copied to disk.
#include <cstdint>

#include "device/device_info.h"
#include "device/disc_tree.h"
#include "iso9660/iso9660_types.h"
#include "platform/dialogkit/controls.h"
#include "platform/dialogkit/dialog.h"

// On the template CDDIR: list 101, Copy 102, Expand 103, Done 104 (Cancel while a copy runs). On a
// session with Rock Ridge a row shows the long name with the level 1 name beside it, and Copy gives
// what it makes the long names, permission bits and modification times.
class CDDirDlg_C : public TDialog {
public:
  // session counts from 1.
  CDDirDlg_C(QWidget* parent, DeviceInfo_C& device, int16_t session);

  void SetupWindow() override;
  // Not while a copy runs or the list fills: a close then cancels the copy (the dialog stays until
  // it stopped) or stops the listing.
  bool CanClose() override;

  // Lists Current_Dir, "." and ".." first, serving the window meanwhile; Done or a close then stops
  // the listing and ends the dialog. 0 / -1.
  int16_t Fill_Dir_List();
  void CmDirDone();
  void CmDirExpand();
  void CmDirCopy();

  const DirRec& Current() const { return Current_Dir; }
  bool Copying() const { return Copy_Running != 0; }
  bool Filling() const { return filling_; }

private:
  // The lines that go into the list in one step: as many as it holds already, within these.
  static constexpr size_t Fill_Chunk_Least = 4096;
  static constexpr size_t Fill_Chunk_Most = 65536;

  // The record of the selected row, found by walking Current_Dir again, serving the window
  // meanwhile. 0, or -1 with the messages queued.
  int16_t Find_Selection(DirRec& found);
  void Stop_Fill(int result);
  void Close_Or_Cancel();
  void Cancel_Copy();

  DeviceInfo_C& device_;
  int16_t session_;
  DirRec Current_Dir;
  DiscTree tree_;
  uint8_t Copy_Running = 0;
  uint8_t Copy_Cancel = 0;
  bool walking_ = false;  // Expand or Copy is walking the directory and pumping messages
  bool filling_ = false;  // the list is being filled, pumping messages
  bool fill_stop_ = false;
  int fill_result_ = 0;     // the dialog's result once a stopped fill ends
  TListBox list_;
  TButton done_;
  TButton expand_;
  TButton copy_;
};

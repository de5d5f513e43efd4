#pragma once
// The image output of the image builder. Mode 1 writes the image file through a buffer of its own;
// mode 2 writes straight to the CD writer: the builder fills a ring of large memory elements and
// full elements go to the writer, 30 blocks per WRITE(10), while the builder fills the others.
//
// The ring's size follows the writer. One without underrun protection must never wait for data once
// it has started: the ring takes three quarters of the free memory, writing starts when it is full,
// and a ring that runs empty ends the writing ("Interemediate buffer empty"). One with protection
// takes a pause between WRITEs without harm, so a few seconds of writing suffice: the ring is capped
// at Protected_Ring_Bytes, and when it runs empty the next element goes as soon as it is full.
//
// Calling order: Set_File or Set_Device, Open_Output, then per chunk Get_Buffer and CDWrite with
// exactly the bytes placed (never more than granted), Tell as needed, Close_Output, Finish_Output.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>

#include "device/device_info.h"
#include "device/ring_toucher.h"
#include "platform/host/memory_info.h"
#include "support/low_memory.h"

// The free physical memory as free pages and page size: 0, or -1 when it cannot be told.
using MemoryQueryFn = std::function<int(MemoryFigures* figures)>;

// Elements in the ring of the mode 2 output, set by its Open_Output; one such output at a time.
extern uint32_t Queue_Count;

class ImageFile_C {
public:
  static constexpr uint16_t Element_Size = 61440;      // a ring element and every full WRITE
  static constexpr uint16_t File_Buffer_Size = 30720;  // mode 1
  static constexpr uint16_t Srb_Size = 92;
  static constexpr uint32_t Min_Usable_Memory = 500000;
  // The ring for a writer with underrun protection: 136 elements, just under 8 MiB. About a second
  // at 52x, several at the speeds of older writers, twice the FIFO cdrecord takes by default; more
  // only keeps the image in memory, since the drive's protection covers a pause anyway.
  static constexpr uint32_t Protected_Ring_Bytes = uint32_t(8) << 20;

  ImageFile_C();
  // Frees the buffers and the low memory; it does not drain. A write still in flight is waited
  // for first (aborted at its time limit or a stop request, and waited for until it has ended), so
  // the writer never lands in low memory lent out again. After a stop request no further WRITE is
  // handed over: the disc is left as a cut write leaves it, for Fix CD to repair.
  ~ImageFile_C();
  ImageFile_C(const ImageFile_C&) = delete;
  ImageFile_C& operator=(const ImageFile_C&) = delete;

  // Mode 1. The stream is handed over: Close_Output closes it, or the destructor if it never ran.
  void Set_File(std::FILE* file);
  // Mode 2. The entry stays the caller's and must outlive this object.
  void Set_Device(const DeviceInfo_C* writer);

  int16_t Open_Output(uint8_t last_session, uint32_t start_address, uint8_t audio);
  // Where the next bytes go; granted is at most wanted (a whole 2048-byte block always fits).
  uint8_t* Get_Buffer(uint32_t wanted, uint16_t& granted);
  // Commits the n bytes just placed at the Get_Buffer address. n on success; mode 1: the count the
  // file took; mode 2: -1 on failure.
  int32_t CDWrite(uint16_t n);
  // Mode 1: the file position or -1; mode 2: the bytes committed since Open_Output.
  int64_t Tell();
  int16_t Close_Output();   // mode 1: close the file; mode 2: drain the ring
  int16_t Finish_Output();  // mode 2: flush and fixate
  // Mode 2: the builder was cancelled. No further WRITE is handed over; says once that the writing
  // was stopped and, when blocks were written, that the session is left for Fix CD to repair.
  void Stop();

  // Where Open_Output (mode 2) reads the free memory from; tests give a figure of their own.
  MemoryQueryFn Memory_Query = [](MemoryFigures* figures) { return Memory_Figures(figures); };

  uint8_t Srb_Template[Srb_Size] = {};
  int16_t Mode = 0;
  std::FILE* Out_File = nullptr;
  const DeviceInfo_C* Device = nullptr;
  LowMemory_C Srb_Memory;
  LowMemory_C Transfer_Memory;
  std::unique_ptr<uint8_t[]> File_Buffer;
  std::unique_ptr<uint8_t*[]> Queue;  // Queue_Count elements of Element_Size bytes
  uint8_t Last_Session = 0;
  uint8_t Writing = 0;
  uint8_t Audio = 0;
  uint8_t Underrun_Safe = 0;  // the writer protects against buffer underruns (Prepare_Writer says)
  uint64_t Bytes_Written = 0;  // a session may pass 4 GiB
  uint32_t Next_Address = 0;
  uint32_t Start_Address = 0;
  uint8_t Output_Open = 0;      // Open_Output readied the writer
  uint8_t Handed_Over_Any = 0;  // a WRITE went to the writer: the disc holds an open session
  uint8_t Stop_Told = 0;     // no further WRITE, and said so
  uint16_t Fill_Offset = 0;
  uint32_t Fill_Index = 0;  // ring indices: the ring may hold far more than 65535 elements
  uint32_t Write_Index = 0;
  uint8_t* Srb = nullptr;
  uint8_t* Transfer = nullptr;
  std::chrono::steady_clock::time_point Write_Handed_Over;  // the write in flight's time limit counts from here

private:
  // The elements live in one anonymous mapping, so pages the builder never reaches cost nothing.
  struct RingRelease {
    size_t bytes;
    void operator()(uint8_t* base) const;
  };
  using RingMemory = std::unique_ptr<uint8_t, RingRelease>;

  uint32_t Next(uint32_t index) const { return index + 1 == Queue_Count ? 0 : index + 1; }
  uint8_t Status() const;
  int16_t Open_File_Output();
  int16_t Open_Device_Output(uint8_t last_session, uint32_t start_address, uint8_t audio);
  void Shrink_Ring(uint32_t elements);  // before the first byte is placed
  void Point_Queue();                   // each element's address in the ring
  void Queue_Write(uint16_t n, const uint8_t* element);
  void Wait_Write();
  bool Write_Succeeded();  // waits for the write in flight; a failed one is reported
  bool Stopped();          // a stop was requested: no further WRITE (reported once)
  void Tell_Stopped();
  int16_t Drain();
  void Release(uint32_t index);  // gives an element's pages back (they read as zeros after)
  void Release_Held();           // the elements Release has gathered so far
  void Release_Spare();          // stops the toucher; gives back every element without bytes to write
  int32_t Device_Write(uint16_t n);

  static constexpr uint32_t Release_Run = 32;  // elements given back together, about 2 MiB
  uint32_t Release_First = 0;
  uint32_t Release_Count = 0;
  RingMemory Ring{nullptr, RingRelease{0}};
  std::unique_ptr<RingToucher> Toucher;  // after Ring: it stops before the ring is unmapped
};

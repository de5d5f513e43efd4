#include "device/image_file.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "device/aspi_transport.h"
#include "device/device_wait.h"
#include "device/scsi_cmd.h"
#include "device/writer_commands.h"
#include "device/writer_dialect.h"
#include "scsi/opcodes.h"
#include "scsi/srb.h"
#include "support/byte_order.h"
#include "support/error_queue.h"
#include "support/message_pump.h"
#include "support/progress.h"
#include "support/stop_request.h"

uint32_t Queue_Count = 0;

namespace {
constexpr uint8_t Write10 = scsi::op::Write_10;
}  // namespace

void ImageFile_C::RingRelease::operator()(uint8_t* base) const { munmap(base, bytes); }

ImageFile_C::ImageFile_C() = default;

ImageFile_C::~ImageFile_C() {
  if (Srb_Memory.Allocated && Srb && Status() == scsi::srb::Status_Pending) Wait_Write();
  if (Out_File) std::fclose(Out_File);
}

void ImageFile_C::Set_File(std::FILE* file) {
  Out_File = file;
  Mode = 1;
}

void ImageFile_C::Set_Device(const DeviceInfo_C* writer) {
  Device = writer;
  Mode = 2;
}

uint8_t ImageFile_C::Status() const { return Read_Srb_Status(Srb); }

int16_t ImageFile_C::Open_Output(uint8_t last_session, uint32_t start_address, uint8_t audio) {
  if (Mode == 2) return Open_Device_Output(last_session, start_address, audio);
  return Open_File_Output();
}

int16_t ImageFile_C::Open_File_Output() {
  File_Buffer.reset(new (std::nothrow) uint8_t[File_Buffer_Size]);
  if (!File_Buffer) {
    errno = ENOMEM;
    Problem_Occurred(ErrQ, "Unable to allocate space for file buffer");
    return -1;
  }
  Bytes_Written = 0;
  return 0;
}

int16_t ImageFile_C::Open_Device_Output(uint8_t last_session, uint32_t start_address, uint8_t audio) {
  MemoryFigures memory;
  if (!Memory_Query || Memory_Query(&memory) != 0) {
    User_Message(ErrQ, "Unable to query memory manager");
    return -1;
  }
  // Three quarters of what is free; the product needs 64 bits on any machine of today.
  const uint64_t usable = uint64_t(double(memory.free_pages * memory.page_size) * 0.75);
  if (usable < Min_Usable_Memory) {
    User_Message(ErrQ, "Less than 1/2 a meg available real memory");
    return -1;
  }
  Queue_Count = uint32_t(usable / Element_Size);

  Queue.reset(new (std::nothrow) uint8_t*[Queue_Count]());
  if (!Queue) {
    errno = ENOMEM;
    Problem_Occurred(ErrQ, "Unable to allocate cd queue elements");
    return -1;
  }

  if (Srb_Memory.Allocate(Srb_Size) != 0) return -1;
  Srb = Srb_Memory.Address;
  Srb[scsi::srb::Status] = scsi::srb::Status_Done;  // so that the first completion check finds "done"
  if (Transfer_Memory.Allocate(Element_Size) != 0) return -1;
  Transfer = Transfer_Memory.Address;

  const uint8_t write10[10] = {Write10};
  Fill_Execute_Srb(Srb_Template, Srb_Size, *Device, write10, sizeof write10, &Transfer_Memory, 0);

  Audio = audio;
  Writing = 0;
  Fill_Index = Write_Index = 0;
  Fill_Offset = 0;
  Release_Count = 0;
  Last_Session = last_session;
  Bytes_Written = 0;
  Next_Address = Start_Address = start_address;
  Output_Open = 0;
  Handed_Over_Any = 0;
  Stop_Told = 0;

  const size_t ring_bytes = size_t(Queue_Count) * Element_Size;
  Toucher.reset();
  void* base = mmap(nullptr, ring_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) {
    Problem_Occurred(ErrQ, "Unable to allocate memory for queue element");
    return -1;
  }
  Ring = RingMemory(static_cast<uint8_t*>(base), RingRelease{ring_bytes});
  Point_Queue();

  int32_t first_writable = 0;
  bool underrun_protected = false;
  if (Prepare_Writer(*Device, first_writable, Audio, &underrun_protected) == -1) {
    Program_Error(ErrQ, "Unable to start the cd cuting process");
    return -1;
  }
  Underrun_Safe = underrun_protected ? 1 : 0;
  if (Underrun_Safe) Shrink_Ring(Protected_Ring_Bytes / Element_Size);
  // Small pages, never huge ones: the toucher makes the pages present while the process's map is
  // held, and a huge page that is slow to come (tens of ms each on a busy host) keeps every thread
  // that maps memory waiting that long per call, the window's among them (Qt starts its painting
  // threads so). A chunk of small pages holds the map for about a millisecond. Only an aid: it may
  // be absent.
  Toucher.reset(new (std::nothrow) RingToucher(Ring.get(), size_t(Queue_Count) * Element_Size));
  if (Next_Address != uint32_t(first_writable)) {
    // The image was laid out for another place than where the writer will put it.
    User_Message(ErrQ, "Conflicting start addresses");
    return -1;
  }
  Output_Open = 1;
  return 0;
}

// The mapping was made before the writer could say whether it protects against underruns; nothing
// of it has been touched yet, so the part past the smaller ring simply goes.
void ImageFile_C::Shrink_Ring(uint32_t elements) {
  if (elements >= Queue_Count) return;
  std::unique_ptr<uint8_t*[]> queue(new (std::nothrow) uint8_t*[elements]());
  if (queue) Queue = std::move(queue);  // else the larger table serves
  const size_t kept = size_t(elements) * Element_Size;
  uint8_t* base = Ring.release();
  munmap(base + kept, size_t(Queue_Count) * Element_Size - kept);
  Ring = RingMemory(base, RingRelease{kept});
  Queue_Count = elements;
  Point_Queue();
}

void ImageFile_C::Point_Queue() {
  for (uint32_t i = 0; i < Queue_Count; ++i) Queue[i] = Ring.get() + size_t(i) * Element_Size;
}

uint8_t* ImageFile_C::Get_Buffer(uint32_t wanted, uint16_t& granted) {
  if (Mode == 2) {
    if (!Queue) {
      granted = 0;
      return nullptr;
    }
    const uint32_t room = Element_Size - Fill_Offset;
    granted = uint16_t(wanted < room ? wanted : room);
    return Queue[Fill_Index] + Fill_Offset;
  }
  granted = uint16_t(wanted < File_Buffer_Size ? wanted : File_Buffer_Size);
  return File_Buffer.get();
}

int32_t ImageFile_C::CDWrite(uint16_t n) {
  if (Mode == 2) return Device_Write(n);
  Service_Messages_If_Due();
  if (!Out_File || !File_Buffer) return 0;
  const size_t written = std::fwrite(File_Buffer.get(), 1, n, Out_File);
  Bytes_Written += written;
  Progress_Advance(Bytes_Written / Sector_Size);
  return int32_t(written);
}

int32_t ImageFile_C::Device_Write(uint16_t n) {
  if (!Queue || Stop_Told) return -1;
  // Terminate and Ctrl-C are seen while the ring fills and while it is written.
  Service_Messages_If_Due();
  Bytes_Written += n;
  if (Writing) {
    // Every element is full and the next one to fill is the one in flight.
    if (Fill_Offset == 0 && Fill_Index == Write_Index) Wait_Write();
    const uint8_t status = Status();
    if (status != scsi::srb::Status_Pending) {
      if (status != scsi::srb::Status_Done) {
        Report_Write_Failure(*Device, Srb);
        return -1;
      }
      Write_Index = Next(Write_Index);
      if (Write_Index == Fill_Index) {
        Writing = 0;
        // A protected writer waits for the next element; the others have lost the stream.
        if (!Underrun_Safe) {
          User_Message(ErrQ, "Interemediate buffer empty");
          return -1;
        }
      } else {
        if (Stopped()) return -1;
        Queue_Write(Element_Size, Queue[Write_Index]);
      }
    }
  }
  Fill_Offset = uint16_t(Fill_Offset + n);
  if (Fill_Offset >= Element_Size) {
    Fill_Offset = 0;
    Fill_Index = Next(Fill_Index);
    if (Toucher) Toucher->Filled(size_t(Fill_Index) * Element_Size);
    // The whole ring is full: the writer starts now and runs from a full buffer. A protected writer
    // whose ring ran empty goes on with the element just filled.
    if (!Writing && (Fill_Index == Write_Index || (Underrun_Safe && Handed_Over_Any))) {
      if (Stopped()) return -1;
      Writing = 1;
      Queue_Write(Element_Size, Queue[Write_Index]);
    }
  }
  Progress_Advance(Bytes_Written / Sector_Size);
  return n;
}

bool ImageFile_C::Stopped() {
  if (!Stop_Requested()) return false;
  Writing = 0;
  Tell_Stopped();
  return true;
}

void ImageFile_C::Stop() {
  if (Mode != 2) return;
  Writing = 0;
  if (Output_Open) Tell_Stopped();
}

void ImageFile_C::Tell_Stopped() {
  if (Stop_Told) return;
  Stop_Told = 1;
  User_Message(ErrQ, Writing_Stopped_Text);
  // Blocks on the disc and no fixation: the session is incomplete. Before the first WRITE the disc
  // is as it was.
  if (Handed_Over_Any) User_Message(ErrQ, Incomplete_Session_Text);
}

void ImageFile_C::Queue_Write(uint16_t n, const uint8_t* element) {
  std::memcpy(Transfer, element, n);
  std::memcpy(Srb, Srb_Template, Srb_Size);
  byte_order::Put_LE32(Srb + scsi::srb::Data_Length, n);
  Srb[scsi::srb::Cdb + 8] = uint8_t(n / Sector_Size);
  // A vendor-set writer takes each WRITE at the next block of the open track, so the address bytes
  // stay 0; an MMC writer wants the next writable address itself.
  if (Speaks_Mmc(*Device)) Put_BE32(Next_Address, Srb + scsi::srb::Cdb + 2);
  Handed_Over_Any = 1;
  Call_ASPI_Past_Busy(Srb_Memory);
  Write_Handed_Over = std::chrono::steady_clock::now();
  Next_Address += n / Sector_Size;
}

void ImageFile_C::Wait_Write() { Wait_For_Srb(Srb_Memory, Write_Handed_Over, Poll::Spin); }

bool ImageFile_C::Write_Succeeded() {
  Wait_Write();
  if (Status() == scsi::srb::Status_Done) return true;
  Report_Write_Failure(*Device, Srb);
  return false;
}

int64_t ImageFile_C::Tell() {
  if (Mode == 2) return Bytes_Written;
  if (!Out_File) return -1;
  return int64_t(std::ftell(Out_File));
}

int16_t ImageFile_C::Close_Output() {
  if (Mode == 2) return Drain();
  if (!Out_File) return 0;
  const int result = std::fclose(Out_File);
  Out_File = nullptr;
  if (result != 0) {
    Problem_Occurred(ErrQ, "Failure closing image file");
    return -1;
  }
  return 0;
}

int16_t ImageFile_C::Drain() {
  if (!Queue) return -1;
  // Nothing is placed any more: the toucher has nothing to run ahead of, and elements without
  // bytes to write will never be used again.
  Release_Spare();
  if (!Writing && Write_Index == Fill_Index && Fill_Offset == 0) return 0;  // nothing buffered
  // What the ring holds goes to the writer now: the stage the user waits for.
  Progress_Begin("Writing to the CD", (Bytes_Written + Sector_Size - 1) / Sector_Size, ProgressUnit::Blocks,
                 Next_Address - Start_Address);
  if (!Writing) {
    if (Stopped()) return -1;
    // Blocks were handed over before and the writing stopped since: open a new track. An MMC
    // writer's track stays open and takes the next WRITE at its address: a new track there would
    // pad the first one and shift every block behind it.
    if (Next_Address != Start_Address && !Speaks_Mmc(*Device)) {
      Flush_Cache(*Device);
      Start_Write(*Device, Audio);
    }
    const bool only_partial = Write_Index == Fill_Index;
    Queue_Write(only_partial ? Fill_Offset : Element_Size, Queue[Write_Index]);
    Release(Write_Index);
    if (!only_partial) Writing = 1;
  }
  while (Writing) {
    Service_Messages_If_Due();  // a fast writer ends each WRITE inside the hand-over's own wait
    if (!Write_Succeeded() || Stopped()) return -1;
    Progress_Advance(Next_Address - Start_Address);
    Write_Index = Next(Write_Index);
    if (Write_Index != Fill_Index) {
      Queue_Write(Element_Size, Queue[Write_Index]);
      Release(Write_Index);
    } else {
      if (Fill_Offset > 0) {
        Queue_Write(Fill_Offset, Queue[Write_Index]);
        Release(Write_Index);
      }
      Writing = 0;
    }
  }
  Release_Held();
  if (!Write_Succeeded()) return -1;
  Progress_Advance(Next_Address - Start_Address);
  return 0;
}

// Only while draining: the element's bytes are in the transfer block now and nothing refills it.
// Its pages go back soon, so the drive's own buffers taken meanwhile do not add to the ring's. They
// go a run of elements at a time: each call interrupts every core that runs one of our threads.
void ImageFile_C::Release(uint32_t index) {
  if (Release_Count > 0 && index != Release_First + Release_Count) Release_Held();  // the ring wrapped
  if (Release_Count == 0) Release_First = index;
  if (++Release_Count == Release_Run) Release_Held();
}

void ImageFile_C::Release_Held() {
  if (Release_Count == 0) return;
  // Only an aid: the pages stay if it is refused.
  madvise(Queue[Release_First], size_t(Release_Count) * Element_Size, MADV_DONTNEED);
  Release_Count = 0;
}

void ImageFile_C::Release_Spare() {
  const size_t ring_bytes = size_t(Queue_Count) * Element_Size;
  size_t made = 0;
  if (Toucher) {
    Toucher->Stop();  // first: a page it makes present after the count would stay
    made = Toucher->Made();
    Toucher.reset();
  }
  if (Bytes_Written < ring_bytes) {
    // Never wrapped: the bytes lie in the elements up to the fill's, past it only what the toucher
    // made present.
    const size_t from = size_t(Fill_Index + 1) * Element_Size;
    if (made > from) madvise(Ring.get() + from, made - from, MADV_DONTNEED);
    return;
  }
  // Elements with bytes still to be written run from the first one not yet handed over to the
  // fill's (when it holds any); every other one was handed over and waits to be refilled.
  const uint32_t first = Writing ? Next(Write_Index) : Write_Index;
  const uint32_t full = Fill_Index >= first ? Fill_Index - first : Fill_Index + Queue_Count - first;
  const uint32_t held = full + (Fill_Offset > 0 ? 1 : 0);
  uint32_t at = (first + held) % Queue_Count;
  for (uint32_t spare = Queue_Count - held; spare > 0;) {
    const uint32_t run = std::min(spare, Queue_Count - at);  // up to the ring's end, then from 0
    madvise(Queue[at], size_t(run) * Element_Size, MADV_DONTNEED);
    spare -= run;
    at = (at + run) % Queue_Count;
  }
}

int16_t ImageFile_C::Finish_Output() {
  if (Mode != 2) return 0;
  if (Finish_CD(*Device, Last_Session) == -1) {
    Program_Error(ErrQ, "Failure finishing the CD");
    return -1;
  }
  return 0;
}

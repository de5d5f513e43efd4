#pragma once
// The error queue: every failure, refusal and notice is pushed here as a headline and a detail and
// shown later, all together, by Show_Errors.
#include <cstdint>

class Report_C;

using WindowHandle = void*;  // the owner of a message box or list dialog; null for none

class ErrQ_C {
public:
  ErrQ_C(int16_t count, int16_t width);
  ~ErrQ_C();
  ErrQ_C(const ErrQ_C&) = delete;
  ErrQ_C& operator=(const ErrQ_C&) = delete;

  void Add(const char* headline, const char* detail);
  // Pops the most recent pair into buffers of at least Width() + 1 bytes; empty texts when empty.
  void Get(char* headline, char* detail);

  int16_t Width() const { return width; }
  int16_t Count() const { return count; }
  int16_t Top() const { return top; }
  bool Empty() const { return top < 0; }

  Report_C* Status_Hook = nullptr;

private:
  char* headlines;
  char* details;
  int16_t width;
  int16_t count;
  int16_t top;
};

extern ErrQ_C ErrQ;

void Program_Error(ErrQ_C& q, const char* text);
void User_Error(ErrQ_C& q, const char* text);
void User_Message(ErrQ_C& q, const char* text);
void Problem_Occurred(ErrQ_C& q, const char* text);
// Queues text with, as its detail, the path it is about and, when err is not 0, the system's reason
// for err. A path too long for the detail keeps its end (the file's own name), marked by "...".
void File_Message(ErrQ_C& q, const char* text, const char* path, int err = 0);

// What Show_Errors shows through: one entry as a message box, two or more as the list dialog.
class ErrorDisplay {
public:
  virtual ~ErrorDisplay() = default;
  // A message box whose text is the headline and whose caption is the detail (stop icon, OK).
  virtual void Message_Box(WindowHandle owner, const char* text, const char* caption) = 0;
  // The list dialog; the lines are already in display order (newest entry first, details indented).
  virtual void List_Dialog(WindowHandle owner, const char* const* lines, int count) = 0;
};

// The display in use; by default the headless one that writes to standard error.
void Set_Error_Display(ErrorDisplay* display);
ErrorDisplay* Error_Display();

void Show_Errors(WindowHandle owner);

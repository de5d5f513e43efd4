#pragma once
// The disc's image file: block n at byte offset n * 2048, holes where nothing was written. Opened
// when first needed; the file and its folders are made by the first write.
#include <cstdint>
#include <string>

class DiscImage {
public:
  static constexpr uint32_t Block = 2048;

  explicit DiscImage(std::string path) : path(std::move(path)) {}
  ~DiscImage() { Close(); }
  DiscImage(const DiscImage&) = delete;
  DiscImage& operator=(const DiscImage&) = delete;

  const std::string& Path() const { return path; }
  bool Exists() const;  // a regular file is there
  // Makes the file ready for writing; `fresh` empties it first (a blank disc). 0 / -1.
  int Prepare_Write(bool fresh);
  int Write(uint32_t lba, const uint8_t* data, uint32_t blocks);
  int Write_Zeros(uint32_t lba, uint32_t blocks);
  // Holes and blocks past the end of the file read as zeros. 0 / -1.
  int Read(uint32_t lba, uint8_t* data, uint32_t blocks);
  int Sync();  // data to stable storage; 0 when nothing is open
  void Close();

private:
  std::string path;
  int fd = -1;
  bool writable = false;
};

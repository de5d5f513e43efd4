#pragma once
// A narrow way in for the few tests that need a builder state only a whole job would set up: the
// layout counters, an output of the test's own, a work file that fails its writes, or the number
// of threads beside the builder.
#include <cstdio>
#include <memory>

#include "image/cd_image.h"

struct CDImageTestAccess {
  static Layout_T& Layout(CDImage_C& image) { return image.Layout; }
  static std::unique_ptr<ImageFile_C>& Image_File(CDImage_C& image) { return image.Image_File; }
  static std::FILE*& Dir_File(CDImage_C& image) { return image.Dir_File; }
  // The threads beside the builder, whatever the host's cores, so that a test meets them (or not).
  static void Set_Helpers(CDImage_C& image, int threads) { image.Helper_Threads = threads; }
};

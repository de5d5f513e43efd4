/*
 * Runs a virtual writer in a forked child, leaving the parent its pid and claim result.
 */
#include "common/disc_holder.h"

#include "common/holder_child.h"
#include "virtual_writer/virtual_writer.h"

DiscHolder::DiscHolder(const std::filesystem::path& disc) {
  const HolderChild child = Start_Holder([&] {
    VirtualWriterConfig config;
    config.disc_path = disc.string();
    config.settle_ms = 0;
    // Kept, with its claim, until the child is killed.
    return (new VirtualWriter(config))->Claimed();
  });
  pid = child.pid;
  holds = child.holds;
}

// A repeat call does nothing, as the first leaves pid at -1.
void DiscHolder::Kill() { Kill_Holder(pid); }

#pragma once
// The virtual CD writer on the ASPI manager, as tests set it up: its disc in the test's folder, no
// settle time, alone at adapter 0, target 4.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "device/device_info.h"
#include "virtual_writer/virtual_writer.h"

VirtualWriterConfig Test_Writer_Config(const std::filesystem::path& disc);

// Restarts the manager with writer alone on adapter 0 at target 4 and starts the device layer; an
// admission wait, when given, replaces the adapter's. true when the device layer started.
bool Start_Virtual_Bus(const std::shared_ptr<VirtualWriter>& writer,
                       std::optional<std::chrono::milliseconds> admission_wait = std::nullopt);

// That writer's entry, as the bus scan makes it.
DeviceInfo_C Test_Writer_Entry();

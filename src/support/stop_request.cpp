/*
 * Keeps one atomic stop flag; relaxed order passes only the flag itself between threads, no other
 * data.
 */
#include "support/stop_request.h"

#include <atomic>

namespace {
std::atomic<bool> stop_requested{false};
}

void Request_Stop() { stop_requested.store(true, std::memory_order_relaxed); }
void Clear_Stop_Request() { stop_requested.store(false, std::memory_order_relaxed); }
bool Stop_Requested() { return stop_requested.load(std::memory_order_relaxed); }

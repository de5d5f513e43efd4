#pragma once
// A SCSI target for the manager's own tests: answers with a set reply, fills data-in buffers with a
// pattern, keeps what data-out commands sent, and can hold commands until released.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "scsi/scsi_target.h"

class FakeTarget final : public ScsiTarget {
public:
  explicit FakeTarget(uint8_t type = 4) : type(type) {}

  uint8_t Device_Type() override { return type; }

  ScsiReply Execute(const uint8_t* cdb, uint8_t cdb_length, uint8_t* data, uint32_t length) override {
    std::unique_lock<std::mutex> hold(lock);
    commands.emplace_back(cdb, cdb + cdb_length);
    max_running = std::max(max_running, ++running);
    changed.notify_all();
    changed.wait(hold, [&] { return !held; });
    if (busy_left > 0) {
      --busy_left;
      --running;
      ScsiReply busy;
      busy.outcome = ScsiOutcome::Busy;
      return busy;
    }
    if (Scsi_Direction(cdb[0], length) == ScsiDirection::Out) {
      received.assign(data, data + length);
    } else {
      for (uint32_t i = 0; i < length; ++i) data[i] = Pattern(cdb[1], i);
    }
    ScsiReply r = reply;
    r.transferred = length;
    --running;
    return r;
  }

  static uint8_t Pattern(uint8_t seed, uint32_t i) { return uint8_t(i * 7 + seed); }

  void Hold() {
    std::lock_guard<std::mutex> g(lock);
    held = true;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> g(lock);
      held = false;
    }
    changed.notify_all();
  }
  // Waits until n commands have reached the target; false after a few seconds without.
  bool Wait_Entered(size_t n) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::seconds(10), [&] { return commands.size() >= n; });
  }
  // The next n commands are answered busy before anything is done.
  void Busy_Times(int n) {
    std::lock_guard<std::mutex> g(lock);
    busy_left = n;
  }
  void Set_Reply(const ScsiReply& r) {
    std::lock_guard<std::mutex> g(lock);
    reply = r;
  }
  std::vector<std::vector<uint8_t>> Commands() {
    std::lock_guard<std::mutex> g(lock);
    return commands;
  }
  std::vector<uint8_t> Received() {
    std::lock_guard<std::mutex> g(lock);
    return received;
  }
  int Max_Running() {
    std::lock_guard<std::mutex> g(lock);
    return max_running;
  }

private:
  const uint8_t type;
  std::mutex lock;
  std::condition_variable changed;
  bool held = false;
  int running = 0;
  int max_running = 0;
  int busy_left = 0;
  ScsiReply reply;
  std::vector<std::vector<uint8_t>> commands;
  std::vector<uint8_t> received;
};

// SPDX-License-Identifier: Apache-2.0
// Raw throughput of reassembly plus decoding: rmtBusReceiver::AcceptBytes
// on a receiver object without its thread, fed a recorded mix of MCU frames
// in reads of 50 bytes, as a multiple of the most frames the line can carry.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bus/bus_receiver.h"
#include "protocol/dispatch.h"

namespace {

std::vector<uint8_t> Frame(std::vector<uint8_t> message) {
  std::vector<uint8_t> f{0x22, static_cast<uint8_t>(message.size())};
  uint8_t sum = static_cast<uint8_t>(message.size());
  for (uint8_t b : message) {
    f.push_back(b);
    sum = static_cast<uint8_t>(sum + b);
  }
  f.push_back(static_cast<uint8_t>(0x100 - sum));
  return f;
}

}  // namespace

int main() {
  // The mix the MCU sends most: item updates of both groups, a clock, a
  // programme service name, a radio text piece and a key event.
  const std::vector<std::vector<uint8_t>> mix = {
      Frame({0x02, 0xF0, 0x03, 0x00, 0x14}),                              // volume
      Frame({0x02, 0xF0, 0x03, 0x04, 0x02}),                              // bass
      Frame({0x02, 0xF0, 0x04, 0x65, 0x43, 0x21, 0x00}),                  // MCU clock
      Frame({0x02, 0x00, 0x02, 0x27, 0x10}),                              // frequency
      Frame({0x02, 0x00, 0x05, 'R', 'A', 'D', 'I', 'O', ' ', '1', ' '}),  // PS name
      Frame({0x03, 0xF0, 0x07}),                                          // key
  };
  std::vector<uint8_t> stream;
  size_t frames_per_round = 0;
  while (stream.size() < 64 * 1024) {
    for (const auto& f : mix) stream.insert(stream.end(), f.begin(), f.end());
    frames_per_round += mix.size();
  }
  const double mean_frame_bytes = static_cast<double>(stream.size()) / frames_per_round;

  tavik::rmtBusReceiver receiver;  // no thread, no sender: frames are decoded only
  receiver.SetFrameSink(tavik::DispatchToProcessStores, nullptr);
  size_t frames = 0;
  const auto t0 = std::chrono::steady_clock::now();
  double elapsed = 0;
  while (elapsed < 1.0) {
    for (size_t off = 0; off < stream.size(); off += 50) {
      const size_t n = stream.size() - off < 50 ? stream.size() - off : 50;
      receiver.AcceptBytes(stream.data() + off, static_cast<uint32_t>(n));
    }
    frames += frames_per_round;
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  const double rate = frames / elapsed;
  // 19200 bit/s, 10 bits per byte: 1920 bytes per second.
  const double line_frames = 1920.0 / mean_frame_bytes;
  printf(
      "reassembly+decode\tframes_per_s=%.0f\tmean_frame_bytes=%.1f\tline_max_frames_per_s=%.0f"
      "\tmultiple=%.0f\n",
      rate, mean_frame_bytes, line_frames, rate / line_frames);
  return 0;
}

/*
 * Hashes several messages side by side by giving a lane kernel one run of whole blocks per lane.
 * Start claims a lane, Feed or FeedWhole queues its bytes as up to three runs, and Step moves all
 * lanes with a pending run forward together, calling done_ when a message ends. Queued runs mostly
 * point into the caller's memory, which must stay valid and unchanged until they are hashed.
 * Detach takes an unfinished message out of its lane to go on as an Md5.
 */
#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <utility>

#include "digest/md5.h"

namespace digest {

Md5Lanes::Md5Lanes(Done done, const kernels::LaneKernel& kernel) : done_(std::move(done)), kernel_(kernel) {}

void Md5Lanes::Start(std::size_t i, std::size_t tag) {
  Lane& lane = lanes_[i];
  assert(!lane.busy);
  lane.busy = true;
  lane.last = false;
  lane.in_place = false;
  lane.tag = tag;
  lane.length = 0;
  lane.runs = {};
  // An index past the last run means nothing is queued, so Step passes the lane over until it is
  // fed.
  lane.run = lane.runs.size();
  lane.carried = 0;
  for (int w = 0; w < 4; ++w) state_.words[w][i] = kernels::kInit[w];
  ++busy_;
  busy_lanes_ |= std::uint32_t{1} << i;
  unended_lanes_ |= std::uint32_t{1} << i;
}

void Md5Lanes::FeedWhole(std::size_t i, std::span<std::byte> room, std::size_t size) {
  Lane& lane = lanes_[i];
  assert(lane.busy && lane.length == 0 && room.size() >= PaddedSize(size));
  // The message, 0x80, zeros, and the length in bits.
  const std::size_t padded = PaddedSize(size);
  room[size] = std::byte{0x80};
  // The zeros also cover the eight length bytes, which are written next.
  std::memset(room.data() + size + 1, 0, padded - size - 1);
  const std::uint64_t bits = std::uint64_t{size} * 8;
  for (int b = 0; b < 8; ++b) room[padded - 8 + b] = std::byte(bits >> (8 * b));
  lane.length = size;
  lane.last = true;
  unended_lanes_ &= ~(std::uint32_t{1} << i);
  lane.in_place = true;
  lane.runs = {};
  lane.runs[1] = {room.data(), padded / 64};
  lane.run = 1;
}

// The runs are hashed in order: the block completed from carried bytes, the whole blocks in place,
// then the padded end. With 60 bytes carried and 100 fed, 4 complete a block, 64 form a whole one
// and 32 are carried on.
void Md5Lanes::Feed(std::size_t i, std::span<const std::byte> bytes, bool last) {
  Lane& lane = lanes_[i];
  assert(lane.busy && !lane.last && !Pending(lane));
  lane.length += bytes.size();
  lane.runs = {};
  lane.run = 0;
  if (lane.carried != 0) {
    const std::size_t take = std::min(bytes.size(), 64 - lane.carried);
    std::memcpy(lane.carry.data() + lane.carried, bytes.data(), take);
    lane.carried += take;
    bytes = bytes.subspan(take);
    if (lane.carried == 64) {
      // Copied because carry takes the new leftover bytes below, before Step has hashed this
      // block.
      lane.joined = lane.carry;
      lane.runs[0] = {lane.joined.data(), 1};
      lane.carried = 0;
    }
  }
  const std::size_t whole = bytes.size() / 64;
  lane.runs[1] = {bytes.data(), whole};
  bytes = bytes.subspan(64 * whole);
  std::memcpy(lane.carry.data() + lane.carried, bytes.data(), bytes.size());
  lane.carried += bytes.size();
  if (last) {
    // The bytes after the last whole block, 0x80, zeros, and the length in bits.
    lane.last = true;
    unended_lanes_ &= ~(std::uint32_t{1} << i);
    lane.tail.fill(std::byte{0});
    std::memcpy(lane.tail.data(), lane.carry.data(), lane.carried);
    lane.tail[lane.carried] = std::byte{0x80};
    // The 0x80 and the eight length bytes must fit: 55 carried bytes fill one block exactly, 56
    // need a second.
    const std::size_t blocks = lane.carried < 56 ? 1 : 2;
    const std::uint64_t bits = lane.length * 8;
    for (int b = 0; b < 8; ++b) lane.tail[64 * blocks - 8 + b] = std::byte(bits >> (8 * b));
    lane.runs[2] = {lane.tail.data(), blocks};
  }
  Advance(lane);
}

void Md5Lanes::Advance(Lane& lane) {
  while (lane.run < lane.runs.size() && lane.runs[lane.run].blocks == 0) ++lane.run;
}

void Md5Lanes::Step() {
  std::uint32_t active = 0;
  std::size_t blocks = 0;
  const std::byte* in[kernels::kMaxLanes];
  for (std::uint32_t each = busy_lanes_; each != 0; each &= each - 1) {
    const auto i = static_cast<std::size_t>(std::countr_zero(each));
    const Lane& lane = lanes_[i];
    if (!Pending(lane)) continue;
    const Run& run = lane.runs[lane.run];
    active |= std::uint32_t{1} << i;
    // One block count serves all lanes, so the shortest run decides: with runs of 5, 2 and 9
    // blocks, 2 are hashed and 3 and 7 stay queued.
    blocks = blocks == 0 ? run.blocks : std::min(blocks, run.blocks);
    in[i] = run.at;
  }
  if (active == 0) return;
  kernel_.run(state_, in, blocks, active);
  for (std::uint32_t each = active; each != 0; each &= each - 1) {
    const auto i = static_cast<std::size_t>(std::countr_zero(each));
    Lane& lane = lanes_[i];
    Run& run = lane.runs[lane.run];
    run.at += 64 * blocks;
    run.blocks -= blocks;
    Advance(lane);
    if (Pending(lane) || !lane.last) continue;
    // The lane is freed before done_ is called, so the callback may start it again; the loop walks
    // its own copy of the active bits.
    lane.busy = false;
    --busy_;
    busy_lanes_ &= ~(std::uint32_t{1} << i);
    const auto& w = state_.words;
    done_(lane.tag, DigestOf(w[0][i], w[1][i], w[2][i], w[3][i]));
  }
}

bool Md5Lanes::Detachable(std::size_t i) const {
  const Lane& lane = lanes_[i];
  // Not once its padded end is under way: the padding is not the message's.
  return lane.busy && !lane.in_place && !(lane.last && lane.run == 2 && lane.runs[2].at != lane.tail.data());
}

Md5 Md5Lanes::Detach(std::size_t i) {
  Lane& lane = lanes_[i];
  assert(Detachable(i));
  // When the end was fed, run 2 holds padding; its message bytes are added from tail below.
  const std::size_t whole_runs = lane.last ? 2 : 3;  // runs of the message's whole blocks
  std::uint64_t unhashed = lane.carried;
  for (std::size_t r = lane.run; r < whole_runs; ++r) unhashed += 64 * lane.runs[r].blocks;
  const std::uint32_t state[4] = {state_.words[0][i], state_.words[1][i], state_.words[2][i], state_.words[3][i]};
  // The count of bytes already hashed: of 300 with one block done, 192 in whole blocks and 44 left
  // over are unhashed, which gives 64.
  Md5 md5(state, lane.length - unhashed);
  for (std::size_t r = lane.run; r < whole_runs; ++r) md5.Update(std::span(lane.runs[r].at, 64 * lane.runs[r].blocks));
  md5.Update(std::span(lane.last ? lane.tail.data() : lane.carry.data(), lane.carried));
  lane.busy = false;
  --busy_;
  busy_lanes_ &= ~(std::uint32_t{1} << i);
  unended_lanes_ &= ~(std::uint32_t{1} << i);
  return md5;
}

}  // namespace digest

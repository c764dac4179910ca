// A Modbus meter behind the host callback: it answers the frames the translator sends through
// the host (DL_Info packets carrying a PDU, the unit id as sub-address) from a register table,
// and records every frame it got. Reads (functions 3 and 4) and writes (6 and 16) of registers;
// a register may be set to answer with an exception code, and the whole meter may be silent.
// Thread-safe: many requests may talk to one meter at once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "tools/byteorder.h"
#include "xl/dl_info.h"

namespace metertest {

class FakeMeter {
 public:
  struct Frame {
    uint32_t unit = 0;
    std::vector<uint8_t> pdu;  // function code and data
  };
  // Replaces the meter's answer to a frame: true and the reply PDU, or false to answer as usual.
  using Override = std::function<bool(const Frame&, std::vector<uint8_t>& replyPdu)>;

  // table 3 (input) or 4 (holding); reg is zero-based.
  void Set(uint16_t table, uint16_t reg, uint16_t value, uint32_t unit = 0) {
    std::lock_guard<std::mutex> hold(mLock);
    mRegisters[Key(unit, table, reg)] = value;
  }
  uint16_t Get(uint16_t table, uint16_t reg, uint32_t unit = 0) const {
    std::lock_guard<std::mutex> hold(mLock);
    const auto found = mRegisters.find(Key(unit, table, reg));
    return found == mRegisters.end() ? 0 : found->second;
  }
  // Every request that touches the register answers with the exception code (0: none again).
  void SetException(uint16_t table, uint16_t reg, uint8_t code, uint32_t unit = 0) {
    std::lock_guard<std::mutex> hold(mLock);
    if (code)
      mExceptions[Key(unit, table, reg)] = code;
    else
      mExceptions.erase(Key(unit, table, reg));
  }
  // A silent meter gives no reply: the host reports an empty answer.
  void SetSilent(bool silent) {
    std::lock_guard<std::mutex> hold(mLock);
    mSilent = silent;
  }
  // Without recording the meter keeps no frames (for long runs).
  void SetRecording(bool on) {
    std::lock_guard<std::mutex> hold(mLock);
    mRecording = on;
  }
  void SetOverride(Override o) {
    std::lock_guard<std::mutex> hold(mLock);
    mOverride = std::move(o);
  }

  std::vector<Frame> Frames() const {
    std::lock_guard<std::mutex> hold(mLock);
    return mFrames;
  }
  size_t FrameCount() const {
    std::lock_guard<std::mutex> hold(mLock);
    return mFrames.size();
  }
  void ClearFrames() {
    std::lock_guard<std::mutex> hold(mLock);
    mFrames.clear();
  }
  // The function codes of the frames, in order.
  std::vector<uint8_t> Functions() const {
    std::vector<uint8_t> out;
    for (const Frame& f : Frames()) out.push_back(f.pdu.empty() ? 0 : f.pdu[0]);
    return out;
  }

  // The host callback; the context is the meter.
  static int32_t Callback(void* context, const uint8_t* frame, int32_t length, uint8_t* buffer,
                          int32_t* replyLength) {
    auto* meter = static_cast<FakeMeter*>(context);
    DL_Info packet;
    ByteReader in(frame, static_cast<size_t>(length));
    ReadDL_Info(in, packet, false);
    Frame f;
    f.unit = packet.body.subAddress;
    f.pdu.assign(packet.Payload(), packet.Payload() + packet.PayloadLength());
    std::optional<std::vector<uint8_t>> pdu = meter->Answer(f);
    if (!pdu || !buffer) {
      *replyLength = 0;
      return 0;
    }
    DL_Info reply;
    reply.status = 0;
    reply.SetPayload(pdu->data(), pdu->size());
    ByteWriter out;
    out.Reserve(256 + pdu->size());
    WriteDL_Info(reply, out);
    const auto n = static_cast<int32_t>(out.Size());
    if (n > *replyLength) {
      *replyLength = 0;
      return 0;
    }
    std::copy(out.Data(), out.Data() + out.Size(), buffer);
    *replyLength = n;
    return 0;
  }

 private:
  static uint64_t Key(uint32_t unit, uint16_t table, uint16_t reg) {
    return (uint64_t{unit} << 32) | (uint64_t{table} << 16) | reg;
  }
  static uint16_t Word(const std::vector<uint8_t>& p, size_t at) {
    return static_cast<uint16_t>((p[at] << 8) | p[at + 1]);
  }
  static void PutWord(std::vector<uint8_t>& p, uint16_t w) {
    p.push_back(static_cast<uint8_t>(w >> 8));
    p.push_back(static_cast<uint8_t>(w));
  }
  // An exception of any register in the range, else 0. The caller holds the lock.
  uint8_t ExceptionOf(uint32_t unit, uint16_t table, uint16_t first, uint32_t count) const {
    for (uint32_t r = first; r < first + count; ++r) {
      const auto found = mExceptions.find(Key(unit, table, static_cast<uint16_t>(r)));
      if (found != mExceptions.end()) return found->second;
    }
    return 0;
  }

  std::optional<std::vector<uint8_t>> Answer(const Frame& f) {
    std::lock_guard<std::mutex> hold(mLock);
    if (mRecording) mFrames.push_back(f);
    if (mSilent) return std::nullopt;
    std::vector<uint8_t> reply;
    if (mOverride && mOverride(f, reply)) return reply;
    const std::vector<uint8_t>& p = f.pdu;
    if (p.empty()) return std::nullopt;
    const uint8_t function = p[0];
    auto exception = [&](uint8_t code) {
      return std::vector<uint8_t>{static_cast<uint8_t>(function | 0x80), code};
    };
    switch (function) {
      case 3:
      case 4: {
        if (p.size() < 5) return exception(3);
        const uint16_t table = function == 3 ? 4 : 3;
        const uint16_t start = Word(p, 1);
        const uint16_t count = Word(p, 3);
        if (uint8_t code = ExceptionOf(f.unit, table, start, count)) return exception(code);
        reply = {function, static_cast<uint8_t>(count * 2)};
        for (uint32_t r = start; r < uint32_t{start} + count; ++r) {
          const auto found = mRegisters.find(Key(f.unit, table, static_cast<uint16_t>(r)));
          PutWord(reply, found == mRegisters.end() ? 0 : found->second);
        }
        return reply;
      }
      case 6: {
        if (p.size() < 5) return exception(3);
        const uint16_t reg = Word(p, 1);
        if (uint8_t code = ExceptionOf(f.unit, 4, reg, 1)) return exception(code);
        mRegisters[Key(f.unit, 4, reg)] = Word(p, 3);
        return p;
      }
      case 16: {
        if (p.size() < 6) return exception(3);
        const uint16_t start = Word(p, 1);
        const uint16_t count = Word(p, 3);
        if (p.size() < 6 + size_t{count} * 2) return exception(3);
        if (uint8_t code = ExceptionOf(f.unit, 4, start, count)) return exception(code);
        for (uint16_t i = 0; i < count; ++i) {
          mRegisters[Key(f.unit, 4, static_cast<uint16_t>(start + i))] = Word(p, 6 + 2 * i);
        }
        return std::vector<uint8_t>(p.begin(), p.begin() + 5);
      }
      default:
        return exception(1);
    }
  }

  mutable std::mutex mLock;
  std::map<uint64_t, uint16_t> mRegisters;
  std::map<uint64_t, uint8_t> mExceptions;
  std::vector<Frame> mFrames;
  bool mSilent = false;
  bool mRecording = true;
  Override mOverride;
};

}  // namespace metertest

// Big-endian cursor over caller-owned memory and the CRC-16 (Modbus parameters) that protects the
// translator's own files.
#pragma once

#include <cstddef>
#include <cstdint>

struct ByteBuffer {
  uint32_t size = 0;      // bytes available (reading) or room (writing)
  uint32_t position = 0;  // offset of the next byte
  uint8_t* data = nullptr;

  ByteBuffer() = default;
  ByteBuffer(uint8_t* d, uint32_t s, uint32_t pos = 0) : size(s), position(pos), data(d) {}

  // True when width more bytes fit between position and size; never wraps.
  bool Fits(uint32_t width) const { return position <= size && size - position >= width; }
};

// Each returns true and advances when the whole field fits; otherwise false and nothing changes.
bool ReadUint16BE(ByteBuffer& buf, uint16_t& out);
bool WriteUint16BE(ByteBuffer& buf, uint16_t value);
bool ReadUint32BE(ByteBuffer& buf, uint32_t& out);
bool WriteUint32BE(ByteBuffer& buf, uint32_t value);

uint16_t Crc16Modbus(size_t length, const void* bytes);

#pragma once
// Little-endian fields of layout records, for the widgets' own Load and Save.

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace layoutio {
long BytesLeft(FILE* file);
bool ReadBytes(FILE* file, void* out, size_t size);
bool ReadU32(FILE* file, uint32_t& out);
bool ReadI32(FILE* file, int32_t& out);
bool ReadU8(FILE* file, uint8_t& out);
// A counted string of at most limit bytes (terminator included) into out, which holds limit;
// false when the count passes the limit or the file.
bool ReadCounted(FILE* file, uint32_t limit, char* out, uint32_t& length);
bool WriteBytes(FILE* file, const void* data, size_t size);
bool WriteU32(FILE* file, uint32_t v);
bool WriteU8(FILE* file, uint8_t v);
bool WriteCounted(FILE* file, const char* text);  // length with terminator, then the bytes
}  // namespace layoutio

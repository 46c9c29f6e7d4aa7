#pragma once
// Result codes of the engine's Windows-shaped interfaces (negative is failure), and bounded copies
// into fixed text buffers.

#include <cstdint>

using HRESULT = int32_t;

inline constexpr HRESULT S_OK          = 0;
inline constexpr HRESULT S_FALSE       = 1;
inline constexpr HRESULT E_FAIL        = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG  = static_cast<HRESULT>(0x80070057u);

constexpr bool Succeeded(HRESULT result) { return result >= 0; }
constexpr bool Failed(HRESULT result) { return result < 0; }

// Copies at most size - 1 bytes of source and always terminates the buffer.
// E_INVALIDARG when either pointer is null or size < 1 (the buffer is then left alone).
HRESULT StringCopyN(char* destination, const char* source, int32_t size);

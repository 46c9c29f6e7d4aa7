#pragma once
// Texts of the enumeration's values, as the settings dialog lists them.

#include "platform/gfx/Types.h"

#include <cstdint>

const char* DeviceTypeToString(gfx::DeviceType type);
const char* MultisampleTypeToString(gfx::MultiSampleType type);
const char* VertexProcessingTypeToString(int32_t type);
const char* PresentIntervalToString(uint32_t interval);
const char* FormatToString(gfx::Format format);

// The data-file model read from plain text: "[Section]" lines, then key=value lines. Used for the
// settings file the game writes itself, so there is no checksum and no modified flag.
#pragma once

#include "engine/core/DataFileModel.h"

class CDataFileNoPak : public CDataFileModel
{
public:
    CDataFileNoPak() = default;
    CDataFileNoPak(const CDataFileNoPak&) = delete;
    CDataFileNoPak& operator=(const CDataFileNoPak&) = delete;
    virtual ~CDataFileNoPak() = default;

    // False, with the contents unchanged, when the file cannot be opened.
    bool Load(const char* path);
    void Clear() { ClearModel(); }

    // Drop leading / trailing bytes that are at most 32 as signed bytes: blanks, line ends,
    // control bytes, and every byte from 0x80 up.
    static void TrimLeft(VelkaroEngine::CStr& text);
    static void TrimRight(VelkaroEngine::CStr& text);
};

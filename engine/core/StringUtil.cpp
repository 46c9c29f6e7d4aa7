/*
 * Copies text into a fixed buffer, cutting it to fit.
 */
#include "engine/core/StringUtil.h"

#include <cstring>

HRESULT StringCopyN(char* destination, const char* source, int32_t size)
{
    if (!destination || !source || size < 1)
        return E_INVALIDARG;
    size_t limit = static_cast<size_t>(size) - 1;
    size_t length = 0;
    // Testing the limit first keeps reads within size - 1 bytes: size 4 turns "abcdef" into "abc".
    while (length < limit && source[length] != '\0')
        ++length;
    std::memcpy(destination, source, length);
    destination[length] = '\0';
    destination[limit] = '\0';
    return S_OK;
}

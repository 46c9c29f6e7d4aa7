/*
 * Holds text as an exact-size heap block plus its length, where a null block means no text.
 * Replacing the content by copy or append builds a complete new block first and then hands it to
 * one function that frees the old one; moves pass the pointer over instead. The wildcard matcher
 * and its star step call each other and leave the stored text untouched.
 */
#include "engine/core/Str.h"

#include <charconv>
#include <cstring>

namespace VelkaroEngine {

namespace {

char* CopyBlock(const char* text, size_t length)
{
    // The extra byte holds the terminator, so an empty but non-null text still gets a one-byte
    // block.
    char* block = new char[length + 1];
    std::memcpy(block, text, length);
    block[length] = '\0';
    return block;
}

}  // namespace

CStr::CStr(const char* text)
{
    if (text) {
        size_t length = std::strlen(text);
        m_text = CopyBlock(text, length);
        m_length = static_cast<int32_t>(length);
    }
}

CStr::CStr(const CStr& other)
{
    if (other.m_text) {
        m_text = CopyBlock(other.m_text, static_cast<size_t>(other.m_length));
        m_length = other.m_length;
    }
}

CStr::CStr(CStr&& other) noexcept : m_length(other.m_length), m_text(other.m_text)
{
    // The source must give up the pointer, or both destructors would free the same block.
    other.m_length = 0;
    other.m_text = nullptr;
}

CStr& CStr::operator=(const CStr& other)
{
    Assign(other);
    return *this;
}

CStr& CStr::operator=(CStr&& other) noexcept
{
    // Without this test a self-move would free the block and then keep pointing at it.
    if (this != &other) {
        delete[] m_text;
        m_length = other.m_length;
        m_text = other.m_text;
        other.m_length = 0;
        other.m_text = nullptr;
    }
    return *this;
}

CStr& CStr::operator=(const char* text)
{
    Assign(text);
    return *this;
}

CStr::~CStr() { delete[] m_text; }

void CStr::Take(char* block, int32_t length)
{
    delete[] m_text;
    m_text = block;
    m_length = length;
}

// The new block is made before the old one goes, so assigning a string its own text is safe.
void CStr::Assign(const char* text)
{
    if (!text) {
        Take(nullptr, 0);
        return;
    }
    size_t length = std::strlen(text);
    Take(CopyBlock(text, length), static_cast<int32_t>(length));
}

void CStr::Assign(const CStr& other)
{
    if (!other.m_text) {
        Take(nullptr, 0);
        return;
    }
    Take(CopyBlock(other.m_text, static_cast<size_t>(other.m_length)), other.m_length);
}

// Appending a string to itself works because both copies are made before Take frees the old block.
// The result always has a block, even when neither side had text.
void CStr::Append(const CStr& other)
{
    size_t own = static_cast<size_t>(m_length);
    size_t add = static_cast<size_t>(other.m_length);
    char* block = new char[own + add + 1];
    if (m_text)
        std::memcpy(block, m_text, own);
    if (other.m_text)
        std::memcpy(block + own, other.m_text, add);
    block[own + add] = '\0';
    Take(block, static_cast<int32_t>(own + add));
}

void CStr::AppendText(const char* text) { Append(CStr(text)); }

bool CStr::operator!=(const char* other) const
{
    return std::strcmp(GetText(), other ? other : "") != 0;
}

// Literals and "?" consume one byte on each side; the first star hands the rest over. Since the
// match is anchored, text left over after the pattern ends is a mismatch.
bool CStr::WildcardMatch(const char* pattern, const char* text) const
{
    while (*pattern) {
        if (*pattern == '*')
            return WildcardMatchStar(pattern, text);
        if (*text == '\0')
            return false;
        if (*pattern != '?' && *pattern != *text)
            return false;
        ++pattern;
        ++text;
    }
    return *text == '\0';
}

// The references move the caller's own pointers, which is harmless because WildcardMatch returns
// this result at once. For "a*c" on "abcc", the first "c" fails because text remains, and the
// retry at the second "c" matches.
bool CStr::WildcardMatchStar(const char*& pattern, const char*& text) const
{
    while (*pattern == '*' || *pattern == '?') {
        if (*pattern == '?') {
            if (*text == '\0')
                return false;
            ++text;
        }
        ++pattern;
    }
    if (*pattern == '\0')
        return true;
    // The pattern now starts with a literal byte: only text positions holding it can match.
    for (;;) {
        while (*text != '\0' && *text != *pattern)
            ++text;
        if (*text == '\0')
            return false;
        if (WildcardMatch(pattern, text))
            return true;
        ++text;
    }
}

void CStr::SetFromDouble(double value)
{
    // One byte is withheld from to_chars because it writes no terminator. If conversion fails, the
    // string becomes empty.
    char buffer[64] = {};
    auto result = std::to_chars(buffer, buffer + sizeof(buffer) - 1, value, std::chars_format::general, 16);
    // The general form drops trailing zeros and never leaves a bare decimal point ("3", not "3.").
    *(result.ec == std::errc() ? result.ptr : buffer) = '\0';
    Assign(buffer);
}

}  // namespace VelkaroEngine

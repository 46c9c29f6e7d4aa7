#pragma once
// The engine's string: an exact-size heap copy of a zero-terminated byte string and its length.
// Bytes only: no encoding, no case folding. Every assignment and append allocates exactly the
// bytes needed; strings here are names, keys and chat lines, never bulk text.

#include <cstdint>

namespace VelkaroEngine {

class CStr {
public:
    // CArray moves its elements by byte copy; this string owns nothing that points into itself.
    using ByteMovable = void;

    CStr(const char* text = nullptr);  // null gives a string with no text block
    CStr(const CStr& other);
    CStr(CStr&& other) noexcept;
    CStr& operator=(const CStr& other);
    CStr& operator=(CStr&& other) noexcept;
    CStr& operator=(const char* text);
    virtual ~CStr();

    void Assign(const char* text);
    void Assign(const CStr& other);
    void Append(const CStr& other);
    void AppendText(const char* text);

    // Byte-wise, up to and including the terminator; a string without text compares as "".
    virtual bool operator!=(const char* other) const;
    bool         operator==(const char* other) const { return !(*this != other); }
    bool         operator!=(const CStr& other) const { return *this != other.GetText(); }
    bool         operator==(const CStr& other) const { return !(*this != other.GetText()); }

    // Anchored glob with "?" (one byte) and "*" (any run); works on its arguments only.
    virtual bool WildcardMatch(const char* pattern, const char* text) const;
    // The "*" step: skips the run of stars (each "?" inside it takes one text byte), then tries the
    // rest of the pattern at every later text position whose byte equals the pattern's next byte.
    virtual bool WildcardMatchStar(const char*& pattern, const char*& text) const;

    // 16 significant digits, fixed notation when they suffice, exponent notation otherwise; never
    // ends in a decimal point ("3", "0.5", "1e+20"). Independent of the locale.
    virtual void SetFromDouble(double value);

    int32_t     GetLength() const { return m_length; }
    bool        HasText() const { return m_text != nullptr; }
    const char* GetText() const { return m_text ? m_text : ""; }  // never null
    const char* GetRaw() const { return m_text; }                  // null when there is no text

private:
    void Take(char* block, int32_t length);  // frees the old block, keeps the new one

    int32_t m_length = 0;
    char*   m_text   = nullptr;
};

}  // namespace VelkaroEngine

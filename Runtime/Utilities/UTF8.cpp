/*
 * Converts between UTF-8 and UTF-16 one whole sequence at a time. The pointer-based converters
 * advance source and target together, and on any stop leave the source at the start of the
 * sequence that was not converted, so a caller can resume with more input or room. UTF-8 input is
 * checked in stages: lead byte, available length, structure, then decoded value. The count-based
 * overloads wrap these in lenient mode, with output sizes that cannot run out.
 */
#include "Runtime/Utilities/UTF8.h"

#include <cstddef>

namespace
{
const UTF32 kReplacementChar = 0xFFFD;
const UTF32 kMaxBMP = 0xFFFF;
const UTF32 kMaxUTF16 = 0x10FFFF;
const UTF32 kSurrogateHighStart = 0xD800;
const UTF32 kSurrogateHighEnd = 0xDBFF;
const UTF32 kSurrogateLowStart = 0xDC00;
const UTF32 kSurrogateLowEnd = 0xDFFF;

bool IsSurrogate(UTF32 c) { return c >= kSurrogateHighStart && c <= kSurrogateLowEnd; }

// Number of bytes after the lead byte, or -1 for a byte that cannot start a sequence (continuation bytes,
// the overlong leads 0xC0/0xC1, and leads of sequences longer than four bytes).
int TrailingBytes(UTF8 lead)
{
    if (lead < 0x80)
        return 0;
    if (lead < 0xC2)
        return -1;
    if (lead < 0xE0)
        return 1;
    if (lead < 0xF0)
        return 2;
    // Leads 0xF5-0xF7 are let through although they encode values above U+10FFFF; the converter
    // then rejects or replaces them according to its flags.
    if (lead < 0xF8)
        return 3;
    return -1;
}

// Well-formed structure: continuation bytes 0x80-0xBF and no overlong three- or four-byte form. Encoded
// surrogates and values above U+10FFFF pass; they are judged by value.
bool IsWellFormed(const UTF8* s, int trailing)
{
    for (int i = 1; i <= trailing; ++i)
    {
        if (s[i] < 0x80 || s[i] > 0xBF)
            return false;
    }
    // A second byte below 0xA0 here would encode a value under 0x800, which fits in two bytes.
    // Likewise 0xF0 followed by less than 0x90 would give a value under 0x10000, which fits in
    // three.
    if (s[0] == 0xE0 && s[1] < 0xA0)
        return false;
    if (s[0] == 0xF0 && s[1] < 0x90)
        return false;
    return true;
}
}

ConversionResult ConvertUTF8toUTF16(const UTF8** sourceStart, const UTF8* sourceEnd, UTF16** targetStart,
                                    UTF16* targetEnd, ConversionFlags flags)
{
    ConversionResult result = conversionOK;
    const UTF8* source = *sourceStart;
    UTF16* target = *targetStart;
    while (source < sourceEnd)
    {
        int trailing = TrailingBytes(*source);
        if (trailing < 0)
        {
            result = sourceIllegal;
            break;
        }
        // Equality also means truncated, since the lead byte needs room too: a three-byte sequence
        // has trailing 2 and needs 3 bytes left. This check has to come before IsWellFormed, which
        // reads those bytes.
        if (trailing >= sourceEnd - source)
        {
            result = sourceExhausted;
            break;
        }
        if (!IsWellFormed(source, trailing))
        {
            result = sourceIllegal;
            break;
        }

        UTF32 c;
        // The lead byte gives the top bits and each continuation byte six more. E2 82 AC yields
        // 0x2000 | 0x80 | 0x2C = U+20AC.
        switch (trailing)
        {
            case 0: c = source[0]; break;
            case 1: c = ((UTF32)(source[0] & 0x1F) << 6) | (source[1] & 0x3F); break;
            case 2: c = ((UTF32)(source[0] & 0x0F) << 12) | ((UTF32)(source[1] & 0x3F) << 6) | (source[2] & 0x3F); break;
            default:
                c = ((UTF32)(source[0] & 0x07) << 18) | ((UTF32)(source[1] & 0x3F) << 12) |
                    ((UTF32)(source[2] & 0x3F) << 6) | (source[3] & 0x3F);
                break;
        }

        if (IsSurrogate(c) || c > kMaxUTF16)
        {
            if (flags == strictConversion)
            {
                result = sourceIllegal;
                break;
            }
            c = kReplacementChar;
        }

        if (c <= kMaxBMP)
        {
            if (target >= targetEnd)
            {
                result = targetExhausted;
                break;
            }
            *target++ = (UTF16)c;
        }
        else
        {
            // Both halves must fit or neither is written, so the target never ends in half a pair
            // made here.
            if (targetEnd - target < 2)
            {
                result = targetExhausted;
                break;
            }
            // The 20 bits left after the subtraction split into ten for each half. U+1F600 becomes
            // 0xF600, giving 0x3D and 0x200, hence D83D DE00.
            c -= 0x10000;
            *target++ = (UTF16)((c >> 10) + kSurrogateHighStart);
            *target++ = (UTF16)((c & 0x3FF) + kSurrogateLowStart);
        }
        // Reached only once the output is written, so every earlier break leaves source on the
        // sequence that failed.
        source += trailing + 1;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

ConversionResult ConvertUTF16toUTF8(const UTF16** sourceStart, const UTF16* sourceEnd, UTF8** targetStart,
                                    UTF8* targetEnd, ConversionFlags flags)
{
    ConversionResult result = conversionOK;
    const UTF16* source = *sourceStart;
    UTF8* target = *targetStart;
    while (source < sourceEnd)
    {
        // Kept because source moves on before the outcome is known; each failure below rewinds to
        // it.
        const UTF16* sequenceStart = source;
        UTF32 c = *source++;
        if (c >= kSurrogateHighStart && c <= kSurrogateHighEnd)
        {
            if (source >= sourceEnd)
            {
                // The pair's second half may follow in a later call.
                source = sequenceStart;
                result = sourceExhausted;
                break;
            }
            UTF32 low = *source;
            if (low >= kSurrogateLowStart && low <= kSurrogateLowEnd)
            {
                // Reverses the split into halves: D83D DE00 gives 0xF400 + 0x200 + 0x10000 =
                // U+1F600.
                c = ((c - kSurrogateHighStart) << 10) + (low - kSurrogateLowStart) + 0x10000;
                ++source;
            }
            else if (flags == strictConversion)
            {
                source = sequenceStart;
                result = sourceIllegal;
                break;
            }
        }
        else if (flags == strictConversion && c >= kSurrogateLowStart && c <= kSurrogateLowEnd)
        {
            source = sequenceStart;
            result = sourceIllegal;
            break;
        }

        // The size is settled before anything is written, so a sequence that does not fit leaves
        // the target untouched.
        int bytes = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (targetEnd - target < bytes)
        {
            source = sequenceStart;
            result = targetExhausted;
            break;
        }
        switch (bytes)
        {
            case 1:
                *target++ = (UTF8)c;
                break;
            case 2:
                *target++ = (UTF8)(0xC0 | (c >> 6));
                *target++ = (UTF8)(0x80 | (c & 0x3F));
                break;
            case 3:
                *target++ = (UTF8)(0xE0 | (c >> 12));
                *target++ = (UTF8)(0x80 | ((c >> 6) & 0x3F));
                *target++ = (UTF8)(0x80 | (c & 0x3F));
                break;
            default:
                *target++ = (UTF8)(0xF0 | (c >> 18));
                *target++ = (UTF8)(0x80 | ((c >> 12) & 0x3F));
                *target++ = (UTF8)(0x80 | ((c >> 6) & 0x3F));
                *target++ = (UTF8)(0x80 | (c & 0x3F));
                break;
        }
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

bool ConvertUTF8toUTF16(const char* text, int byteCount, UTF16* output, int& outCount)
{
    outCount = 0;
    // Tested before the pointers, so a null text with a zero count succeeds as an empty
    // conversion.
    if (byteCount <= 0)
        return true;
    if (text == nullptr || output == nullptr)
        return false;
    const UTF8* source = (const UTF8*)text;
    UTF16* target = output;
    // byteCount units are always enough: sequences of one to three bytes give one unit, and four
    // bytes give two.
    ConversionResult result = ConvertUTF8toUTF16(&source, source + byteCount, &target, output + byteCount,
                                                 lenientConversion);
    // outCount stays 0 on this path, although units converted before the bad sequence have already
    // been written to output.
    if (result == sourceIllegal)
        return false;
    outCount = (int)(target - output);
    return true;
}

bool ConvertUTF16toUTF8(const UTF16* text, int unitCount, char* output, int& outCount)
{
    outCount = 0;
    if (unitCount <= 0)
        return true;
    if (text == nullptr || output == nullptr)
        return false;
    const UTF16* source = text;
    UTF8* target = (UTF8*)output;
    // Four bytes per unit cover the worst case, since a single unit needs at most three and a pair
    // takes four for its two units. A high surrogate in last place is dropped without error.
    ConversionResult result = ConvertUTF16toUTF8(&source, source + unitCount, &target,
                                                 (UTF8*)output + 4 * (size_t)unitCount, lenientConversion);
    if (result == sourceIllegal)
        return false;
    outCount = (int)(target - (UTF8*)output);
    return true;
}

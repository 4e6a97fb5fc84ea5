#pragma once

#include <cstdint>

typedef uint8_t UTF8;
typedef uint16_t UTF16;
typedef uint32_t UTF32;

enum ConversionResult
{
    conversionOK,
    sourceExhausted, // a truncated sequence at the end of the source
    targetExhausted,
    sourceIllegal
};

enum ConversionFlags
{
    strictConversion = 0,
    lenientConversion
};

// Unicode UTF-8 <-> UTF-16 conversion. On return the pointers stand after the last sequence converted.
// UTF-8 to UTF-16: a malformed sequence is illegal; an encoded surrogate or a value above U+10FFFF is illegal
// when strict and becomes U+FFFD when lenient. UTF-16 to UTF-8: a surrogate pair becomes one 4-byte sequence;
// an unpaired surrogate is illegal when strict and encoded on its own when lenient.
ConversionResult ConvertUTF8toUTF16(const UTF8** sourceStart, const UTF8* sourceEnd, UTF16** targetStart,
                                    UTF16* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF16toUTF8(const UTF16** sourceStart, const UTF16* sourceEnd, UTF8** targetStart,
                                    UTF8* targetEnd, ConversionFlags flags);

// Lenient conversions into output of byteCount units. False with outCount 0 on illegal input; a truncated
// last sequence ends the conversion without error.
bool ConvertUTF8toUTF16(const char* text, int byteCount, UTF16* output, int& outCount);
// Lenient conversion into output of 4 x unitCount bytes; results as above.
bool ConvertUTF16toUTF8(const UTF16* text, int unitCount, char* output, int& outCount);

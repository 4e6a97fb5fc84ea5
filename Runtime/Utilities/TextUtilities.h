#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/Utilities/KorvaStr.h"

// A string allocated from the temporary allocator (kMemTempAlloc).
typedef std::basic_string<char, std::char_traits<char>, stl_allocator<char, 90 /* TempAlloc */, 16> > TempString;

// Size of the buffer Format, VFormat and FormatString format into; longer output is cut.
enum { kFormatBufferSize = 10240 };

bool BeginsWith(std::string_view text, std::string_view prefix);

// Difference of the first differing bytes, 0 when equal.
int StrCmp(const char* a, const char* b);
// As StrCmp after mapping 'A'-'Z' to 'a'-'z'; other bytes compare unchanged.
int StrICmp(const char* a, const char* b);

// a, then separator when both a and b are non-empty, then b.
TempString ConcatWithSeparator(std::string_view a, std::string_view separator, std::string_view b);
KorvaStr Append(std::string_view a, std::string_view b);

long StringToInt(const char* text);
KorvaStr IntToString(int value);

// Optional sign, digits, optionally '.' and more digits; no exponent. charsRead gets the characters consumed.
float SimpleStringToFloat(const char* text, int* charsRead = nullptr);

int VFormatBuffer(char* buffer, size_t size, const char* format, va_list args);
KorvaStr Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
KorvaStr VFormat(const char* format, va_list args);
TempString FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

// count bytes from 2 x count hexadecimal characters, high nibble first; no validation.
void HexStringToBytes(const char* text, size_t count, void* output);
// Two lower-case hexadecimal digits per byte, high nibble first (output holds 2 x count characters).
void BytesToHexString(const void* data, size_t count, char* output);
KorvaStr BytesToHexString(const void* data, size_t count);

// Appends the non-empty pieces between separators. With maxParts >= 1 the remainder after maxParts - 1 pieces
// becomes the last piece; maxParts <= 0 means no limit.
void Split(std::string_view text, char separator, std::vector<KorvaStr>& output, int maxParts = 0);

// Packs a version such as "2.3.7b12" into 32 bits: major tens and ones, minor, fix, release-type code and a
// three-digit build number, four bits each ("2.3.7b12" -> 0x02376012).
uint32_t GetNumericVersion(std::string_view text);

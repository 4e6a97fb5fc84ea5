#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "Platform/Foundation/NSCollections.h"
#include "Runtime/Utilities/KorvaStr.h"

// A platform string's UTF-8 text; empty for null.
KorvaStr CreateCppStringFromNSString(const NSString* string);
// A new dictionary with one string entry per map entry.
std::shared_ptr<NSDictionary> CreateDictFromMap(const std::map<KorvaStr, KorvaStr>& map);
// The 16-byte MD5 digest of the bytes; true.
bool ComputeMD5Hash(const void* data, size_t length, uint8_t digest[16]);

// Engine string from a platform string: empty for null.
KorvaStr MakeString(const NSString* string);
// Platform string from UTF-8; never null: null or malformed text gives the empty string.
std::shared_ptr<NSString> MakeNSString(const char* text);
std::shared_ptr<NSString> MakeNSString(const KorvaStr& text);

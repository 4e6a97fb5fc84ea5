/*
 * Converts strings and maps between engine and platform types and computes MD5 digests.
 * MakeNSString checks its text as UTF-8 before building a platform string and falls back to the
 * empty string; the opposite direction copies by byte count without a check.
 */
#include "PlatformDependent/iPhonePlayer/AppleHelpers.h"

#include <cstring>

#include <openssl/evp.h>

namespace
{
// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUTF8(const unsigned char* text, size_t length)
{
    size_t i = 0;
    while (i < length)
    {
        // The lead byte gives the number of continuation bytes, the smallest code allowed for that
        // length and the first bits of the code. A stray continuation byte, or 0xF8 and above,
        // matches no pattern and fails.
        const unsigned char lead = text[i];
        size_t extra;
        uint32_t minimum, code;
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        else if ((lead & 0xE0) == 0xC0) { extra = 1; minimum = 0x80; code = lead & 0x1F; }
        else if ((lead & 0xF0) == 0xE0) { extra = 2; minimum = 0x800; code = lead & 0x0F; }
        else if ((lead & 0xF8) == 0xF0) { extra = 3; minimum = 0x10000; code = lead & 0x07; }
        else
            return false;
        // Refuses a sequence cut off by the end and so keeps text[i + k] in range: with 2 bytes
        // left, a three-byte lead has extra = 2 and fails.
        if (length - i <= extra)
            return false;
        for (size_t k = 1; k <= extra; ++k)
        {
            if ((text[i + k] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (text[i + k] & 0x3F);
        }
        // C0 80 decodes to 0, below the minimum 0x80, and fails as overlong; E2 82 AC decodes to
        // 0x20AC, above 0x800, and passes.
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}
}

KorvaStr CreateCppStringFromNSString(const NSString* string)
{
    if (string == nullptr)
        return KorvaStr();
    return KorvaStr(string->string().c_str(), string->string().size());
}

std::shared_ptr<NSDictionary> CreateDictFromMap(const std::map<KorvaStr, KorvaStr>& map)
{
    std::shared_ptr<NSDictionary> dictionary = std::make_shared<NSDictionary>();
    for (const auto& entry : map)
        dictionary->setObject(std::string(entry.first.c_str(), entry.first.size()),
                              std::make_shared<NSString>(std::string(entry.second.c_str(), entry.second.size())));
    return dictionary;
}

bool ComputeMD5Hash(const void* data, size_t length, uint8_t digest[16])
{
    unsigned int size = 0;
    // EVP_Digest returns 1 on success; after a false result the digest must not be used.
    return EVP_Digest(data, length, digest, &size, EVP_md5(), nullptr) == 1 && size == 16;
}

KorvaStr MakeString(const NSString* string)
{
    return CreateCppStringFromNSString(string);
}

std::shared_ptr<NSString> MakeNSString(const char* text)
{
    if (text == nullptr || !IsValidUTF8(reinterpret_cast<const unsigned char*>(text), std::strlen(text)))
        return std::make_shared<NSString>(std::string());
    return std::make_shared<NSString>(std::string(text));
}

std::shared_ptr<NSString> MakeNSString(const KorvaStr& text)
{
    return MakeNSString(text.c_str());
}

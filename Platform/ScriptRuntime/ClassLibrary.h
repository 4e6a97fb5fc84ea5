#pragma once

// Class library of the core library for script code: text encodings, Base64, number parsing, bit arrays,
// MD5, PBKDF2 with HMAC-SHA1 and the Rijndael (AES) cipher over streams. Bad input raises the script exception
// the class library names (FormatException, OverflowException, CryptographicException, ...).
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/ScriptRuntime/ScriptRuntime.h"

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace brannoc
{
using Bytes = std::vector<uint8_t>;

// Script strings as UTF-16 code units. A null string gives "" / raises nothing; NewString never gives null.
std::u16string ToUTF16(BrannocString* string);
BrannocString* NewString(const std::u16string& text);

// System.Text.Encoding.UTF8 and Unicode (UTF-16 little-endian), both without a byte-order mark. An unpaired
// surrogate becomes U+FFFD in UTF-8; an odd trailing byte of UTF-16 becomes U+FFFD.
Bytes UTF8GetBytes(const std::u16string& text);
std::u16string UTF8GetString(const Bytes& bytes);
Bytes UnicodeGetBytes(const std::u16string& text);
std::u16string UnicodeGetString(const Bytes& bytes);
// System.Text.Encoding.ASCII: a code unit above 0x7F becomes '?', and so does a byte above 0x7F when decoding.
Bytes ASCIIGetBytes(const std::u16string& text);
std::u16string ASCIIGetString(const Bytes& bytes);

// An encoding object as scripts pass one around: its two conversions.
struct TextEncoding
{
    Bytes (*GetBytes)(const std::u16string& text);
    std::u16string (*GetString)(const Bytes& bytes);
};
const TextEncoding* EncodingASCII();
const TextEncoding* EncodingUTF8();
const TextEncoding* EncodingUnicode();

// System.Convert's Base64: the standard alphabet with "=" padding and no line breaks. Decoding is strict: any
// character outside the alphabet (white space too), a length that is not a multiple of 4, misplaced padding or
// padding bits that are not zero raise FormatException.
std::string ToBase64String(const Bytes& bytes);
Bytes FromBase64String(const std::string& text);
Bytes FromBase64String(const std::u16string& text);

// Int32/Int64/Single.Parse in the invariant culture: optional white space around an optional sign and the
// number. Integers take decimal digits only; floats also a decimal point, an exponent, "NaN", "Infinity" and
// "-Infinity". Text that is no number raises FormatException, one out of range OverflowException.
int32_t ParseInt32(const std::u16string& text);
int64_t ParseInt64(const std::u16string& text);
float ParseSingle(const std::u16string& text);

// System.BitConverter.IsLittleEndian.
inline constexpr bool kIsLittleEndian = std::endian::native == std::endian::little;

// System.Collections.BitArray: bit i of the bytes is bit i mod 8 of byte i / 8.
class BitArray
{
public:
    explicit BitArray(const Bytes& bytes);
    explicit BitArray(const std::vector<bool>& values) : m_Bits(values) {}
    int32_t Length() const { return int32_t(m_Bits.size()); }
    // Shortening drops the last bits, lengthening adds false ones; a negative length raises
    // ArgumentOutOfRangeException.
    void SetLength(int32_t length);
    bool Get(int32_t index) const;
    // The bits packed into bytes from offset on (unused high bits 0); raises ArgumentException when they do not
    // fit.
    void CopyTo(Bytes& target, size_t offset) const;
    const std::vector<bool>& Bits() const { return m_Bits; }

private:
    std::vector<bool> m_Bits;
};

// System.Security.Cryptography.MD5: one object reused for many digests.
class MD5
{
public:
    MD5();
    ~MD5();
    MD5(const MD5&) = delete;
    MD5& operator=(const MD5&) = delete;
    // The 16-byte digest; a failing digest raises CryptographicException.
    Bytes ComputeHash(const Bytes& data);

private:
    EVP_MD_CTX* m_Context;
};

// System.Security.Cryptography.Rfc2898DeriveBytes: PBKDF2 with HMAC-SHA1 read as one byte stream, so
// GetBytes(32) then GetBytes(16) give bytes 0-31 and 32-47 of the same stream.
class Rfc2898DeriveBytes
{
public:
    // Fewer than 8 salt bytes or fewer than one iteration raise ArgumentException.
    Rfc2898DeriveBytes(Bytes password, Bytes salt, int32_t iterations);
    ~Rfc2898DeriveBytes();
    Rfc2898DeriveBytes(const Rfc2898DeriveBytes&) = delete;
    Rfc2898DeriveBytes& operator=(const Rfc2898DeriveBytes&) = delete;
    // The next count bytes of the stream; count below 1 raises ArgumentException.
    Bytes GetBytes(int32_t count);

private:
    Bytes m_Password;
    Bytes m_Salt;
    int32_t m_Iterations;
    Bytes m_Stream;
    size_t m_Position = 0;
};

// System.Security.Cryptography.RijndaelManaged, as far as script code uses it: 128-bit blocks, CBC, PKCS#7.
class RijndaelManaged
{
public:
    // A key of 16, 24 or 32 bytes; other sizes raise CryptographicException.
    void SetKey(const Bytes& key);
    // A 16-byte IV; other sizes raise CryptographicException.
    void SetIV(const Bytes& iv);
    const Bytes& Key() const { return m_Key; }
    const Bytes& IV() const { return m_IV; }

private:
    Bytes m_Key;
    Bytes m_IV;
};

// System.Security.Cryptography.CryptoStream in write mode over a memory stream: the input goes in by Write, and
// Close ends the cipher (writes the padded last block, or checks and removes it) and gives the whole output. A
// fresh cipher context per stream, made from the cipher object's key and IV.
class CryptoStream
{
public:
    enum Direction
    {
        kEncrypt,
        kDecrypt
    };
    // A cipher object without key or IV raises CryptographicException.
    CryptoStream(const RijndaelManaged& cipher, Direction direction);
    ~CryptoStream();
    CryptoStream(const CryptoStream&) = delete;
    CryptoStream& operator=(const CryptoStream&) = delete;
    void Write(const Bytes& data);
    // Deciphering input whose length is no multiple of the block or whose padding is wrong raises
    // CryptographicException. Writing or closing a closed stream raises ObjectDisposedException.
    Bytes Close();

private:
    struct Context;
    Context* m_Context;
    Bytes m_Output;
    size_t m_Input = 0;
    Direction m_Direction;
};
} // namespace brannoc

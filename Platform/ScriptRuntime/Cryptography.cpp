// MD5, PBKDF2 with HMAC-SHA1 and the Rijndael cipher of the core library, over OpenSSL's libcrypto.
#include "Platform/ScriptRuntime/ClassLibrary.h"

#include <openssl/evp.h>

#include <utility>

namespace brannoc
{
namespace
{
// AES works on 16-byte blocks whatever the key length, so this is also the IV length and the extra
// room a cipher call may need in its output.
constexpr size_t kBlockSize = 16;

[[noreturn]] void RaiseCryptographic(const char* message)
{
    RaiseNew("System.Security.Cryptography", "CryptographicException", message);
}

// SetKey lets through 16, 24 and 32 bytes only, so a key set there reaches the default case only
// when it has 32.
const EVP_CIPHER* CipherForKey(size_t keySize)
{
    switch (keySize)
    {
    case 16:
        return EVP_aes_128_cbc();
    case 24:
        return EVP_aes_192_cbc();
    default:
        return EVP_aes_256_cbc();
    }
}
} // namespace

// The allocation may yield null. The constructor lets that pass, and ComputeHash raises instead.
MD5::MD5() : m_Context(EVP_MD_CTX_new())
{
}

MD5::~MD5()
{
    EVP_MD_CTX_free(m_Context);
}

Bytes MD5::ComputeHash(const Bytes& data)
{
    Bytes digest(16);
    unsigned int size = 0;
    // Initialising again on each call starts a fresh hash, so one context serves any number of
    // calls.
    const bool done = m_Context != nullptr && EVP_DigestInit_ex(m_Context, EVP_md5(), nullptr) == 1 &&
                      EVP_DigestUpdate(m_Context, data.data(), data.size()) == 1 &&
                      EVP_DigestFinal_ex(m_Context, digest.data(), &size) == 1 && size == digest.size();
    // A reset context holds nothing of the library's, so a static object may outlive the library's clean-up.
    if (m_Context != nullptr)
        EVP_MD_CTX_reset(m_Context);
    // Raised only after the reset above, so a failed hash leaves no state in the context either.
    if (!done)
        RaiseCryptographic("The hash could not be computed.");
    return digest;
}

Rfc2898DeriveBytes::Rfc2898DeriveBytes(Bytes password, Bytes salt, int32_t iterations)
    : m_Password(std::move(password)), m_Salt(std::move(salt)), m_Iterations(iterations)
{
    if (m_Salt.size() < 8)
        RaiseNew("System", "ArgumentException", "Salt is not at least eight bytes.");
    if (m_Iterations < 1)
        RaiseNew("System", "ArgumentOutOfRangeException", "Positive number required.");
}

Rfc2898DeriveBytes::~Rfc2898DeriveBytes()
{
    // The password and the derived bytes are key material.
    OPENSSL_cleanse(m_Password.data(), m_Password.size());
    OPENSSL_cleanse(m_Stream.data(), m_Stream.size());
}

// Hands out the derived stream piece by piece. After 32 bytes have been taken, GetBytes(16) gives
// end = 48, derives 48 bytes from the start and returns bytes 32 to 47.
Bytes Rfc2898DeriveBytes::GetBytes(int32_t count)
{
    // Must come before the cast to size_t, which would turn a negative count into a huge one.
    if (count < 1)
        RaiseNew("System", "ArgumentOutOfRangeException", "Positive number required.");
    const size_t end = m_Position + size_t(count);
    if (end > m_Stream.size())
    {
        // PBKDF2's output blocks do not depend on the length asked for: a longer derivation extends the stream
        // with its earlier bytes unchanged.
        Bytes longer(end);
        // The result goes into a local buffer, so a failed derivation leaves the stream and the
        // position as they were.
        if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(m_Password.data()), int(m_Password.size()),
                              m_Salt.data(), int(m_Salt.size()), m_Iterations, EVP_sha1(), int(longer.size()),
                              longer.data()) != 1)
            RaiseCryptographic("The key could not be derived.");
        // The move below gives up the old buffer, so it is wiped while it can still be reached.
        OPENSSL_cleanse(m_Stream.data(), m_Stream.size());
        m_Stream = std::move(longer);
    }
    Bytes out(m_Stream.begin() + std::ptrdiff_t(m_Position), m_Stream.begin() + std::ptrdiff_t(end));
    m_Position = end;
    return out;
}

void RijndaelManaged::SetKey(const Bytes& key)
{
    // Checked before the assignment, so a rejected key leaves the previous one in place.
    if (key.size() != 16 && key.size() != 24 && key.size() != 32)
        RaiseCryptographic("Specified key is not a valid size for this algorithm.");
    m_Key = key;
}

void RijndaelManaged::SetIV(const Bytes& iv)
{
    if (iv.size() != kBlockSize)
        RaiseCryptographic("Specified initialization vector (IV) does not match the block size for this algorithm.");
    m_IV = iv;
}

struct CryptoStream::Context
{
    // Owned through Context but not freed by deleting it: whoever deletes the Context must free
    // this too.
    EVP_CIPHER_CTX* cipher = nullptr;
};

CryptoStream::CryptoStream(const RijndaelManaged& cipher, Direction direction)
    : m_Context(new Context), m_Direction(direction)
{
    // The destructor does not run for an object whose constructor is left by an exception, so both
    // failure paths here release the context themselves.
    if (cipher.Key().empty() || cipher.IV().size() != kBlockSize)
    {
        delete m_Context;
        m_Context = nullptr;
        RaiseCryptographic("The cipher has no key or no IV.");
    }
    m_Context->cipher = EVP_CIPHER_CTX_new();
    if (m_Context->cipher == nullptr ||
        EVP_CipherInit_ex(m_Context->cipher, CipherForKey(cipher.Key().size()), nullptr, cipher.Key().data(),
                          cipher.IV().data(), direction == kEncrypt ? 1 : 0) != 1)
    {
        // EVP_CIPHER_CTX_free accepts null, so this also covers a failed allocation.
        EVP_CIPHER_CTX_free(m_Context->cipher);
        delete m_Context;
        m_Context = nullptr;
        RaiseCryptographic("The cipher could not be set up.");
    }
}

CryptoStream::~CryptoStream()
{
    if (m_Context != nullptr)
    {
        EVP_CIPHER_CTX_free(m_Context->cipher);
        delete m_Context;
    }
}

void CryptoStream::Write(const Bytes& data)
{
    if (m_Context == nullptr)
        RaiseNew("System", "ObjectDisposedException", "Cannot access a closed stream.");
    if (data.empty())
        return;
    const size_t before = m_Output.size();
    // An update can emit up to one block more than it is given, because bytes held from earlier
    // calls may come out too. Encrypting 20 bytes first reserves 36, writes 16 and keeps 4 inside
    // the cipher; the resize below trims the rest.
    m_Output.resize(before + data.size() + kBlockSize);
    int written = 0;
    if (EVP_CipherUpdate(m_Context->cipher, m_Output.data() + before, &written, data.data(), int(data.size())) != 1)
    {
        m_Output.resize(before);
        RaiseCryptographic("The data could not be transformed.");
    }
    m_Output.resize(before + size_t(written));
    m_Input += data.size();
}

Bytes CryptoStream::Close()
{
    // Close works once. It detaches the context first, so a later Write or Close raises and the
    // destructor has nothing left to free, even when the steps below fail.
    if (m_Context == nullptr)
        RaiseNew("System", "ObjectDisposedException", "Cannot access a closed stream.");
    EVP_CIPHER_CTX* cipher = m_Context->cipher;
    delete m_Context;
    m_Context = nullptr;
    // Tested before finalising so that a partial block is reported as a wrong length and not as
    // bad padding.
    if (m_Direction == kDecrypt && m_Input % kBlockSize != 0)
    {
        EVP_CIPHER_CTX_free(cipher);
        RaiseCryptographic("Length of the data to decrypt is invalid.");
    }
    const size_t before = m_Output.size();
    // Encrypting ends with a full padded block: 4 held bytes get 12 of padding, and empty input
    // yields 16 bytes. Decrypting strips the padding and writes fewer than 16.
    m_Output.resize(before + kBlockSize);
    int written = 0;
    const int ended = EVP_CipherFinal_ex(cipher, m_Output.data() + before, &written);
    EVP_CIPHER_CTX_free(cipher);
    if (ended != 1)
        RaiseCryptographic(m_Direction == kDecrypt ? "Padding is invalid and cannot be removed."
                                                   : "The data could not be transformed.");
    m_Output.resize(before + size_t(written));
    // A member is not moved implicitly on return, so without std::move the whole output would be
    // copied.
    return std::move(m_Output);
}
} // namespace brannoc

/*
 * Wraps a web request in a script object and escapes text for URLs. Both New forms allocate the
 * object and start it through InitWWW; Dispose and the finalizer both end in DestroyWWW, with
 * different cancel flags. EscapeURL turns text into bytes of the chosen encoding, lets Encode
 * replace the reserved ones and reads the result back as ASCII. The tables for this are static
 * fields shared with scripts: RegisterWWW must allocate their slots before EnsureInitialized can
 * fill them.
 */
#include "KorvaEngine/WWW.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>

#include "KorvaEngine/InternalCall.h"
#include "KorvaEngine/Sprite.h"
#include "Platform/ScriptRuntime/ObjectLayout.h"

namespace KorvaEngine
{
BrannocClass* WWW::s_Class = nullptr;
BrannocClass* WWWTranscoder::s_Class = nullptr;
// Two levels of pointer, each with its own null state: the outer one is null until RegisterWWW
// allocates the slot, the inner one until EnsureInitialized stores the array.
BrannocArray** WWWTranscoder::ucHexChars = nullptr;
BrannocArray** WWWTranscoder::lcHexChars = nullptr;
// Stays 0 until EnsureInitialized runs, as do the other three byte fields, so they must not be
// used before that.
uint8_t WWWTranscoder::urlEscapeChar = 0;
uint8_t WWWTranscoder::urlSpace = 0;
BrannocArray** WWWTranscoder::urlForbidden = nullptr;
uint8_t WWWTranscoder::qpEscapeChar = 0;
uint8_t WWWTranscoder::qpSpace = 0;
BrannocArray** WWWTranscoder::qpForbidden = nullptr;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// The bindings read m_Ptr right after the header.
static_assert(offsetof(WWW, m_Ptr) == kScriptIntPtrFieldOffset);
#pragma GCC diagnostic pop

BrannocArray* NewByteArray(const brannoc::Bytes& bytes)
{
    BrannocArray* array = brannoc_array_new(brannoc_domain_get(), brannoc::Core().Byte, bytes.size());
    // An empty input has no first element to copy to and its data() may be null. The result is
    // then an array of length 0, not null.
    if (!bytes.empty())
        std::memcpy(ScriptArrayElementAddress(array, 1, 0), bytes.data(), bytes.size());
    return array;
}

brannoc::Bytes ByteArrayBytes(BrannocArray* array)
{
    // Null reads as no bytes, so callers cannot tell a null array from an empty one.
    if (array == nullptr)
        return {};
    const size_t length = brannoc_array_length(array);
    const uint8_t* first = reinterpret_cast<const uint8_t*>(ScriptArrayElementAddress(array, 1, 0));
    // The result is a copy; changing it does not alter the script array.
    return brannoc::Bytes(first, first + length);
}

WWW* WWW::New(BrannocString* url)
{
    WWW* www = brannoc::New<WWW>(s_Class);
    // The two nulls mean no post data and no header array.
    www->InitWWW(url, nullptr, nullptr);
    return www;
}

WWW* WWW::New(BrannocString* url, BrannocArray* postData, const WWWHeaderDictionary* headers)
{
    WWW* www = brannoc::New<WWW>(s_Class);
    www->InitWWW(url, postData, FlattenedHeadersFrom(headers));
    return www;
}

void WWW::InitWWW(BrannocString* url, BrannocArray* postData, BrannocArray* iHeaders)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(WWW*, BrannocString*, BrannocArray*, BrannocArray*)>(
        slot, "KorvaEngine.WWW::InitWWW(System.String,System.Byte[],System.String[])", this, url, postData, iHeaders);
}

BrannocArray* WWW::FlattenedHeadersFrom(const WWWHeaderDictionary* headers)
{
    // No dictionary gives a null array, while an empty dictionary gives an array of length 0.
    if (headers == nullptr)
        return nullptr;
    // Two elements per header, name and then value. Two headers fill four elements: key, value,
    // key, value. The two post-increments in the loop keep the pairs together and end exactly at
    // size() * 2.
    BrannocArray* array = brannoc_array_new(brannoc_domain_get(), brannoc::Core().String, headers->size() * 2);
    size_t index = 0;
    for (const auto& [key, value] : *headers)
    {
        *reinterpret_cast<BrannocString**>(ScriptArrayElementAddress(array, kScriptReferenceSize, index++)) = key;
        *reinterpret_cast<BrannocString**>(ScriptArrayElementAddress(array, kScriptReferenceSize, index++)) = value;
    }
    return array;
}

void WWW::Dispose()
{
    // An explicit Dispose asks for cancellation, whereas the finalizer passes false.
    DestroyWWW(true);
}

// Static and taking the base object type because RegisterWWW hands its address to the runtime as
// the class's finalizer.
void WWW::Finalize(BrannocObject* self)
{
    // The runtime runs the base finalizer after this one, also when it raised, and raises again afterwards.
    static_cast<WWW*>(self)->DestroyWWW(false);
}

void WWW::DestroyWWW(bool cancel)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(WWW*, uint8_t)>(slot, "KorvaEngine.WWW::DestroyWWW(System.Boolean)", this,
                                          uint8_t(cancel ? 1 : 0));
}

BrannocString* WWW::error()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<BrannocString* (*)(WWW*)>(slot, "KorvaEngine.WWW::get_error()", this);
}

Ref<Texture2D> WWW::texture()
{
    // The false is markNonReadable.
    return GetTexture(false);
}

Ref<Texture2D> WWW::GetTexture(bool markNonReadable)
{
    static std::atomic<void*> slot{nullptr};
    return RefOf<Texture2D>(CallInternal<BrannocObject* (*)(WWW*, uint8_t)>(
        slot, "KorvaEngine.WWW::GetTexture(System.Boolean)", this, uint8_t(markNonReadable ? 1 : 0)));
}

BrannocString* WWW::EscapeURL(BrannocString* s)
{
    // With UTF-8 a character outside ASCII takes one escape per byte: U+00E9 is the bytes C3 A9
    // and becomes %c3%a9.
    return EscapeURL(s, brannoc::EncodingUTF8());
}

BrannocString* WWW::EscapeURL(BrannocString* s, const brannoc::TextEncoding* e)
{
    // The order of the three checks matters. A null string gives null, an empty string gives a new
    // empty string even without an encoding, and only then does a missing encoding give null.
    if (s == nullptr)
        return nullptr;
    if (brannoc::ToUTF16(s).empty())
        return brannoc::NewString(std::u16string());
    if (e == nullptr)
        return nullptr;
    return WWWTranscoder::URLEncode(s, e);
}

const brannoc::TextEncoding* WWW::DefaultEncoding()
{
    // Used for the digit tables and for reading encoded bytes back as text. EscapeURL without an
    // encoding argument uses UTF-8 instead.
    return brannoc::EncodingASCII();
}

void WWWTranscoder::EnsureInitialized()
{
    // The outer pointer is tested before it is dereferenced. If it is null, the slots do not exist
    // yet and nothing is filled in; if the array behind it is set, the work has been done.
    if (ucHexChars == nullptr || *ucHexChars != nullptr)
        return;
    const brannoc::TextEncoding* ascii = WWW::DefaultEncoding();
    *lcHexChars = NewByteArray(ascii->GetBytes(u"0123456789abcdef"));
    // 0x25 is '%' and 0x2B, in the next line, is '+'. Both are also in urlForbidden, so a literal
    // plus in the input becomes %2b and cannot be mistaken for an encoded space.
    urlEscapeChar = 0x25;
    urlSpace = 0x2B;
    *urlForbidden = NewByteArray({'@', '&', ';', ':', '<', '>', '=', '?', '"', '\'', '/', '\\', '!', '#', '%', '+',
                                  '$', ',', '{', '}', '|', '^', '[', ']', '`'});
    // 0x3D is '=' and 0x5F is '_'. As with the url set, both also appear in the matching forbidden
    // list.
    qpEscapeChar = 0x3D;
    qpSpace = 0x5F;
    *qpForbidden = NewByteArray({'&', ';', '=', '?', '"', '\'', '%', '+', '_'});
    // Last: the others are ready once this one is set.
    *ucHexChars = NewByteArray(ascii->GetBytes(u"0123456789ABCDEF"));
}

BrannocString* WWWTranscoder::URLEncode(BrannocString* toEncode, const brannoc::TextEncoding* e)
{
    // Needed although Encode makes the same call: urlEscapeChar and *urlForbidden are read here as
    // arguments, before Encode starts.
    EnsureInitialized();
    BrannocArray* bytes = NewByteArray(e->GetBytes(brannoc::ToUTF16(toEncode)));
    // The false selects lowercase digits. With UTF-8, "a b/c" comes out as "a+b%2fc".
    BrannocArray* encoded = Encode(bytes, urlEscapeChar, urlSpace, *urlForbidden, false);
    // ASCII is enough, because whatever lies outside 0x20 to 0x7E has been replaced by an escape.
    return brannoc::NewString(WWW::DefaultEncoding()->GetString(ByteArrayBytes(encoded)));
}

BrannocArray* WWWTranscoder::Encode(BrannocArray* input, uint8_t escapeChar, uint8_t space, BrannocArray* forbidden,
                                    bool uppercase)
{
    EnsureInitialized();
    const brannoc::Bytes in = ByteArrayBytes(input);
    brannoc::Bytes out;
    // Only a starting size. An escaped byte takes three bytes, so the buffer may still grow.
    out.reserve(in.size() * 2);
    for (uint8_t b : in)
    {
        // Tested first, so a space becomes one substitute byte and is never looked up in
        // forbidden. The next test escapes control bytes, 0x7F and everything above it, which
        // covers all bytes of multibyte UTF-8 characters, and then the listed characters.
        if (b == 0x20)
            out.push_back(space);
        else if (b < 0x20 || b > 0x7E || ByteArrayContains(forbidden, b))
        {
            out.push_back(escapeChar);
            const brannoc::Bytes hex = ByteArrayBytes(Byte2Hex(b, uppercase ? *ucHexChars : *lcHexChars));
            out.insert(out.end(), hex.begin(), hex.end());
        }
        else
            out.push_back(b);
    }
    return NewByteArray(out);
}

BrannocArray* WWWTranscoder::Byte2Hex(uint8_t b, BrannocArray* hexChars)
{
    const brannoc::Bytes hex = ByteArrayBytes(hexChars);
    // High half first: 0x2F splits into 2 and 15, giving "2f" with the lowercase table. Both
    // indexes lie in 0 to 15, so the table needs 16 entries.
    return NewByteArray({hex.at(b >> 4), hex.at(b & 0x0F)});
}

bool WWWTranscoder::ByteArrayContains(BrannocArray* array, uint8_t b)
{
    // Copied once before the loop. A null array counts as empty and so contains nothing.
    const brannoc::Bytes bytes = ByteArrayBytes(array);
    for (uint8_t element : bytes)
        if (element == b)
            return true;
    return false;
}

void RegisterWWW(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    // The size must cover the C++ struct, since New treats the allocated object as a WWW and the
    // m_Ptr field below is placed inside it.
    WWW::s_Class = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine",
                                                .name = "WWW",
                                                .interfaces = {core.IDisposable},
                                                .flags = brannoc::kClassSealed,
                                                .size = sizeof(WWW),
                                                .finalizer = &WWW::Finalize});
    // Publishes the same offset that the static_assert near the top compares with
    // kScriptIntPtrFieldOffset.
    brannoc::AddField(WWW::s_Class, {.name = "m_Ptr",
                                     .type = brannoc_class_get_type(core.IntPtr),
                                     .attributes = BRANNOC_FIELD_PRIVATE,
                                     .offset = brannoc::FieldOffset(&WWW::m_Ptr)});
    brannoc::AddMethod(WWW::s_Class, {.name = "Dispose",
                                      .thunk = [](BrannocObject* self, void**) -> BrannocObject* {
                                          static_cast<WWW*>(self)->Dispose();
                                          return nullptr;
                                      },
                                      .flags = brannoc::kMethodVirtual,
                                      .overrides = {core.IDisposable_Dispose}});
    // Sealed and abstract together: the class can be neither derived from nor instantiated, and
    // serves only as a holder for static fields.
    WWWTranscoder::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "WWWTranscoder", .flags = brannoc::kClassSealed |
                                                                              brannoc::kClassAbstract});
    // The static fields in their order; the arrays live in slots the collector scans.
    for (BrannocArray*** slot : {&WWWTranscoder::ucHexChars, &WWWTranscoder::lcHexChars, &WWWTranscoder::urlForbidden,
                                 &WWWTranscoder::qpForbidden})
        if (*slot == nullptr)
            *slot = reinterpret_cast<BrannocArray**>(brannoc::AllocateStaticSlot());
    BrannocType* bytesType = brannoc_class_get_type(brannoc_array_class_get(core.Byte, 1));
    BrannocType* byteType = brannoc_class_get_type(core.Byte);
    // Built after the loop that allocates the slots, because the array entries pass the slot
    // pointers by value and would otherwise record null. The byte entries pass the address of the
    // variable itself, which is fixed from the start.
    const struct
    {
        const char* name;
        BrannocType* type;
        void* address;
    } fields[] = {
        {"ucHexChars", bytesType, WWWTranscoder::ucHexChars},
        {"lcHexChars", bytesType, WWWTranscoder::lcHexChars},
        {"urlEscapeChar", byteType, &WWWTranscoder::urlEscapeChar},
        {"urlSpace", byteType, &WWWTranscoder::urlSpace},
        {"urlForbidden", bytesType, WWWTranscoder::urlForbidden},
        {"qpEscapeChar", byteType, &WWWTranscoder::qpEscapeChar},
        {"qpSpace", byteType, &WWWTranscoder::qpSpace},
        {"qpForbidden", bytesType, WWWTranscoder::qpForbidden},
    };
    // Scripts and C++ share the same storage through staticAddress, so a value written on one side
    // is seen on the other.
    for (const auto& field : fields)
        brannoc::AddField(WWWTranscoder::s_Class, {.name = field.name,
                                                   .type = field.type,
                                                   .attributes = BRANNOC_FIELD_STATIC | BRANNOC_FIELD_PUBLIC,
                                                   .staticAddress = field.address});
}
}

#pragma once

// KorvaEngine.WWW (a web request started when constructed and read once done) and KorvaEngine.WWWTranscoder (URL
// escaping).
#include <cstdint>
#include <utility>
#include <vector>

#include "KorvaEngine/Ref.h"
#include "Platform/ScriptRuntime/ClassLibrary.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
struct Texture2D;

// A header dictionary as scripts hand one over: entries in its enumeration order.
typedef std::vector<std::pair<BrannocString*, BrannocString*>> WWWHeaderDictionary;

// m_Ptr holds one reference on the engine's request; zero once disposed or finalized.
struct WWW : BrannocObject
{
    void* m_Ptr;

    static BrannocClass* s_Class;

    static WWW* New(BrannocString* url);
    // A null postData is a GET; a null headers pointer stands for a null dictionary.
    static WWW* New(BrannocString* url, BrannocArray* postData, const WWWHeaderDictionary* headers);
    void InitWWW(BrannocString* url, BrannocArray* postData, BrannocArray* iHeaders);
    // Null for a null dictionary, else key, value, key, value ... in the dictionary's order.
    static BrannocArray* FlattenedHeadersFrom(const WWWHeaderDictionary* headers);

    // Cancels the transfer and releases the request.
    void Dispose();
    // Releases the request without cancelling.
    static void Finalize(BrannocObject* self);
    void DestroyWWW(bool cancel);

    // Null without an error; raises NullReferenceException once disposed.
    BrannocString* error();
    Ref<Texture2D> texture();
    Ref<Texture2D> GetTexture(bool markNonReadable);

    static BrannocString* EscapeURL(BrannocString* s);
    // Null for a null text, "" for an empty one, null for a null encoding (checked in that order).
    static BrannocString* EscapeURL(BrannocString* s, const brannoc::TextEncoding* e);
    static const brannoc::TextEncoding* DefaultEncoding();
};

struct WWWTranscoder
{
    // Set on first use, in this order.
    static BrannocArray** ucHexChars;
    static BrannocArray** lcHexChars;
    static uint8_t urlEscapeChar;
    static uint8_t urlSpace;
    static BrannocArray** urlForbidden;
    static uint8_t qpEscapeChar;
    static uint8_t qpSpace;
    static BrannocArray** qpForbidden;

    static BrannocClass* s_Class;

    static BrannocString* URLEncode(BrannocString* toEncode, const brannoc::TextEncoding* e);
    static BrannocArray* Encode(BrannocArray* input, uint8_t escapeChar, uint8_t space, BrannocArray* forbidden,
                                bool uppercase);
    static BrannocArray* Byte2Hex(uint8_t b, BrannocArray* hexChars);
    static bool ByteArrayContains(BrannocArray* array, uint8_t b);

    // Runs the static constructor once.
    static void EnsureInitialized();
};

// Script byte arrays to and from C++ bytes.
BrannocArray* NewByteArray(const brannoc::Bytes& bytes);
brannoc::Bytes ByteArrayBytes(BrannocArray* array);

void RegisterWWW(BrannocImage* image);
}

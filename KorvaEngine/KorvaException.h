#pragma once

// KorvaEngine.KorvaException and KorvaEngine.MissingReferenceException: the engine's exception classes.
#include "Platform/ScriptRuntime/ObjectLayout.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
// Result code every constructor but the serialization one gives both classes.
constexpr int32_t kKorvaExceptionHResult = int32_t(0x80004003u);

struct KorvaException : BrannocException
{
    BrannocString* korvaStackTrace;

    static BrannocClass* s_Class;

    // "A Korva Runtime error occurred!".
    static void Construct(KorvaException* self);
    static void Construct(KorvaException* self, BrannocString* message);
    static void Construct(KorvaException* self, BrannocString* message, BrannocException* innerException);
    // From the serialized data: message, inner exception and result code as stored.
    static void Construct(KorvaException* self, BrannocObject* info, BrannocObject* context);
    // A new exception through the constructors above (null message: the default text).
    static KorvaException* New(BrannocString* message = nullptr, BrannocException* innerException = nullptr);
};

struct MissingReferenceException : BrannocException
{
    static BrannocClass* s_Class;

    static void Construct(MissingReferenceException* self);
    static void Construct(MissingReferenceException* self, BrannocString* message);
    static void Construct(MissingReferenceException* self, BrannocObject* info, BrannocObject* context);
};

void RegisterKorvaExceptions(BrannocImage* image);
}

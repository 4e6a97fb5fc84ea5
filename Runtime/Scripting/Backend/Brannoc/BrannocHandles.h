/*
 * Turns engine handles into runtime handles and back by casting the pointer, with no lookup or
 * allocation, so null stays null. The argument's type selects the overload, and passing a handle
 * of an unpaired type fails to compile.
 */
#pragma once

// Conversions between the engine's opaque script handles and the runtime's.
#include "Platform/ScriptRuntime/brannoc.h"
#include "Runtime/Scripting/Backend/ScriptingTypes.h"

namespace BrannocHandles
{
// Each use defines both directions for one pair; the two types must name the same underlying
// object, since nothing is converted.
#define KORVA_BRANNOC_HANDLE(SCRIPTING, BRANNOC) \
    inline BRANNOC* B(SCRIPTING* handle) { return reinterpret_cast<BRANNOC*>(handle); } \
    inline SCRIPTING* S(BRANNOC* handle) { return reinterpret_cast<SCRIPTING*>(handle); }
KORVA_BRANNOC_HANDLE(ScriptingClass, BrannocClass)
KORVA_BRANNOC_HANDLE(ScriptingField, BrannocClassField)
KORVA_BRANNOC_HANDLE(ScriptingType, BrannocType)
KORVA_BRANNOC_HANDLE(ScriptingImage, BrannocImage)
KORVA_BRANNOC_HANDLE(ScriptingDomain, BrannocDomain)
KORVA_BRANNOC_HANDLE(ScriptingThread, BrannocThread)
#undef KORVA_BRANNOC_HANDLE

inline ScriptingObject* S(BrannocObject* object) { return static_cast<ScriptingObject*>(object); }
inline BrannocMethod* B(ScriptingMethod method) { return reinterpret_cast<BrannocMethod*>(method.method); }
inline ScriptingMethod M(BrannocMethod* method)
{
    ScriptingMethod result;
    result.method = reinterpret_cast<ScriptingMethodRecord*>(method);
    return result;
}
}

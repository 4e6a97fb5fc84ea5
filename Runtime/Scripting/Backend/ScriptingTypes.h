#pragma once

// Opaque handles of the script runtime as engine code sees them. Objects, arrays, strings and exceptions have the
// runtime's layout (header first); the other handles are only passed back to the runtime.
#include <cstddef>
#include <cstdint>

#include "Platform/ScriptRuntime/ObjectLayout.h"

struct ScriptingObject : BrannocObject
{
};
struct ScriptingArray : BrannocArray
{
};
struct ScriptingString : BrannocString
{
};
struct ScriptingException : BrannocException
{
};

// Views of one object under the handle types (no check of its class).
inline ScriptingObject* ToScriptingObject(BrannocObject* object)
{
    return static_cast<ScriptingObject*>(object);
}
inline ScriptingString* ToScriptingString(BrannocObject* object)
{
    return static_cast<ScriptingString*>(static_cast<BrannocString*>(object));
}
inline ScriptingException* ToScriptingException(BrannocObject* object)
{
    return static_cast<ScriptingException*>(static_cast<BrannocException*>(object));
}
inline ScriptingArray* ToScriptingArray(BrannocObject* object)
{
    return static_cast<ScriptingArray*>(static_cast<BrannocArray*>(object));
}

struct ScriptingClass;
struct ScriptingField;
struct ScriptingType;
struct ScriptingImage;
struct ScriptingDomain;
struct ScriptingThread;
struct ScriptingMethodRecord;

// A method: the runtime's method record and one further word that nothing gives a meaning.
struct ScriptingMethodBrannoc
{
    ScriptingMethodRecord* method = nullptr;
    void* extra = nullptr;

    bool IsNull() const { return method == nullptr; }
    bool operator==(const ScriptingMethodBrannoc& other) const { return method == other.method; }
};
typedef ScriptingMethodBrannoc ScriptingMethod;

typedef uint32_t ScriptingGCHandle;

// Method search filter bits.
enum MethodSearchFilter
{
    kMethodSearchAny = 0,
    kMethodInstanceOnly = 1,
    kMethodStaticOnly = 2,
    kMethodNoArguments = 4,
    kMethodThisClassOnly = 8,
    kMethodSignatureBits = kMethodInstanceOnly | kMethodStaticOnly | kMethodNoArguments
};

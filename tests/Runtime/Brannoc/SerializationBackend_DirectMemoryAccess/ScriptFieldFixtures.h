#pragma once

// Script classes for the script-field serialization tests: a small engine assembly (the attribute, callback and
// value classes the command selection compares with), a game assembly the script manager loads, and one it does not.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Runtime/Scripting/Backend/ScriptingTypes.h"

namespace fixtures
{
// The script-side value types: the engine types' layouts.
struct SVector2 { float x, y; };
struct SVector3 { float x, y, z; };
struct SVector4 { float x, y, z, w; };
struct SRect { float x, y, width, height; };
struct SQuaternion { float x, y, z, w; };
struct SMatrix4x4 { float m[16]; }; // column-major, as the engine's
struct SBounds { SVector3 center, extents; };
struct SColor { float r, g, b, a; };
struct SColor32 { uint8_t r, g, b, a; };
struct SLayerMask { int32_t mask; };

// KorvaEngine.Object: the wrapper fields.
struct EngineObject : BrannocObject
{
    int32_t instanceID;
    void* cachedPtr;
};

// One field per row of the value table.
struct AllValues : EngineObject
{
    uint8_t boolValue;
    uint16_t charValue;
    int8_t sbyteValue;
    uint8_t byteValue;
    int16_t shortValue;
    uint16_t ushortValue;
    int32_t intValue;
    uint32_t uintValue;
    int64_t longValue;
    uint64_t ulongValue;
    float floatValue;
    double doubleValue;
    BrannocString* stringValue;
    int32_t intEnum;
    uint8_t byteEnum;
    SVector2 vector2;
    SVector3 vector3;
    SVector4 vector4;
    SRect rect;
    SQuaternion quaternion;
    SMatrix4x4 matrix;
    SBounds bounds;
    SColor color;
    SColor32 color32;
    SLayerMask layerMask;
};

struct ABC : BrannocObject { int32_t a; uint8_t b; int32_t c; };
struct CharInt : BrannocObject { uint16_t ch; int32_t d; };
struct EnumFields : BrannocObject { uint8_t byteEnum; int32_t intEnum; int32_t after; };
struct EnumErrors : BrannocObject { int64_t longEnum; int32_t x; };
struct Numbers : BrannocObject { int32_t i; int64_t l; float f; double d; SVector3 v; SLayerMask mask; };
struct MatrixHolder : BrannocObject { SMatrix4x4 m; };
struct ColorHolder : BrannocObject { SColor32 c; };
struct Strings : BrannocObject { BrannocString* text; int32_t after; };
struct SafeTarget : BrannocObject { int32_t count; float ratio; BrannocString* text; SVector3 pos; uint8_t flag; };
struct Pair { int32_t first; int32_t second; }; // value type

// Field selection.
struct SelectionBase : EngineObject { int32_t baseField; };
struct Selection : SelectionBase
{
    int32_t pub;
    int32_t priv;
    int32_t privPlain;
    int32_t readOnly;
    int32_t notSerialized;
    int32_t dotted;
    BrannocObject* handler;
    int32_t last;
};
struct PrivateSerializer : BrannocObject { int32_t hidden; };
struct SelfHolder : BrannocObject { BrannocObject* self; int32_t value; };

// Serialization callbacks.
struct Callbacks : BrannocObject { int32_t value; };
struct NestedS : BrannocObject { float f; };
struct Outer : BrannocObject { int32_t count; BrannocObject* s; float tail; };
struct Rejected : BrannocObject
{
    int64_t date; // System.DateTime
    BrannocObject* plain;
    BrannocObject* abstractOne;
    BrannocObject* foreign;
    int32_t kept;
};
struct CycleA : BrannocObject { BrannocObject* b; int32_t tag; };
struct CycleB : BrannocObject { BrannocObject* a; };

struct Classes
{
    BrannocClass *object, *behaviour, *scriptableObject, *serializeField, *serializePrivateVariables, *receiver;
    BrannocClass *vector2, *vector3, *vector4, *rect, *quaternion, *matrix4x4, *bounds, *color, *color32, *layerMask;
    BrannocClass *intEnum, *byteEnum, *longEnum, *shortEnum, *handlerDelegate;
    BrannocClass *allValues, *abc, *charInt, *enumFields, *enumErrors, *numbers, *matrixHolder, *colorHolder, *strings,
        *safeTarget, *pair;
    BrannocClass *selectionBase, *selection, *privateSerializer, *selfHolder;
    BrannocClass *callbacks, *callbackValue, *throwingCallbacks, *nestedS, *nestedSWithCallbacks, *outer, *outerWithCallbackS;
    BrannocClass *plainClass, *abstractSerializable, *foreignSerializable, *rejected, *cycleA, *cycleB, *longName;
};

// Further classes a test program defines in the engine and game assemblies; add them before Start.
std::vector<brannoc::AssemblyRegistrar>& ExtraEngineClasses();
std::vector<brannoc::AssemblyRegistrar>& ExtraGameClasses();

// Starts the runtime and the script manager once per process; main thread.
const Classes& Start();

ScriptingClass* SC(BrannocClass* klass);
// A new object (constructor not run), kept alive for the rest of the process.
BrannocObject* NewKept(BrannocClass* klass);
template<class T>
T* New(BrannocClass* klass)
{
    return static_cast<T*>(NewKept(klass));
}
BrannocString* Str(const char* utf8);
BrannocString* Str(const std::string& utf8);
std::string Text(BrannocString* string);

// Calls of the callback thunks, in order: "before:<value>", "after:<value>".
std::vector<std::string>& CallbackLog();
}

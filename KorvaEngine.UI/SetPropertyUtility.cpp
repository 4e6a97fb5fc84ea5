/*
 * Implements the compare-then-store helpers that need full type definitions and publishes the
 * utility to the script runtime. Native callers use the templates directly, while script calls
 * arrive through thunks that box the changed-or-not result. Registration creates the class first,
 * then adds generic definitions without a thunk and concrete instances with one.
 */
#include "KorvaEngine.UI/SetPropertyUtility.h"

#include "KorvaEngine.UI/ColorBlock.h"
#include "KorvaEngine.UI/Navigation.h"
#include "KorvaEngine.UI/SpriteState.h"
#include "KorvaEngine.UI/UIRegistration.h"

namespace KorvaEngine
{
namespace UI
{
BrannocClass* SetPropertyUtility::s_Class = nullptr;

bool SetPropertyUtility::SetColor(Color& currentValue, const Color& newValue)
{
    // The comparison is exact, with no tolerance. A NaN component is unequal even to itself, so a
    // color holding one is stored and reported as changed on every call, unlike the float
    // StructEquals, which treats two NaNs as equal.
    if (currentValue.r == newValue.r && currentValue.g == newValue.g && currentValue.b == newValue.b &&
        currentValue.a == newValue.a)
        return false;
    currentValue = newValue;
    return true;
}

// This and the next two overloads are defined here because the header only forward-declares their
// types, and Equals needs the complete definition.
bool SetPropertyUtility::StructEquals(const Navigation& a, const Navigation& b)
{
    return a.Equals(b);
}

bool SetPropertyUtility::StructEquals(const ColorBlock& a, const ColorBlock& b)
{
    return a.Equals(b);
}

bool SetPropertyUtility::StructEquals(const SpriteState& a, const SpriteState& b)
{
    return a.Equals(b);
}

// SetClass calls this only when the current value is not null; the new value may still be null.
bool SetPropertyUtility::ClassEquals(BrannocObject* current, BrannocObject* newValue)
{
    return UIObjectEquals(current, newValue);
}

namespace
{
// The two arguments differ in depth: args[0] is followed twice to reach the caller's variable, so
// the store lands there, while args[1] is followed once to read the new value. The ignored first
// parameter is the instance, which a static method lacks.
BrannocObject* SetColorThunk(BrannocObject*, void** args)
{
    return brannoc::BoxBool(
        SetPropertyUtility::SetColor(**static_cast<Color**>(args[0]), *static_cast<Color*>(args[1])));
}

// Uses the same argument layout as SetColorThunk. T fixes how many bytes are read and written, so
// each value type needs its own instantiation.
template<class T>
BrannocObject* SetStructThunk(BrannocObject*, void** args)
{
    return brannoc::BoxBool(SetPropertyUtility::SetStruct(**static_cast<T**>(args[0]), *static_cast<T*>(args[1])));
}

BrannocObject* SetClassThunk(BrannocObject*, void** args)
{
    return brannoc::BoxBool(SetPropertyUtility::SetClass(*static_cast<BrannocObject**>(args[0]),
                                                         static_cast<BrannocObject*>(args[1])));
}
}

void RegisterSetPropertyUtility(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    // Abstract and sealed together make a static class: it can be neither instantiated nor derived
    // from.
    BrannocClass* klass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI",
                                                       .name = "SetPropertyUtility",
                                                       .flags = brannoc::kClassAbstract | brannoc::kClassSealed});
    SetPropertyUtility::s_Class = klass;
    BrannocType* boolType = UITypeOf(core.Boolean);
    const uint32_t kStatic = brannoc::kMethodStatic;
    // Color::s_Class is read now, not at call time, so the color class must be registered before
    // this function runs.
    brannoc::AddMethod(klass, {.name = "SetColor",
                               .thunk = &SetColorThunk,
                               .returnType = boolType,
                               .parameters = {UIByRefTypeOf(Color::s_Class), UITypeOf(Color::s_Class)},
                               .flags = kStatic});
    // The generic definitions, then the instances the library uses.
    BrannocType* objectType = UITypeOf(core.Object);
    // These definitions use Object in place of the type parameter and have no thunk; the runnable
    // code belongs to the inflated instances below.
    for (const char* name : {"SetStruct", "SetClass"})
        brannoc::AddMethod(klass, {.name = name,
                                   .returnType = boolType,
                                   .parameters = {UIByRefTypeOf(core.Object), objectType},
                                   .flags = kStatic | brannoc::kMethodGeneric});
    struct Instance
    {
        BrannocClass* type;
        brannoc::MethodThunk thunk;
    };
    // Each row must pair a runtime type with the C++ type of the same width, such as Single with
    // float. A mismatch would make the thunk compare and store the wrong number of bytes.
    const Instance instances[] = {{core.Int32, &SetStructThunk<int32_t>},
                                  {core.Byte, &SetStructThunk<uint8_t>},
                                  {core.Single, &SetStructThunk<float>},
                                  {core.UInt16, &SetStructThunk<uint16_t>}};
    for (const Instance& instance : instances)
        brannoc::AddMethod(klass, {.name = "SetStruct",
                                   .thunk = instance.thunk,
                                   .returnType = boolType,
                                   .parameters = {UIByRefTypeOf(instance.type), UITypeOf(instance.type)},
                                   .flags = kStatic | brannoc::kMethodInflated});
    // One instance over Object is enough for reference types, since every reference is a pointer
    // of the same size. Its signature matches the generic definition above; the thunk and the
    // inflated flag set it apart.
    brannoc::AddMethod(klass, {.name = "SetClass",
                               .thunk = &SetClassThunk,
                               .returnType = boolType,
                               .parameters = {UIByRefTypeOf(core.Object), objectType},
                               .flags = kStatic | brannoc::kMethodInflated});
}
}
}

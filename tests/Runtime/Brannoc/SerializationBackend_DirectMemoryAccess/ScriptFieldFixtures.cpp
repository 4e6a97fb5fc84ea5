/*
 * Builds the script world that the serialization tests run in: stand-alone assemblies with
 * hand-made classes whose fields point at the offsets of plain C++ structs. Start brings up
 * memory, engine classes, assemblies, runtime and script manager in that order, once, and the
 * registrar functions fill the shared gClasses table that tests then read. The engine registrar
 * has to come first, because the game classes use its parents, attributes and callback interface,
 * and the third assembly uses game classes in turn. Callback thunks write to one shared log, from
 * which tests read which callbacks ran and in what order.
 */
#include "ScriptFieldFixtures.h"

#include <gtest/gtest.h>

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Utilities/BitField.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

#if defined(__SANITIZE_ADDRESS__)
// Fake stacks would hide stack references from the collector.
extern "C" const char* __asan_default_options()
{
    // The sanitizer asks for this string while it starts, before main, so the option holds without
    // any environment variable being set.
    return "detect_stack_use_after_return=0";
}
#endif

// Declared at global scope, because inside the namespace the same line would declare a different
// function, fixtures::RegisterAllClasses, and Start's call would not link to the engine's.
void RegisterAllClasses();

namespace fixtures
{
// The script value types copy the engine types' bytes: same sizes, same field offsets.
static_assert(sizeof(SVector2) == sizeof(Vector2f) && offsetof(SVector2, y) == offsetof(Vector2f, y), "Vector2");
// Size and last offset are compared together: if the engine type gains a member or a wider one,
// the build stops here instead of a test comparing shifted bytes.
static_assert(sizeof(SVector3) == sizeof(Vector3f) && offsetof(SVector3, z) == offsetof(Vector3f, z), "Vector3");
static_assert(sizeof(SVector4) == sizeof(Vector4f) && offsetof(SVector4, w) == offsetof(Vector4f, w), "Vector4");
static_assert(sizeof(SRect) == sizeof(Rectf) && offsetof(SRect, width) == offsetof(Rectf, width) &&
                  offsetof(SRect, height) == offsetof(Rectf, height),
              "Rect");
static_assert(sizeof(SQuaternion) == sizeof(Quaternionf) && offsetof(SQuaternion, w) == offsetof(Quaternionf, w),
              "Quaternion");
static_assert(sizeof(SMatrix4x4) == sizeof(Matrix4x4f), "Matrix4x4");
// Bounds is two Vector3 values of 12 bytes each, so extents is expected at offset 12 of 24.
static_assert(sizeof(SBounds) == sizeof(AABB) && offsetof(SBounds, extents) == offsetof(AABB, m_Extent), "Bounds");
static_assert(sizeof(SColor) == sizeof(ColorRGBAf) && offsetof(SColor, a) == offsetof(ColorRGBAf, a), "Color");
static_assert(sizeof(SColor32) == sizeof(ColorRGBA32) && offsetof(SColor32, a) == offsetof(ColorRGBA32, a),
              "Color32");
static_assert(sizeof(SLayerMask) == sizeof(BitField), "LayerMask");

namespace
{
// Filled in by the registrars below and handed out by Start. An entry is null until its Define
// call has run, so a class has to be defined before another one names it as a parent or field
// type.
Classes gClasses{};
// Storage for the static and the literal field of Selection. It lies outside any object, so both
// fields are described by an address instead of an offset.
int32_t gStaticValue = 0;

BrannocType* T(BrannocClass* klass)
{
    return brannoc_class_get_type(klass);
}

// Uses EXPECT because the ASSERT macros return without a value and cannot be used in a function
// that returns one. A failed definition is therefore reported with its class name, and
// registration carries on with null.
BrannocClass* Define(BrannocImage* image, brannoc::ClassDesc desc)
{
    BrannocClass* klass = brannoc::DefineClass(image, desc);
    EXPECT_NE(klass, nullptr) << desc.name;
    return klass;
}

// Describes an instance field at a byte offset. Fields are public unless the caller passes other
// attributes, which replace the default rather than add to it: BRANNOC_FIELD_PRIVATE alone makes
// the field private.
BrannocClassField* Field(BrannocClass* klass, const char* name, BrannocClass* type, size_t offset,
                         uint32_t attributes = BRANNOC_FIELD_PUBLIC)
{
    BrannocClassField* field =
        brannoc::AddField(klass, {.name = name, .type = T(type), .attributes = attributes, .offset = offset});
    EXPECT_NE(field, nullptr) << name;
    return field;
}

// Takes the offset from a member pointer, so the script field follows the C++ struct when its
// members move. Calls that pass a number go to the overload above, which the value types without
// an object header use.
template<class S, class M>
BrannocClassField* Field(BrannocClass* klass, const char* name, BrannocClass* type, M S::*member,
                         uint32_t attributes = BRANNOC_FIELD_PUBLIC)
{
    return Field(klass, name, type, brannoc::FieldOffset(member), attributes);
}

// Static method thunk, so the self argument is unused. args[0] is the exception itself, while
// args[1] and args[2] are the addresses of the caller's string variables; the results leave
// through those two and the return value stays null.
BrannocObject* ExtractStringThunk(BrannocObject*, void** args)
{
    // args holds untyped pointers, so the value first becomes the base object pointer and is then
    // cast down to the exception.
    BrannocException* exception = static_cast<BrannocException*>(static_cast<BrannocObject*>(args[0]));
    *static_cast<BrannocString**>(args[1]) = exception->message;
    *static_cast<BrannocString**>(args[2]) = brannoc::NewString("");
    return nullptr;
}

// Reads the class from the object at run time, which lets one pair of thunks serve several classes
// and still log them apart, as in "Outer.before" and "NestedSWithCallbacks.before".
std::string ClassName(BrannocObject* self)
{
    return brannoc_class_get_name(self->klass);
}

// Before writing the value grows by 100, so that the written data shows whether the call came first.
BrannocObject* CallbacksBefore(BrannocObject* self, void**)
{
    Callbacks* object = static_cast<Callbacks*>(self);
    // Logged ahead of the change: an object holding 4 logs "before:4" and is left at 104. A test
    // that writes the same object twice has to set the value again.
    CallbackLog().push_back("before:" + std::to_string(object->value));
    object->value += 100;
    return nullptr;
}

// Logs the value as it finds it and changes nothing, so the entry shows whether the read had
// already filled the field when the callback came.
BrannocObject* CallbacksAfter(BrannocObject* self, void**)
{
    CallbackLog().push_back("after:" + std::to_string(static_cast<Callbacks*>(self)->value));
    return nullptr;
}

// The entry is pushed before the raise, since nothing after it runs; the log thus proves the call
// even though it ends in an exception. Control leaves through RaiseNew, so there is no return
// statement.
BrannocObject* ThrowingCallback(BrannocObject*, void**)
{
    CallbackLog().push_back("throw");
    brannoc::RaiseNew("System", "InvalidOperationException", "callback failed");
}

BrannocObject* NamedBefore(BrannocObject* self, void**)
{
    CallbackLog().push_back(ClassName(self) + ".before");
    return nullptr;
}

BrannocObject* NamedAfter(BrannocObject* self, void**)
{
    CallbackLog().push_back(ClassName(self) + ".after");
    return nullptr;
}

// The interface's two methods, set while the engine assembly is registered. ImplementReceiver
// passes them as override targets, so it must not run before that.
BrannocMethod* gOnBefore = nullptr;
BrannocMethod* gOnAfter = nullptr;

void ImplementReceiver(BrannocClass* klass, brannoc::MethodThunk before, brannoc::MethodThunk after)
{
    brannoc::AddMethod(klass, {.name = "OnBeforeSerialize", .thunk = before, .overrides = {gOnBefore}});
    brannoc::AddMethod(klass, {.name = "OnAfterDeserialize", .thunk = after, .overrides = {gOnAfter}});
}

// Defines an engine value type by name and size alone. It adds no fields, so the agreement with
// the engine type's layout rests on the static_asserts at the top.
BrannocClass* ValueType(BrannocImage* image, const char* name, size_t size)
{
    return Define(image, {.nameSpace = "KorvaEngine", .name = name, .flags = brannoc::kClassValueType, .size = size});
}

void RegisterEngineAssembly(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    Classes& c = gClasses;
    // EngineObject has to place these two fields exactly where the engine looks for them in a
    // script wrapper; a mismatch would make it read or write other bytes of the object.
    EXPECT_EQ(kScriptWrapperInstanceIDOffset, brannoc::FieldOffset(&EngineObject::instanceID));
    EXPECT_EQ(kScriptWrapperCachedPtrOffset, brannoc::FieldOffset(&EngineObject::cachedPtr));
    c.object = Define(image, {.nameSpace = "KorvaEngine", .name = "Object", .size = sizeof(EngineObject)});
    c.behaviour = Define(image, {.nameSpace = "KorvaEngine", .name = "DizeVevozidez", .parent = c.object});
    c.scriptableObject = Define(image, {.nameSpace = "KorvaEngine", .name = "ScriptableObject", .parent = c.object});
    c.serializeField = Define(image, {.nameSpace = "KorvaEngine", .name = "SerializeField", .parent = core.Attribute});
    c.serializePrivateVariables =
        Define(image, {.nameSpace = "KorvaEngine", .name = "SerializePrivateVariables", .parent = core.Attribute});
    c.receiver = Define(image, {.nameSpace = "KorvaEngine", .name = "ISerializationCallbackReceiver",
                                .flags = brannoc::kClassInterface});
    // The interface methods have no thunk of their own. Their handles are kept so that the
    // implementing classes can refer to them.
    gOnBefore = brannoc::AddMethod(c.receiver, {.name = "OnBeforeSerialize"});
    gOnAfter = brannoc::AddMethod(c.receiver, {.name = "OnAfterDeserialize"});

    BrannocClass* utility = Define(image, {.nameSpace = "KorvaEngine", .name = "StackTraceUtility"});
    BrannocType* string = T(core.String);
    // The three parameters match args[0] to args[2] in ExtractStringThunk, so a change to one
    // needs the same change in the other.
    brannoc::AddMethod(utility, {.name = "ExtractStringFromExceptionInternal", .thunk = ExtractStringThunk,
                                 .parameters = {T(core.Object), string, string}, .flags = brannoc::kMethodStatic});

    c.vector2 = ValueType(image, "Vector2", sizeof(SVector2));
    c.vector3 = ValueType(image, "Vector3", sizeof(SVector3));
    c.vector4 = ValueType(image, "Vector4", sizeof(SVector4));
    c.rect = ValueType(image, "Rect", sizeof(SRect));
    c.quaternion = ValueType(image, "Quaternion", sizeof(SQuaternion));
    c.matrix4x4 = ValueType(image, "Matrix4x4", sizeof(SMatrix4x4));
    c.bounds = ValueType(image, "Bounds", sizeof(SBounds));
    c.color = ValueType(image, "Color", sizeof(SColor));
    c.color32 = ValueType(image, "Color32", sizeof(SColor32));
    c.layerMask = ValueType(image, "LayerMask", sizeof(SLayerMask));
    // Run last, so that a test program's own registrars can already use every engine class defined
    // above.
    for (brannoc::AssemblyRegistrar extra : ExtraEngineClasses())
        extra(image);
}

// Definitions come before their uses: enums before the structs that hold them, parents before
// children. Each Field call pairs a script type with a C++ member, and the two must have the same
// width, since the offset is all that ties them together.
void RegisterGameAssembly(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    Classes& c = gClasses;
    const uint32_t serializable = brannoc::kClassSerializable;
    // Shorthand for the common case. Classes that need interfaces or an enum base call Define
    // directly, because this lambda has no parameter for them.
    auto Game = [&](const char* name, BrannocClass* parent, uint32_t flags, size_t size) {
        return Define(image, {.nameSpace = "Game", .name = name, .parent = parent, .flags = flags, .size = size});
    };

    // The enum base sets how wide a value is in memory, so the struct members must match it:
    // int32_t for IntEnum, uint8_t for ByteEnum, int64_t for LongEnum.
    c.intEnum = Define(image, {.nameSpace = "Game", .name = "IntEnum", .flags = brannoc::kClassEnum,
                               .enumBase = core.Int32});
    c.byteEnum = Define(image, {.nameSpace = "Game", .name = "ByteEnum", .flags = brannoc::kClassEnum,
                                .enumBase = core.Byte});
    c.longEnum = Define(image, {.nameSpace = "Game", .name = "LongEnum", .flags = brannoc::kClassEnum,
                                .enumBase = core.Int64});
    c.shortEnum = Define(image, {.nameSpace = "Game", .name = "ShortEnum", .flags = brannoc::kClassEnum,
                                 .enumBase = core.Int16});
    c.handlerDelegate = Game("Handler", core.MulticastDelegate, 0, 0);

    // The size covers the whole C++ struct, including the object header and the wrapper fields it
    // gets from EngineObject; the offsets of its own fields start after those.
    c.allValues = Game("AllValues", c.behaviour, 0, sizeof(AllValues));
    Field(c.allValues, "boolValue", core.Boolean, &AllValues::boolValue);
    Field(c.allValues, "charValue", core.Char, &AllValues::charValue);
    Field(c.allValues, "sbyteValue", core.SByte, &AllValues::sbyteValue);
    Field(c.allValues, "byteValue", core.Byte, &AllValues::byteValue);
    Field(c.allValues, "shortValue", core.Int16, &AllValues::shortValue);
    Field(c.allValues, "ushortValue", core.UInt16, &AllValues::ushortValue);
    Field(c.allValues, "intValue", core.Int32, &AllValues::intValue);
    Field(c.allValues, "uintValue", core.UInt32, &AllValues::uintValue);
    Field(c.allValues, "longValue", core.Int64, &AllValues::longValue);
    Field(c.allValues, "ulongValue", core.UInt64, &AllValues::ulongValue);
    Field(c.allValues, "floatValue", core.Single, &AllValues::floatValue);
    Field(c.allValues, "doubleValue", core.Double, &AllValues::doubleValue);
    Field(c.allValues, "stringValue", core.String, &AllValues::stringValue);
    Field(c.allValues, "intEnum", c.intEnum, &AllValues::intEnum);
    Field(c.allValues, "byteEnum", c.byteEnum, &AllValues::byteEnum);
    Field(c.allValues, "vector2", c.vector2, &AllValues::vector2);
    Field(c.allValues, "vector3", c.vector3, &AllValues::vector3);
    Field(c.allValues, "vector4", c.vector4, &AllValues::vector4);
    Field(c.allValues, "rect", c.rect, &AllValues::rect);
    Field(c.allValues, "quaternion", c.quaternion, &AllValues::quaternion);
    Field(c.allValues, "matrix", c.matrix4x4, &AllValues::matrix);
    Field(c.allValues, "bounds", c.bounds, &AllValues::bounds);
    Field(c.allValues, "color", c.color, &AllValues::color);
    Field(c.allValues, "color32", c.color32, &AllValues::color32);
    Field(c.allValues, "layerMask", c.layerMask, &AllValues::layerMask);

    // The one-byte b is followed by three bytes of padding before c, so the nine bytes of values
    // are not contiguous in memory and cannot be copied as one packed block.
    c.abc = Game("ABC", nullptr, 0, sizeof(ABC));
    Field(c.abc, "a", core.Int32, &ABC::a);
    Field(c.abc, "b", core.Boolean, &ABC::b);
    Field(c.abc, "c", core.Int32, &ABC::c);

    // Two bytes of padding separate the 16-bit ch from d.
    c.charInt = Game("CharInt", nullptr, 0, sizeof(CharInt));
    Field(c.charInt, "ch", core.Char, &CharInt::ch);
    Field(c.charInt, "d", core.Int32, &CharInt::d);

    // ByteEnum takes one byte and three bytes of padding follow. Treating it as four bytes wide
    // would take in that padding along with the value.
    c.enumFields = Game("EnumFields", nullptr, 0, sizeof(EnumFields));
    Field(c.enumFields, "byteEnum", c.byteEnum, &EnumFields::byteEnum);
    Field(c.enumFields, "intEnum", c.intEnum, &EnumFields::intEnum);
    Field(c.enumFields, "after", core.Int32, &EnumFields::after);

    c.enumErrors = Game("EnumErrors", nullptr, 0, sizeof(EnumErrors));
    Field(c.enumErrors, "longEnum", c.longEnum, &EnumErrors::longEnum);
    Field(c.enumErrors, "x", core.Int32, &EnumErrors::x);

    // On a 64-bit build there is a four-byte gap after i and another after f, because each comes
    // right before an eight-byte member.
    c.numbers = Game("Numbers", nullptr, 0, sizeof(Numbers));
    Field(c.numbers, "i", core.Int32, &Numbers::i);
    Field(c.numbers, "l", core.Int64, &Numbers::l);
    Field(c.numbers, "f", core.Single, &Numbers::f);
    Field(c.numbers, "d", core.Double, &Numbers::d);
    Field(c.numbers, "v", c.vector3, &Numbers::v);
    Field(c.numbers, "mask", c.layerMask, &Numbers::mask);

    c.matrixHolder = Game("MatrixHolder", nullptr, 0, sizeof(MatrixHolder));
    Field(c.matrixHolder, "m", c.matrix4x4, &MatrixHolder::m);
    c.colorHolder = Game("ColorHolder", nullptr, 0, sizeof(ColorHolder));
    Field(c.colorHolder, "c", c.color32, &ColorHolder::c);

    c.strings = Game("Strings", nullptr, 0, sizeof(Strings));
    Field(c.strings, "text", core.String, &Strings::text);
    Field(c.strings, "after", core.Int32, &Strings::after);

    c.safeTarget = Game("SafeTarget", nullptr, 0, sizeof(SafeTarget));
    Field(c.safeTarget, "count", core.Int32, &SafeTarget::count);
    Field(c.safeTarget, "ratio", core.Single, &SafeTarget::ratio);
    Field(c.safeTarget, "text", core.String, &SafeTarget::text);
    Field(c.safeTarget, "pos", c.vector3, &SafeTarget::pos);
    Field(c.safeTarget, "flag", core.Boolean, &SafeTarget::flag);

    c.pair = Game("Pair", nullptr, brannoc::kClassValueType | serializable, sizeof(Pair));
    // Pair has no object header, so its offsets count from the start of the value itself: 0 for
    // first and 4 for second.
    Field(c.pair, "first", core.Int32, offsetof(Pair, first));
    Field(c.pair, "second", core.Int32, offsetof(Pair, second));

    // Selection puts one field of each kind side by side, with a base class that has a field of
    // its own. Apart from the static and literal ones, each field has its own int or reference in
    // the struct, so a test can tell which of them were transferred.
    c.selectionBase = Game("SelectionBase", c.behaviour, 0, sizeof(SelectionBase));
    Field(c.selectionBase, "baseField", core.Int32, &SelectionBase::baseField);
    c.selection = Game("Selection", c.selectionBase, 0, sizeof(Selection));
    Field(c.selection, "pub", core.Int32, &Selection::pub);
    // priv and privPlain are both private ints and differ only in this attribute, which isolates
    // its effect.
    brannoc::AddAttribute(Field(c.selection, "priv", core.Int32, &Selection::priv, BRANNOC_FIELD_PRIVATE),
                          c.serializeField);
    Field(c.selection, "privPlain", core.Int32, &Selection::privPlain, BRANNOC_FIELD_PRIVATE);
    // Static fields go straight to AddField, because the Field helpers always describe an offset
    // inside an instance.
    brannoc::AddField(c.selection, {.name = "statik", .type = T(core.Int32),
                                    .attributes = BRANNOC_FIELD_PUBLIC | BRANNOC_FIELD_STATIC,
                                    .staticAddress = &gStaticValue});
    brannoc::AddField(c.selection, {.name = "constant", .type = T(core.Int32),
                                    .attributes = BRANNOC_FIELD_PUBLIC | BRANNOC_FIELD_STATIC | BRANNOC_FIELD_LITERAL,
                                    .staticAddress = &gStaticValue});
    Field(c.selection, "readOnly", core.Int32, &Selection::readOnly, BRANNOC_FIELD_PUBLIC | BRANNOC_FIELD_INIT_ONLY);
    Field(c.selection, "notSerialized", core.Int32, &Selection::notSerialized,
          BRANNOC_FIELD_PUBLIC | BRANNOC_FIELD_NOT_SERIALIZED);
    // The script name contains a dot, which no C++ identifier can, so the member behind it is
    // called dotted.
    Field(c.selection, "a.b", core.Int32, &Selection::dotted);
    Field(c.selection, "handler", c.handlerDelegate, &Selection::handler);
    Field(c.selection, "last", core.Int32, &Selection::last);

    c.privateSerializer = Game("PrivateSerializer", nullptr, 0, sizeof(PrivateSerializer));
    // Here the attribute sits on the class and the field carries none, the reverse of Selection's
    // priv.
    brannoc::AddAttribute(c.privateSerializer, c.serializePrivateVariables);
    Field(c.privateSerializer, "hidden", core.Int32, &PrivateSerializer::hidden, BRANNOC_FIELD_PRIVATE);

    c.selfHolder = Game("SelfHolder", nullptr, serializable, sizeof(SelfHolder));
    // The field's type is the class itself, so the class has to exist before the field can be
    // added.
    Field(c.selfHolder, "self", c.selfHolder, &SelfHolder::self);
    Field(c.selfHolder, "value", core.Int32, &SelfHolder::value);

    c.callbacks = Define(image, {.nameSpace = "Game", .name = "Callbacks", .interfaces = {c.receiver},
                                 .size = sizeof(Callbacks)});
    Field(c.callbacks, "value", core.Int32, &Callbacks::value);
    ImplementReceiver(c.callbacks, CallbacksBefore, CallbacksAfter);

    // A value type with the callbacks: its boxed form has the value where Callbacks has it.
    c.callbackValue = Define(image, {.nameSpace = "Game", .name = "CallbackValue", .interfaces = {c.receiver},
                                     .flags = brannoc::kClassValueType, .size = sizeof(int32_t)});
    Field(c.callbackValue, "value", core.Int32, (size_t)0);
    ImplementReceiver(c.callbackValue, CallbacksBefore, CallbacksAfter);

    // Uses the Callbacks struct for its layout, and the same thunk for both methods, so reading
    // and writing both end in the exception.
    c.throwingCallbacks = Define(image, {.nameSpace = "Game", .name = "ThrowingCallbacks",
                                         .interfaces = {c.receiver}, .size = sizeof(Callbacks)});
    Field(c.throwingCallbacks, "value", core.Int32, &Callbacks::value);
    ImplementReceiver(c.throwingCallbacks, ThrowingCallback, ThrowingCallback);

    c.nestedS = Game("NestedS", nullptr, serializable, sizeof(NestedS));
    Field(c.nestedS, "f", core.Single, &NestedS::f);
    // Same struct and field as NestedS, plus the callbacks. Tests can swap one for the other and
    // see only the effect of the interface.
    c.nestedSWithCallbacks = Define(image, {.nameSpace = "Game", .name = "NestedSWithCallbacks",
                                            .interfaces = {c.receiver}, .flags = serializable,
                                            .size = sizeof(NestedS)});
    Field(c.nestedSWithCallbacks, "f", core.Single, &NestedS::f);
    ImplementReceiver(c.nestedSWithCallbacks, NamedBefore, NamedAfter);

    c.outer = Define(image, {.nameSpace = "Game", .name = "Outer", .parent = c.behaviour, .interfaces = {c.receiver},
                             .size = sizeof(Outer)});
    Field(c.outer, "count", core.Int32, &Outer::count);
    brannoc::AddAttribute(Field(c.outer, "s", c.nestedS, &Outer::s, BRANNOC_FIELD_PRIVATE), c.serializeField);
    Field(c.outer, "tail", core.Single, &Outer::tail);
    ImplementReceiver(c.outer, NamedBefore, NamedAfter);

    // Differs from Outer in the class of s, which here has callbacks too. The log then holds
    // entries of two classes, and their order shows how the nested calls fall between the outer
    // ones.
    c.outerWithCallbackS = Define(image, {.nameSpace = "Game", .name = "OuterWithCallbackS",
                                          .parent = c.behaviour, .interfaces = {c.receiver}, .size = sizeof(Outer)});
    Field(c.outerWithCallbackS, "count", core.Int32, &Outer::count);
    brannoc::AddAttribute(Field(c.outerWithCallbackS, "s", c.nestedSWithCallbacks, &Outer::s, BRANNOC_FIELD_PRIVATE),
                          c.serializeField);
    Field(c.outerWithCallbackS, "tail", core.Single, &Outer::tail);
    ImplementReceiver(c.outerWithCallbackS, NamedBefore, NamedAfter);

    // PlainClass lacks the serializable flag, while AbstractSerializable has it but is abstract.
    // Both share NestedS's layout, so the flags are what sets them apart.
    c.plainClass = Game("PlainClass", nullptr, 0, sizeof(NestedS));
    Field(c.plainClass, "f", core.Single, &NestedS::f);
    c.abstractSerializable = Game("AbstractSerializable", nullptr, serializable | brannoc::kClassAbstract,
                                  sizeof(NestedS));
    Field(c.abstractSerializable, "f", core.Single, &NestedS::f);

    // Both classes are defined before either gets its fields, since each names the other as a
    // field type.
    c.cycleA = Game("CycleA", nullptr, serializable, sizeof(CycleA));
    c.cycleB = Game("CycleB", nullptr, serializable, sizeof(CycleB));
    Field(c.cycleA, "b", c.cycleB, &CycleA::b);
    Field(c.cycleA, "tag", core.Int32, &CycleA::tag);
    Field(c.cycleB, "a", c.cycleA, &CycleB::a);

    // Static, so that the characters behind the name pointer stay valid for the rest of the
    // process.
    static const std::string longName(120, 'L');
    c.longName = Game(longName.c_str(), nullptr, 0, 0);
    // Run after all game classes are defined, so an extra registrar can use them, for instance as
    // the element type of an array.
    for (brannoc::AssemblyRegistrar extra : ExtraGameClasses())
        extra(image);
}

// An assembly the script manager does not load.
void RegisterOtherAssembly(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    Classes& c = gClasses;
    // Has the serializable flag and NestedS's layout, so its assembly is what distinguishes it
    // from NestedS.
    c.foreignSerializable = Define(image, {.nameSpace = "Other", .name = "ForeignSerializable",
                                           .flags = brannoc::kClassSerializable, .size = sizeof(NestedS)});
    Field(c.foreignSerializable, "f", core.Single, &NestedS::f);

    // Combines a date, the game assembly's plain and abstract classes and the foreign class,
    // followed by an ordinary int. The classes it borrows must be in gClasses already, hence its
    // place after the game assembly.
    c.rejected = Define(image, {.nameSpace = "Other", .name = "Rejected", .size = sizeof(Rejected)});
    Field(c.rejected, "date", core.DateTime, &Rejected::date);
    Field(c.rejected, "plain", c.plainClass, &Rejected::plain);
    Field(c.rejected, "abstractOne", c.abstractSerializable, &Rejected::abstractOne);
    Field(c.rejected, "foreign", c.foreignSerializable, &Rejected::foreign);
    Field(c.rejected, "kept", core.Int32, &Rejected::kept);
}
}

// A static inside the function is built on first use, so registrars can be added at any time
// before Start, even during static initialization. Entries added after the assembly has been
// registered are not looked at again.
std::vector<brannoc::AssemblyRegistrar>& ExtraEngineClasses()
{
    static std::vector<brannoc::AssemblyRegistrar> registrars;
    return registrars;
}

std::vector<brannoc::AssemblyRegistrar>& ExtraGameClasses()
{
    static std::vector<brannoc::AssemblyRegistrar> registrars;
    return registrars;
}

// The order of the steps matters: memory first, then engine classes, then assemblies, then the
// runtime that uses them, and the manager last. The flag has no lock, so the first call must be
// finished before other threads call this.
const Classes& Start()
{
    static bool started = false;
    if (started)
        return gClasses;
    // Set before the work, not after it, because a registrar may call Start itself. Such a nested
    // call returns gClasses at once, with the entries filled so far, instead of starting
    // everything again.
    started = true;
    // The test program may have brought the memory manager up already, so it is started only when
    // inactive.
    if (!GetMemoryManager().IsActive())
        MemoryManager::StaticInitialize();
    RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
    InitializeStdConverters();
    RegisterAllClasses();
    Object::InitializeAllClasses();
    ManagerContextInitializeClasses();
    brannoc::RegisterAssembly("KorvaEngine.dll", &RegisterEngineAssembly);
    brannoc::RegisterAssembly("Game.dll", &RegisterGameAssembly);
    brannoc::RegisterAssembly("Other.dll", &RegisterOtherAssembly);
    InitializeScriptingBackend();
    EXPECT_TRUE(InitializeBrannocFromMain("/tmp", "/tmp"));
    BrannocManager* manager = static_cast<BrannocManager*>(
        Object::Produce(ClassID(BrannocManager), 0, kMemBaseObject, kCreateObjectDefault));
    // The manager goes into the context before it awakes, so that code reached from AwakeFromLoad
    // can look it up there.
    SetManagerPtrInContext(ManagerContext::kBrannocManager, manager);
    // Other.dll is registered with the runtime but left out here, which makes its classes foreign
    // to the script manager.
    manager->GetAssemblyNames() = {"KorvaEngine.dll", "Game.dll"};
    manager->AwakeFromLoad(kDefaultAwakeFromLoad);
    return gClasses;
}

ScriptingClass* SC(BrannocClass* klass)
{
    return reinterpret_cast<ScriptingClass*>(klass);
}

// The handle is never freed and its value is dropped, so the object outlives every test. Tests can
// therefore hold plain pointers to it, at the price of memory that is not given back.
BrannocObject* NewKept(BrannocClass* klass)
{
    BrannocObject* object = brannoc_object_new(brannoc_domain_get(), klass);
    brannoc_gchandle_new(object, 1);
    return object;
}

BrannocString* Str(const char* utf8)
{
    return brannoc::NewString(utf8);
}

// Passes the length along, so a string with zero bytes inside arrives whole, whereas the overload
// above has only a pointer. Neither makes a handle: the caller must keep the result where the
// collector can find it.
BrannocString* Str(const std::string& utf8)
{
    return brannoc_string_new_len(brannoc_domain_get(), utf8.data(), (uint32_t)utf8.size());
}

std::string Text(BrannocString* string)
{
    return scripting_cpp_string_for(ToScriptingString(string));
}

// One log for the whole process, which nothing here empties; tests clear it themselves. It has no
// lock either, so a thread whose callbacks write to it should be joined before the log is read.
std::vector<std::string>& CallbackLog()
{
    static std::vector<std::string> log;
    return log;
}
}

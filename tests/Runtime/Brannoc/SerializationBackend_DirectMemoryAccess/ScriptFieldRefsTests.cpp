// Script fields holding engine-object references, nested objects, arrays and lists.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/NativeBuffer.h"
#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/SerializationCommandQueueBuilder.h"
#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/TransferLinearCollection.h"
#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/TransferPPtrToBrannocObject.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/Math/Gradient.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/TextAsset.h"
#include "Runtime/Serialize/TransferFunctions/RemapPPtrTransfer.h"
#include "ScriptFieldTestSupport.h"

using namespace fixtures;

namespace
{
// Mirrors the script struct Game.Mid. DefineGameClasses registers its fields by offsetof, so
// members added or moved here need the same change there. The Pair in the middle makes a struct
// nested in a struct, with plain fields on both sides to show a wrong offset.
struct Mid
{
    int32_t x;
    Pair pair;
    int32_t y;
};

// Mirrors Game.Refs. The fields are registered in this order and written in this order: two
// references first, then an int, a struct in line, a class field and another int. Tests that pick
// bytes out of the stream rely on that.
struct Refs : EngineObject
{
    BrannocObject* asset;
    BrannocObject* body;
    int32_t before;
    Mid mid;
    BrannocObject* nested;
    int32_t after;
};

// The array pointers must stay consecutive and in the order of the element table in
// DefineGameClasses, which derives each offset by stepping one pointer size from bools. A pointer
// inserted here but not in the table would give the following fields the wrong memory.
struct Arrays : BrannocObject
{
    BrannocArray *bools, *chars, *sbytes, *bytes, *shorts, *ushorts, *ints, *uints, *longs, *ulongs, *floats,
        *doubles, *strings, *intEnums, *byteEnums, *vector2s, *vector3s, *vector4s, *rects, *quaternions, *matrices,
        *bounds, *colors, *color32s, *layerMasks, *assets, *pairs, *classes;
    BrannocObject *intList, *classList;
};

// Fields that get no command (and one that logs).
struct Unsupported : BrannocObject
{
    // None of these three element types can be serialized. The int after them shows that a
    // rejected field does not stop the fields behind it.
    BrannocArray *arrayOfArrays, *plainArray, *longEnums;
    int32_t kept;
};

// Holder shared by the array classes, whatever their element type, since the field is just a
// pointer. The ints around it guard the array: a wrong count, element size or padding shows up as
// a wrong value in after.
struct OneArray : BrannocObject
{
    int32_t before;
    BrannocArray* values;
    int32_t after;
};
// No ints around the list, so the stream of an IntList is the count and the elements and nothing
// else.
struct OneList : BrannocObject
{
    BrannocObject* values;
};
struct OneRef : BrannocObject
{
    BrannocObject* target;
};
// Mirrors the runtime's generic list object, which AsList casts to without a check, so the order
// and types must match it. The length of items is the capacity; size tells how many of the
// elements count.
struct ListObject : BrannocObject
{
    BrannocArray* items;
    int32_t size;
    int32_t version;
};
// Holds one plain value and one reference, so a remap queue has something to drop and something to
// keep inside a nested object.
struct ExampleS : BrannocObject
{
    float f;
    BrannocObject* target;
};
struct Example : BrannocObject
{
    int32_t count;
    BrannocObject* s;
};

// KorvaEngine.GUIStyle, RectOffset, Gradient, AnimationCurve: the wrapper's m_Ptr owns the native value.
struct Wrapper : BrannocObject
{
    void* m_Ptr;
};
struct Values : BrannocObject
{
    BrannocObject *style, *offset, *gradient, *curve, *styleList;
    BrannocArray* offsets;
};
struct OffsetOnly : BrannocObject
{
    BrannocObject* offset;
};
// A class with an array of its own class. Building its queue has to stop at the depth limit, while
// real data ends where an array is null or empty.
struct TreeNode : BrannocObject
{
    BrannocArray* children;
    int32_t value;
};

// The native values the wrappers made during a test and the engine objects it made, freed when it ends.
std::vector<std::function<void()> >& TestOwnedNatives()
{
    // Deleters for the native values made by InitNative. The list is shared by the whole program,
    // so TearDown runs and clears it; otherwise the next test would free the same values again.
    static std::vector<std::function<void()> > natives;
    return natives;
}
// Keeps instance IDs, not pointers: an ID can be looked up at the end of the test even if the
// object has already been destroyed, whereas a kept pointer would dangle.
std::vector<int>& TestOwnedObjects()
{
    static std::vector<int> instanceIDs;
    return instanceIDs;
}

// Constructor thunk for the wrapper classes. It makes a default native value, stores it in m_Ptr
// and queues a deleter that knows the real type. A constructor has no result, hence the null
// return. Running it twice on one wrapper makes a second value, and both are freed at the end of
// the test.
template<class T>
BrannocObject* InitNative(BrannocObject* self, void**)
{
    T* native = new T();
    static_cast<Wrapper*>(self)->m_Ptr = native;
    TestOwnedNatives().push_back([native]() { delete native; });
    return nullptr;
}

// The cast from void* is unchecked, so T must be the type the wrapper's constructor was
// instantiated with, and that constructor must have run, or m_Ptr points to nothing usable.
template<class T>
T& NativeOf(BrannocObject* wrapper)
{
    return *static_cast<T*>(static_cast<Wrapper*>(wrapper)->m_Ptr);
}

BrannocObject* StyleAfterDeserialize(BrannocObject* self, void**)
{
    // Logging the name from the native value proves more than the call itself: the right name
    // appears only if the style was filled before its callback ran.
    CallbackLog().push_back("style:" + std::string(NativeOf<GUIStyle>(self).m_Name.c_str()));
    return nullptr;
}

// The classes this test file adds, kept in one global that the two Define functions fill. The
// entries are null until StartRefs has run, so they must not be read while statics are being
// initialised.
struct RefClasses
{
    BrannocClass *guiStyle, *rectOffset, *gradient, *animationCurve, *values, *offsetOnly, *treeNode;
    BrannocClass *textAsset, *rigidbody, *longNamed;
    BrannocClass *mid, *refs, *arrays, *unsupported, *intArray, *intList, *boolArray, *matrixArray, *color32Array,
        *stringArray, *assetArray, *vector3Array, *classArray, *pairArray, *callbackArray, *classList, *exampleS,
        *example, *longNamedHolder, *noRefsClassArray, *refsClassArray;
} r;

// The second argument is the rank: a one-dimensional array. Arrays of arrays are made by applying
// this twice, as the "arrayOfArrays" field does.
BrannocClass* ArrayOf(BrannocClass* element)
{
    return brannoc_array_class_get(element, 1);
}

BrannocType* T(BrannocClass* klass)
{
    return brannoc_class_get_type(klass);
}

// Takes the offset from the member pointer, so the registered field and the C++ mirror cannot
// drift apart. Fields are public by default; a private one also needs the SerializeField attribute
// to be selected, as for Example's s. A failed registration is reported by field name.
template<class S, class M>
void Field(BrannocClass* klass, const char* name, BrannocClass* type, M S::*member,
           uint32_t attributes = BRANNOC_FIELD_PUBLIC)
{
    EXPECT_NE(nullptr, brannoc::AddField(klass, {.name = name, .type = T(type), .attributes = attributes,
                                                 .offset = brannoc::FieldOffset(member)}))
        << name;
}

// A failed definition is reported with the class name but does not stop the set-up, so the first
// failure in the output is the one to look at.
BrannocClass* Define(BrannocImage* image, const char* nameSpace, const char* name, BrannocClass* parent,
                     uint32_t flags, size_t size)
{
    BrannocClass* klass = brannoc::DefineClass(
        image, {.nameSpace = nameSpace, .name = name, .parent = parent, .flags = flags, .size = size});
    EXPECT_NE(nullptr, klass) << name;
    return klass;
}

// Has to run before DefineGameClasses, which uses the text asset, rigidbody, long-named and
// wrapper classes as field types.
void DefineEngineClasses(BrannocImage* image)
{
    BrannocClass* object = brannoc_class_from_name(image, "KorvaEngine", "Object");
    // Another test file of a merged program may define it too: whichever registers first makes it.
    r.textAsset = brannoc_class_from_name(image, "KorvaEngine", "TextAsset");
    if (r.textAsset == nullptr)
        r.textAsset = Define(image, "KorvaEngine", "TextAsset", object, 0, sizeof(EngineObject));
    r.rigidbody = Define(image, "KorvaEngine", "Rigidbody", object, 0, sizeof(EngineObject));
    // Static, so the characters behind c_str() stay valid for as long as the class might refer to
    // them. Four letters plus 196 give a name of 200 characters.
    static const std::string longName = "Long" + std::string(196, 'N');
    r.longNamed = Define(image, "KorvaEngine", longName.c_str(), object, 0, sizeof(EngineObject));

    const brannoc::CoreLibrary& core = brannoc::Core();
    // The four value classes look alike to the scripting side: one private pointer and a
    // constructor. They differ just in the native type that the constructor thunk makes.
    auto wrapper = [&](const char* name, brannoc::MethodThunk init) {
        BrannocClass* klass = Define(image, "KorvaEngine", name, nullptr, 0, sizeof(Wrapper));
        Field(klass, "m_Ptr", core.IntPtr, &Wrapper::m_Ptr, BRANNOC_FIELD_PRIVATE);
        brannoc::AddMethod(klass, {.name = ".ctor", .thunk = init});
        return klass;
    };
    r.guiStyle = wrapper("GUIStyle", &InitNative<GUIStyle>);
    // GUIStyle is the one wrapper given this callback, so in the Values tests any log entry comes
    // from a style.
    brannoc::AddMethod(r.guiStyle, {.name = "InternalOnAfterDeserialize", .thunk = &StyleAfterDeserialize});
    r.rectOffset = wrapper("RectOffset", &InitNative<RectOffset>);
    r.gradient = wrapper("Gradient", &InitNative<GradientNEW>);
    r.animationCurve = wrapper("AnimationCurve", &InitNative<AnimationCurveTpl<float> >);
}

// Classes have to be defined before they are used as a field or element type: Mid before Refs,
// ExampleS before Example and RefsClassArray, and TreeNode before the array of itself.
void DefineGameClasses(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    const Classes& c = Start();
    const uint32_t serializable = brannoc::kClassSerializable;

    // A struct is registered as a value type with offsets counted from its own first byte, so x
    // lies at 0. It also needs the serializable flag to be accepted as a field type of Refs.
    r.mid = Define(image, "Game", "Mid", nullptr, brannoc::kClassValueType | serializable, sizeof(Mid));
    brannoc::AddField(r.mid, {.name = "x", .type = T(core.Int32), .offset = offsetof(Mid, x)});
    brannoc::AddField(r.mid, {.name = "pair", .type = T(c.pair), .offset = offsetof(Mid, pair)});
    brannoc::AddField(r.mid, {.name = "y", .type = T(core.Int32), .offset = offsetof(Mid, y)});

    r.refs = Define(image, "Game", "Refs", c.behaviour, 0, sizeof(Refs));
    Field(r.refs, "asset", r.textAsset, &Refs::asset);
    Field(r.refs, "body", r.rigidbody, &Refs::body);
    Field(r.refs, "before", core.Int32, &Refs::before);
    Field(r.refs, "mid", r.mid, &Refs::mid);
    Field(r.refs, "nested", c.nestedS, &Refs::nested);
    Field(r.refs, "after", core.Int32, &Refs::after);

    r.arrays = Define(image, "Game", "Arrays", nullptr, 0, sizeof(Arrays));
    const std::pair<const char*, BrannocClass*> elements[] = {
        {"bools", core.Boolean}, {"chars", core.Char}, {"sbytes", core.SByte}, {"bytes", core.Byte},
        {"shorts", core.Int16}, {"ushorts", core.UInt16}, {"ints", core.Int32}, {"uints", core.UInt32},
        {"longs", core.Int64}, {"ulongs", core.UInt64}, {"floats", core.Single}, {"doubles", core.Double},
        {"strings", core.String}, {"intEnums", c.intEnum}, {"byteEnums", c.byteEnum}, {"vector2s", c.vector2},
        {"vector3s", c.vector3}, {"vector4s", c.vector4}, {"rects", c.rect}, {"quaternions", c.quaternion},
        {"matrices", c.matrix4x4}, {"bounds", c.bounds}, {"colors", c.color}, {"color32s", c.color32},
        {"layerMasks", c.layerMask}, {"assets", r.textAsset}, {"pairs", c.pair}, {"classes", c.nestedS}};
    // Starts at the first array pointer. The loop moves on by one pointer per table row, so the
    // second row, "chars", gets the offset of bools plus sizeof(void*).
    size_t offset = brannoc::FieldOffset(&Arrays::bools);
    for (const auto& [name, element] : elements)
    {
        brannoc::AddField(r.arrays, {.name = name, .type = T(ArrayOf(element)), .offset = offset});
        offset += sizeof(void*);
    }
    Field(r.arrays, "intList", brannoc::GenericListClass(core.Int32), &Arrays::intList);
    Field(r.arrays, "classList", brannoc::GenericListClass(c.nestedS), &Arrays::classList);

    r.unsupported = Define(image, "Game", "Unsupported", nullptr, 0, sizeof(Unsupported));
    Field(r.unsupported, "arrayOfArrays", ArrayOf(ArrayOf(core.Int32)), &Unsupported::arrayOfArrays);
    Field(r.unsupported, "plainArray", ArrayOf(c.plainClass), &Unsupported::plainArray);
    Field(r.unsupported, "longEnums", ArrayOf(c.longEnum), &Unsupported::longEnums);
    Field(r.unsupported, "kept", core.Int32, &Unsupported::kept);

    // Makes a script class over the OneArray layout. Just the element type differs, which lets the
    // tests treat the array classes alike through one C++ struct.
    auto holder = [&](const char* name, BrannocClass* element) {
        BrannocClass* klass = Define(image, "Game", name, nullptr, 0, sizeof(OneArray));
        Field(klass, "before", core.Int32, &OneArray::before);
        Field(klass, "values", ArrayOf(element), &OneArray::values);
        Field(klass, "after", core.Int32, &OneArray::after);
        return klass;
    };
    r.intArray = holder("IntArray", core.Int32);
    r.boolArray = holder("BoolArray", core.Boolean);
    r.matrixArray = holder("MatrixArray", c.matrix4x4);
    r.color32Array = holder("Color32Array", c.color32);
    r.stringArray = holder("StringArray", core.String);
    r.assetArray = holder("AssetArray", r.textAsset);
    r.vector3Array = holder("Vector3Array", c.vector3);
    r.classArray = holder("ClassArray", c.nestedS);
    r.pairArray = holder("PairArray", c.pair);
    r.callbackArray = holder("CallbackArray", c.nestedSWithCallbacks);

    r.intList = Define(image, "Game", "IntList", nullptr, 0, sizeof(OneList));
    Field(r.intList, "values", brannoc::GenericListClass(core.Int32), &OneList::values);
    r.classList = Define(image, "Game", "ClassList", nullptr, 0, sizeof(OneList));
    Field(r.classList, "values", brannoc::GenericListClass(c.nestedS), &OneList::values);

    r.exampleS = Define(image, "Game", "ExampleS", nullptr, serializable, sizeof(ExampleS));
    Field(r.exampleS, "f", core.Single, &ExampleS::f);
    Field(r.exampleS, "target", r.textAsset, &ExampleS::target);
    // Calls brannoc::DefineClass directly because the Define helper has no parameter for
    // interfaces, and Example gets its callbacks through the receiver interface.
    r.example = brannoc::DefineClass(image, {.nameSpace = "Game", .name = "Example", .parent = c.behaviour,
                                             .interfaces = {c.receiver}, .size = sizeof(Example)});
    Field(r.example, "count", core.Int32, &Example::count);
    Field(r.example, "s", r.exampleS, &Example::s, BRANNOC_FIELD_PRIVATE);
    // The field is private and would be left out of the queue without this attribute.
    brannoc::AddAttribute(brannoc_class_get_field_from_name(r.example, "s"), c.serializeField);
    BrannocClass* receiver = c.receiver;
    // The override entry ties the method to the interface's method. The bodies do nothing, because
    // the queue tests look at whether callback commands are emitted, not at what they do.
    brannoc::AddMethod(r.example, {.name = "OnBeforeSerialize", .thunk = [](BrannocObject*, void**) -> BrannocObject* {
                                       return nullptr;
                                   },
                                   .overrides = {brannoc_class_get_method_from_name(receiver, "OnBeforeSerialize", 0)}});
    brannoc::AddMethod(r.example, {.name = "OnAfterDeserialize", .thunk = [](BrannocObject*, void**) -> BrannocObject* {
                                       return nullptr;
                                   },
                                   .overrides = {brannoc_class_get_method_from_name(receiver, "OnAfterDeserialize", 0)}});

    r.longNamedHolder = Define(image, "Game", "LongNamedHolder", nullptr, 0, sizeof(OneRef));
    Field(r.longNamedHolder, "target", r.longNamed, &OneRef::target);
    r.refsClassArray = holder("RefsClassArray", r.exampleS);

    r.values = Define(image, "Game", "Values", nullptr, 0, sizeof(Values));
    Field(r.values, "style", r.guiStyle, &Values::style);
    Field(r.values, "offset", r.rectOffset, &Values::offset);
    Field(r.values, "gradient", r.gradient, &Values::gradient);
    Field(r.values, "curve", r.animationCurve, &Values::curve);
    Field(r.values, "styleList", brannoc::GenericListClass(r.guiStyle), &Values::styleList);
    Field(r.values, "offsets", ArrayOf(r.rectOffset), &Values::offsets);
    r.offsetOnly = Define(image, "Game", "OffsetOnly", nullptr, 0, sizeof(OffsetOnly));
    Field(r.offsetOnly, "offset", r.rectOffset, &OffsetOnly::offset);
    // The class is created first and its field added afterwards; that is what makes a field whose
    // type is an array of the same class possible.
    r.treeNode = Define(image, "Game", "TreeNode", nullptr, serializable, sizeof(TreeNode));
    Field(r.treeNode, "children", ArrayOf(r.treeNode), &TreeNode::children);
    Field(r.treeNode, "value", core.Int32, &TreeNode::value);
}

const RefClasses& StartRefs()
{
    static bool registered = false;
    // Both the suite set-up and each fixture object come through here. The flag keeps the two
    // hooks from being added twice, and they are added before Start is called so that the classes
    // are defined along with the shared ones.
    if (!registered)
    {
        registered = true;
        ExtraEngineClasses().push_back(&DefineEngineClasses);
        ExtraGameClasses().push_back(&DefineGameClasses);
    }
    Start();
    return r;
}

// Sets up the shared and the extra script classes, clears the callback log before each test and
// frees afterwards what the test made. The tests then build script objects through the C++
// mirrors, transfer them, and compare what was read, written or logged.
class ScriptFieldRefs : public testing::Test
{
protected:
    static void SetUpTestSuite() { StartRefs(); }
    void SetUp() override { CallbackLog().clear(); }
    // The wrappers made here are not used after the test: what they own goes with it.
    void TearDown() override
    {
        // The native values go first and the engine objects second. From here on the wrappers'
        // m_Ptr fields dangle, so a wrapper must not be carried over into another test.
        for (const std::function<void()>& free : TestOwnedNatives())
            free();
        TestOwnedNatives().clear();
        // The lookup gives null for an object the test has already destroyed, and such an ID is
        // skipped.
        for (int instanceID : TestOwnedObjects())
            if (Object* object = Object::IDToPointer(instanceID))
                DestroySingleObject(object);
        TestOwnedObjects().clear();
    }
    // SetUpTestSuite has called StartRefs before any fixture object is made, so the hooks are in
    // place by the time this plain Start runs.
    const Classes& c = Start();
    const RefClasses& rc = StartRefs();
};

// Copies raw bytes, so sizeof(T) must equal the runtime's element size: uint8_t for Boolean,
// uint16_t for Char, a pointer for classes and strings. Booleans could not be passed as bool
// anyway, since a std::vector<bool> has no elements whose address can be taken.
template<class T>
BrannocArray* NewArray(BrannocClass* elementClass, const std::vector<T>& values)
{
    BrannocArray* array = brannoc_array_new(brannoc_domain_get(), elementClass, values.size());
    for (size_t i = 0; i < values.size(); ++i)
        std::memcpy(brannoc_array_addr_with_size(array, (int32_t)sizeof(T), i), &values[i], sizeof(T));
    return array;
}

// The reverse of NewArray, with the same rule about the size of T. A null array and an empty one
// both give an empty vector, so tests that care about the difference check the pointer themselves.
template<class T>
std::vector<T> Elements(BrannocArray* array)
{
    std::vector<T> values;
    if (array == nullptr)
        return values;
    for (uintptr_t i = 0; i < brannoc_array_length(array); ++i)
    {
        T value;
        std::memcpy(&value, brannoc_array_addr_with_size(array, (int32_t)sizeof(T), i), sizeof(T));
        values.push_back(value);
    }
    return values;
}

// Fills the list's fields directly. The count is passed apart from the array, so a test can make a
// list with spare capacity, such as 3 used elements in an array of 8. It must not exceed the
// array's length.
BrannocObject* NewList(BrannocClass* elementClass, BrannocArray* items, int32_t count)
{
    ListObject* list = static_cast<ListObject*>(NewKept(brannoc::GenericListClass(elementClass)));
    list->items = items;
    list->size = count;
    return list;
}

ListObject* AsList(BrannocObject* object)
{
    return static_cast<ListObject*>(object);
}

// A live engine object whose wrapper the references give.
TextAsset* NewAsset()
{
    TextAsset* asset =
        static_cast<TextAsset*>(Object::Produce(ClassID(TextAsset), 0, kMemBaseObject, kCreateObjectDefault));
    // Registers the object for TearDown, which destroys it by this ID.
    TestOwnedObjects().push_back(asset->GetInstanceID());
    return asset;
}

BrannocObject* WrapperOf(Object* object)
{
    return Scripting::ScriptingWrapperFor(object);
}

// Streams the object out, and reads it back in the three reading ways: plain, byte-swapped (through the data
// converted as the tree describes it) and through the stored tree.
template<class Object_, class Check>
void RoundTrip(BrannocObject* source, BrannocClass* klass, Check check)
{
    // Written before the tree is built, once for the three reads. Writing can change the source,
    // because a null class field receives a default object. The check runs three times, each on a
    // new object, so it must leave the captured state ready for the next run.
    const std::vector<uint8_t> bytes = WriteObject(source);
    TypeTree tree;
    BuildObjectTree(tree, source, klass);
    {
        SCOPED_TRACE("plain read");
        Object_* read = static_cast<Object_*>(NewKept(klass));
        ReadResult result = ReadObject<false>(bytes, read);
        EXPECT_FALSE(result.outOfBounds);
        // The plain read has to stop exactly at the end of the data. A reader that skipped a
        // trailing field or some padding could still pass the value checks, but not this one.
        EXPECT_EQ(bytes.size(), result.end);
        check(read);
    }
    {
        SCOPED_TRACE("swapped read");
        Object_* read = static_cast<Object_*>(NewKept(klass));
        // The reader of data in the other byte order carries the swap flag, as the file reader sets it.
        ReadResult result = ReadStreamed<true>(
            ToOtherByteOrder(tree, bytes),
            [&](StreamedBinaryRead<true>& transfer) {
                TransferScriptingObject(transfer, SO(read), SC(klass), nullptr);
            },
            kSwapEndianess);
        EXPECT_FALSE(result.outOfBounds);
        check(read);
    }
    {
        SCOPED_TRACE("type-tree read");
        // A new object again, so values from the earlier reads cannot hide a field the type-tree
        // reader missed.
        Object_* read = static_cast<Object_*>(NewKept(klass));
        SafeReadResult result = SafeReadObject(tree, bytes, false, read);
        EXPECT_FALSE(result.outOfBounds);
        check(read);
    }
}

class MapIDs : public GenerateIDFunctor
{
public:
    std::map<int, int> map;
    std::vector<int> seen;
    int GenerateInstanceID(int oldInstanceID, TransferMetaFlags) override
    {
        seen.push_back(oldInstanceID);
        auto found = map.find(oldInstanceID);
        return found != map.end() ? found->second : oldInstanceID;
    }
};

// The class comes from the object itself and no cache is passed, so the queue is built for this
// call. With readBack false the generator is still asked, but the new IDs are not put into the
// object.
void Remap(BrannocObject* object, MapIDs& ids, bool readBack)
{
    RemapPPtrTransfer remap(kNoTransferInstructionFlags, readBack);
    remap.SetGenerateIDFunctor(&ids);
    TransferScriptingObject(remap, SO(object), SC(object->klass), nullptr);
}

const TransferRequestSignature kRefsRead = {kScriptTransferStreamedRead, false};
const TransferRequestSignature kRemapSignature = {kScriptTransferRemap, true};

std::vector<std::string> Names(BrannocClass* klass, TransferRequestSignature signature)
{
    SerializationCommandQueueBuilder builder;
    BuildSerializationCommandQueue(SC(klass), signature, builder);
    std::vector<std::string> names;
    for (const SerializationCommand& command : builder.commands)
    {
        // The same notation as in the queue tests. An array of nested objects also shows as
        // "nested(n)", where n counts the commands for one element, not the elements of an array.
        if (command.args.isBeforeSerializeCall)
            names.push_back("before");
        else if (command.args.isAfterDeserializeCall)
            names.push_back("after");
        else if (command.args.fieldInfo.nestedCommandCount > 0)
            names.push_back(std::string(command.args.fieldInfo.name) + " nested(" +
                            std::to_string(command.args.fieldInfo.nestedCommandCount) + ")");
        else
            names.push_back(command.args.fieldInfo.name);
    }
    return names;
}

typedef std::vector<std::string> Lines;

// --- References ---

TEST_F(ScriptFieldRefs, ReferencesRoundTripAndNullStaysNull)
{
    TextAsset* asset = NewAsset();
    Refs* source = New<Refs>(rc.refs);
    source->asset = WrapperOf(asset);
    source->body = nullptr;
    source->before = 7;
    source->after = 9;
    // The null body is as important as the set asset: it must come back as null, not as a wrapper
    // for some default object, in each of the three reads.
    RoundTrip<Refs>(source, rc.refs, [&](Refs* read) {
        EXPECT_EQ(WrapperOf(asset), read->asset);
        EXPECT_EQ(nullptr, read->body);
        EXPECT_EQ(7, read->before);
        EXPECT_EQ(9, read->after);
    });
    // A null reference is stored as instance ID 0.
    Refs* empty = New<Refs>(rc.refs);
    const std::vector<uint8_t> bytes = WriteObject(empty);
    // Both start at -1, so the zeros below can only have come from the stream. A stored reference
    // takes 12 bytes: 4 for the file ID and 8 for the path ID.
    int32_t fileID = -1;
    int64_t pathID = -1;
    std::memcpy(&fileID, &bytes[0], 4);
    std::memcpy(&pathID, &bytes[4], 8);
    EXPECT_EQ(0, fileID);
    EXPECT_EQ(0, pathID);
}

TEST_F(ScriptFieldRefs, TheLoadingThreadResolvesReferencesAndMakesTheirWrappers)
{
    // The wrapper does not exist yet: the loading thread makes and connects it.
    TextAsset* asset = NewAsset();
    ASSERT_EQ(nullptr, asset->GetCachedScriptingObject());
    Refs* source = New<Refs>(rc.refs);
    // Written with a null reference on purpose. Putting the asset's wrapper into source would
    // create that wrapper on this thread and spoil the test, so its ID is patched into the bytes
    // instead. The asset field comes first, so its file-ID slot is at byte 0.
    std::vector<uint8_t> stored = WriteObject(source);
    const int32_t id = asset->GetInstanceID();
    std::memcpy(&stored[0], &id, 4);
    Refs* read = New<Refs>(rc.refs);
    std::thread loader([&] {
        // A thread has to be attached before it may create wrappers, and it is detached before it
        // ends.
        ScriptingThread* thread = scripting_thread_attach(scripting_domain_get());
        ReadStreamed<false>(
            stored,
            [&](StreamedBinaryRead<false>& transfer) {
                TransferScriptingObject(transfer, SO(read), SC(rc.refs), nullptr);
            },
            kThreadedSerialization);
        scripting_thread_detach(thread);
    });
    loader.join();
    ASSERT_NE(nullptr, read->asset);
    EXPECT_EQ(asset->GetCachedScriptingObject(), SO(read->asset));
    // Checks the link in the other direction too: the new wrapper leads back to the asset's
    // instance ID, so it is connected and not a bare object.
    EXPECT_EQ(id, Scripting::GetInstanceIDFromScriptingWrapper(SO(read->asset)));
}

TEST_F(ScriptFieldRefs, ReferenceTypeTreeNodes)
{
    TypeTree tree;
    // No object is given: the nodes come from the class alone, so a tree can be made without an
    // instance.
    BuildObjectTree(tree, nullptr, rc.refs);
    TypeTreeIterator body = Child(tree.Root(), "body");
    ASSERT_FALSE(body.IsNull());
    EXPECT_STREQ("PPtr<$Rigidbody>", body.Type());
    EXPECT_EQ((Lines{"m_FileID", "m_PathID"}), ChildNames(body));
    EXPECT_STREQ("int", Child(body, "m_FileID").Type());
    EXPECT_STREQ("SInt64", Child(body, "m_PathID").Type());
    EXPECT_STREQ("PPtr<$TextAsset>", Child(tree.Root(), "asset").Type());

    // A class name of 200 characters gives the whole text.
    BuildObjectTree(tree, nullptr, rc.longNamedHolder);
    // The full text has 207 characters: 6 in front of the name, 200 for the name and 1 behind it.
    const std::string expected = "PPtr<$Long" + std::string(196, 'N') + ">";
    EXPECT_EQ(expected, Child(tree.Root(), "target").Type());
}

TEST_F(ScriptFieldRefs, RemapRewritesReferencesOnlyWithReadBack)
{
    TextAsset* from = NewAsset();
    TextAsset* to = NewAsset();
    const int unloadedID = 0x7ff0; // no object has it and none can be loaded
    ASSERT_EQ(nullptr, Object::IDToPointer(unloadedID));

    struct Case
    {
        int target;
        bool readBack;
        BrannocObject* expected;
    };
    // The two rows without read-back give the old wrapper whatever the new ID is. With read-back
    // the new ID is resolved, and an ID that no object has leaves null behind, not the old
    // reference.
    const Case cases[] = {
        {to->GetInstanceID(), true, WrapperOf(to)},
        {to->GetInstanceID(), false, WrapperOf(from)},
        {unloadedID, false, WrapperOf(from)},
        {unloadedID, true, nullptr},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(testing::Message() << test.target << " readBack " << test.readBack);
        Refs* object = New<Refs>(rc.refs);
        object->asset = WrapperOf(from);
        Arrays* arrays = New<Arrays>(rc.arrays);
        // The second element is null, to show that it stays null in each of the four cases while
        // its neighbour is rewritten.
        std::vector<BrannocObject*> elements = {WrapperOf(from), nullptr};
        arrays->assets = NewArray(rc.textAsset, elements);
        BrannocArray* before = arrays->assets;
        MapIDs ids;
        ids.map[from->GetInstanceID()] = test.target;
        Remap(object, ids, test.readBack);
        Remap(arrays, ids, test.readBack);
        EXPECT_EQ(test.expected, object->asset);
        EXPECT_EQ(test.expected, Elements<BrannocObject*>(arrays->assets)[0]);
        EXPECT_EQ(nullptr, Elements<BrannocObject*>(arrays->assets)[1]);
        if (!test.readBack)
        {
            // Without read-back the array object itself must also be left in place, not replaced
            // by an equal copy.
            EXPECT_EQ(before, arrays->assets);
        }
        // The generator saw every reference, the null ones too.
        EXPECT_EQ(2, std::count(ids.seen.begin(), ids.seen.end(), from->GetInstanceID()));
        EXPECT_EQ(nullptr, Object::IDToPointer(unloadedID));
    }
}

// --- Nested objects ---

TEST_F(ScriptFieldRefs, NestedStructsAndClassesInLine)
{
    Refs* source = New<Refs>(rc.refs);
    // Each number appears once, so two fields written in the wrong order cannot pass for each
    // other.
    source->before = 0x11;
    source->mid = {0x21, {0x31, 0x32}, 0x22};
    source->nested = nullptr;
    source->after = 0x12;
    const std::vector<uint8_t> bytes = WriteObject(source);
    // asset (12), body (12), before, mid.x, pair.first, pair.second, mid.y, nested.f, after.
    ASSERT_EQ(24u + 7 * 4, bytes.size());
    // The two references take 24 bytes, and the remaining 28 are seven 4-byte words.
    std::vector<int32_t> words((bytes.size() - 24) / 4);
    std::memcpy(words.data(), bytes.data() + 24, words.size() * 4);
    // The sixth word belongs to nested.f. The field was null, so it is the 0 of the default object
    // made during the write; the words around it show that a null class field still takes its full
    // space in the stream.
    EXPECT_EQ((std::vector<int32_t>{0x11, 0x21, 0x31, 0x32, 0x22, 0, 0x12}), words);
    // The null class field got a default-constructed object on the write.
    ASSERT_NE(nullptr, source->nested);

    RoundTrip<Refs>(source, rc.refs, [&](Refs* read) {
        EXPECT_EQ(0x21, read->mid.x);
        EXPECT_EQ(0x31, read->mid.pair.first);
        EXPECT_EQ(0x32, read->mid.pair.second);
        EXPECT_EQ(0x22, read->mid.y);
        EXPECT_NE(nullptr, read->nested);
        EXPECT_EQ(0x12, read->after);
    });

    // A type tree built over an object fills its null class field too.
    Refs* fresh = New<Refs>(rc.refs);
    TypeTree tree;
    // Building the tree runs through the object's fields as a write would, so it is not free of
    // side effects on the object passed in.
    BuildObjectTree(tree, fresh, rc.refs);
    EXPECT_NE(nullptr, fresh->nested);
    EXPECT_STREQ("Mid", Child(tree.Root(), "mid").Type());
    EXPECT_EQ((Lines{"x", "pair", "y"}), ChildNames(Child(tree.Root(), "mid")));
}

TEST_F(ScriptFieldRefs, ANestedObjectMissingFromTheStoredTreeKeepsItsValues)
{
    // Stored: a class with only "before" and "after" of Refs' layout.
    OneArray* stored = New<OneArray>(rc.intArray);
    stored->before = 5;
    stored->after = 6;
    // The stored class also has a "values" array that Refs knows nothing about. It is left empty
    // here, and the reader has to step past it to find "after".
    stored->values = NewArray<int32_t>(brannoc::Core().Int32, {});
    TypeTree tree;
    BuildObjectTree(tree, stored, rc.intArray);
    const std::vector<uint8_t> bytes = WriteObject(stored);

    Refs* target = New<Refs>(rc.refs);
    // None of these fields are in the stored tree. The values given here must survive, while
    // before and after are overwritten.
    target->mid = {1, {2, 3}, 4};
    NestedS* nested = New<NestedS>(c.nestedS);
    nested->f = 2.5f;
    target->nested = nested;
    SafeReadResult result = SafeReadWith(tree, bytes, false, [&](SafeBinaryRead& reader) {
        // When the root is not found nothing is transferred and EndTransfer must not be called, as
        // it pairs with a successful BeginTransfer.
        if (reader.BeginTransfer("Base", "IntArray", nullptr, true) == SafeBinaryRead::kNotFound)
            return;
        TransferScriptingObject(reader, SO(target), SC(rc.refs), nullptr);
        reader.EndTransfer();
    });
    EXPECT_FALSE(result.outOfBounds);
    EXPECT_EQ(5, target->before);
    EXPECT_EQ(6, target->after);
    EXPECT_EQ(2, target->mid.pair.first);
    // The same object, not an equal new one: a missing node must not lead the reader to create a
    // replacement.
    EXPECT_EQ(nested, target->nested);
    EXPECT_EQ(2.5f, nested->f);
}

// --- Arrays and lists ---

TEST_F(ScriptFieldRefs, EveryElementKindRoundTrips)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    TextAsset* asset = NewAsset();
    Arrays* a = New<Arrays>(rc.arrays);
    a->bools = NewArray<uint8_t>(core.Boolean, {1, 0, 1});
    a->chars = NewArray<uint16_t>(core.Char, {'a', 0x263A});
    // Several arrays here do not fill a multiple of 4 bytes, such as these 5 or the single byte
    // below. If writer and reader padded differently, the fields that follow would be read from
    // the wrong place.
    a->sbytes = NewArray<int8_t>(core.SByte, {-1, 2, -3, 4, -5});
    a->bytes = NewArray<uint8_t>(core.Byte, {250});
    a->shorts = NewArray<int16_t>(core.Int16, {-300, 301, -302});
    a->ushorts = NewArray<uint16_t>(core.UInt16, {65000});
    a->ints = NewArray<int32_t>(core.Int32, {1, -2, 0x7fffffff});
    a->uints = NewArray<uint32_t>(core.UInt32, {0xfffffffe});
    // The first value needs more than 32 bits and is negative, so a cut to 32 bits or a lost sign
    // would show.
    a->longs = NewArray<int64_t>(core.Int64, {-(1ll << 40), 5});
    a->ulongs = NewArray<uint64_t>(core.UInt64, {1ull << 63});
    a->floats = NewArray<float>(core.Single, {1.5f, -2.25f});
    a->doubles = NewArray<double>(core.Double, {3.125});
    // The third string holds a zero byte in the middle. It is built with an explicit length of 3,
    // as the plain constructor would stop after "a", and so would a transfer relying on a
    // terminator.
    std::vector<BrannocString*> strings = {Str("one"), nullptr, Str(std::string("a\0b", 3))};
    a->strings = NewArray(core.String, strings);
    a->intEnums = NewArray<int32_t>(c.intEnum, {3, 4});
    a->byteEnums = NewArray<uint8_t>(c.byteEnum, {7});
    a->vector2s = NewArray<SVector2>(c.vector2, {{1, 2}});
    a->vector3s = NewArray<SVector3>(c.vector3, {{1, 2, 3}, {4, 5, 6}});
    a->vector4s = NewArray<SVector4>(c.vector4, {{1, 2, 3, 4}});
    a->rects = NewArray<SRect>(c.rect, {{1, 2, 3, 4}});
    a->quaternions = NewArray<SQuaternion>(c.quaternion, {{0, 0, 0, 1}});
    SMatrix4x4 matrix;
    for (int i = 0; i < 16; ++i)
        matrix.m[i] = (float)i;
    a->matrices = NewArray<SMatrix4x4>(c.matrix4x4, {matrix});
    a->bounds = NewArray<SBounds>(c.bounds, {{{1, 2, 3}, {4, 5, 6}}});
    a->colors = NewArray<SColor>(c.color, {{0.1f, 0.2f, 0.3f, 0.4f}});
    a->color32s = NewArray<SColor32>(c.color32, {{1, 2, 3, 4}, {5, 6, 7, 8}});
    a->layerMasks = NewArray<SLayerMask>(c.layerMask, {{0x55}});
    std::vector<BrannocObject*> assets = {WrapperOf(asset), nullptr};
    a->assets = NewArray(rc.textAsset, assets);
    a->pairs = NewArray<Pair>(c.pair, {{1, 2}, {3, 4}});
    NestedS* first = New<NestedS>(c.nestedS);
    first->f = 8.5f;
    std::vector<BrannocObject*> classes = {first};
    a->classes = NewArray(c.nestedS, classes);
    // Four elements of capacity but a count of 3. The trailing 0 must not reach the stream, so the
    // list read back has an items array of exactly 10, 20, 30.
    a->intList = NewList(core.Int32, NewArray<int32_t>(core.Int32, {10, 20, 30, 0}), 3);
    NestedS* listed = New<NestedS>(c.nestedS);
    listed->f = -1.0f;
    std::vector<BrannocObject*> listedItems = {listed};
    a->classList = NewList(c.nestedS, NewArray(c.nestedS, listedItems), 1);

    RoundTrip<Arrays>(a, rc.arrays, [&](Arrays* b) {
        EXPECT_EQ(Elements<uint8_t>(a->bools), Elements<uint8_t>(b->bools));
        EXPECT_EQ(Elements<uint16_t>(a->chars), Elements<uint16_t>(b->chars));
        EXPECT_EQ(Elements<int8_t>(a->sbytes), Elements<int8_t>(b->sbytes));
        EXPECT_EQ(Elements<uint8_t>(a->bytes), Elements<uint8_t>(b->bytes));
        EXPECT_EQ(Elements<int16_t>(a->shorts), Elements<int16_t>(b->shorts));
        EXPECT_EQ(Elements<uint16_t>(a->ushorts), Elements<uint16_t>(b->ushorts));
        EXPECT_EQ(Elements<int32_t>(a->ints), Elements<int32_t>(b->ints));
        EXPECT_EQ(Elements<uint32_t>(a->uints), Elements<uint32_t>(b->uints));
        EXPECT_EQ(Elements<int64_t>(a->longs), Elements<int64_t>(b->longs));
        EXPECT_EQ(Elements<uint64_t>(a->ulongs), Elements<uint64_t>(b->ulongs));
        EXPECT_EQ(Elements<float>(a->floats), Elements<float>(b->floats));
        EXPECT_EQ(Elements<double>(a->doubles), Elements<double>(b->doubles));
        std::vector<BrannocString*> readStrings = Elements<BrannocString*>(b->strings);
        ASSERT_EQ(3u, readStrings.size());
        EXPECT_EQ("one", Text(readStrings[0]));
        ASSERT_NE(nullptr, readStrings[1]); // a null entry comes back as ""
        EXPECT_EQ("", Text(readStrings[1]));
        EXPECT_EQ(std::string("a\0b", 3), Text(readStrings[2]));
        EXPECT_EQ(Elements<int32_t>(a->intEnums), Elements<int32_t>(b->intEnums));
        EXPECT_EQ(Elements<uint8_t>(a->byteEnums), Elements<uint8_t>(b->byteEnums));
        // Compares the raw bytes of two arrays. The ASSERT macros leave just this lambda, and they
        // make sure that the lengths match before memcmp runs over both arrays.
        auto same = [](BrannocArray* x, BrannocArray* y, size_t size) {
            ASSERT_NE(nullptr, y);
            ASSERT_EQ(brannoc_array_length(x), brannoc_array_length(y));
            EXPECT_EQ(0, std::memcmp(brannoc_array_addr_with_size(x, (int32_t)size, 0),
                                     brannoc_array_addr_with_size(y, (int32_t)size, 0),
                                     size * brannoc_array_length(x)));
        };
        same(a->vector2s, b->vector2s, sizeof(SVector2));
        same(a->vector3s, b->vector3s, sizeof(SVector3));
        same(a->vector4s, b->vector4s, sizeof(SVector4));
        same(a->rects, b->rects, sizeof(SRect));
        same(a->quaternions, b->quaternions, sizeof(SQuaternion));
        same(a->matrices, b->matrices, sizeof(SMatrix4x4));
        same(a->bounds, b->bounds, sizeof(SBounds));
        same(a->colors, b->colors, sizeof(SColor));
        same(a->color32s, b->color32s, sizeof(SColor32));
        same(a->layerMasks, b->layerMasks, sizeof(SLayerMask));
        same(a->pairs, b->pairs, sizeof(Pair));
        EXPECT_EQ(assets, Elements<BrannocObject*>(b->assets)); // the null entry stays null
        // The size is asserted first because the next line takes element 0.
        ASSERT_EQ(1u, Elements<BrannocObject*>(b->classes).size());
        EXPECT_EQ(8.5f, static_cast<NestedS*>(Elements<BrannocObject*>(b->classes)[0])->f);
        ASSERT_NE(nullptr, b->intList);
        EXPECT_EQ(3, AsList(b->intList)->size);
        EXPECT_EQ((std::vector<int32_t>{10, 20, 30}), Elements<int32_t>(AsList(b->intList)->items));
        ASSERT_NE(nullptr, b->classList);
        ASSERT_EQ(1, AsList(b->classList)->size);
        EXPECT_EQ(-1.0f, static_cast<NestedS*>(Elements<BrannocObject*>(AsList(b->classList)->items)[0])->f);
    });
}

TEST_F(ScriptFieldRefs, ArrayReadsReuseOrReplaceTheArray)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    struct Case
    {
        int initialLength; // -1: null
        int stored;
        bool sameArray;
    };
    // The existing array is kept only when its length equals the stored count. With 3 elements and
    // 5 stored, or 0 stored, a new array takes its place; code that holds on to the old array
    // would not see the new values.
    const Case cases[] = {{-1, 3, false}, {3, 3, true}, {3, 5, false}, {3, 0, false}, {-1, 0, false}};
    for (const Case& test : cases)
    {
        SCOPED_TRACE(testing::Message() << test.initialLength << " read " << test.stored);
        OneArray* stored = New<OneArray>(rc.intArray);
        std::vector<int32_t> values;
        for (int i = 0; i < test.stored; ++i)
            values.push_back(100 + i);
        stored->values = NewArray(core.Int32, values);
        const std::vector<uint8_t> bytes = WriteObject(stored);

        OneArray* target = New<OneArray>(rc.intArray);
        // Filled with 7s, while the stored values start at 100, so an element the read left out
        // would be noticed.
        if (test.initialLength >= 0)
            target->values = NewArray(core.Int32, std::vector<int32_t>((size_t)test.initialLength, 7));
        BrannocArray* before = target->values;
        ReadObject<false>(bytes, target);
        ASSERT_NE(nullptr, target->values); // 0 elements: empty, not null
        EXPECT_EQ(values, Elements<int32_t>(target->values));
        EXPECT_EQ(test.sameArray, before == target->values);
    }

    // A null array is written as count 0 and stays null.
    OneArray* empty = New<OneArray>(rc.intArray);
    empty->before = 1;
    empty->after = 2;
    EXPECT_EQ((std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0}), WriteObject(empty));
    EXPECT_EQ(nullptr, empty->values);
}

TEST_F(ScriptFieldRefs, ListsUseTheirCountAndKeepTheirBackingArray)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    OneList* list = New<OneList>(rc.intList);
    // Eight elements of capacity with 3 in use. The stream below starts with the list's count of
    // 3, not the array's length.
    list->values = NewList(core.Int32, NewArray<int32_t>(core.Int32, {1, 2, 3, 4, 5, 6, 7, 8}), 3);
    const std::vector<uint8_t> three = WriteObject(list);
    EXPECT_EQ((std::vector<uint8_t>{3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}), three);

    BrannocArray* backing = AsList(list->values)->items;
    ReadObject<false>(std::vector<uint8_t>{3, 0, 0, 0, 9, 0, 0, 0, 8, 0, 0, 0, 7, 0, 0, 0}, list);
    EXPECT_EQ(backing, AsList(list->values)->items);
    EXPECT_EQ(3, AsList(list->values)->size);
    // The read overwrote the first three elements in place. The ones beyond the count, 4 to 8, are
    // neither cleared nor moved.
    EXPECT_EQ((std::vector<int32_t>{9, 8, 7, 4, 5, 6, 7, 8}), Elements<int32_t>(backing));

    std::vector<uint8_t> five = {5, 0, 0, 0};
    for (uint8_t i = 1; i <= 5; ++i)
        five.insert(five.end(), {i, 0, 0, 0});
    // Five elements would fit into the old array of 8, but the count differs from the list's
    // present 3, so the list gets a new array of exactly 5. Spare capacity is not used for
    // growing.
    ReadObject<false>(five, list);
    EXPECT_NE(backing, AsList(list->values)->items);
    EXPECT_EQ(5, AsList(list->values)->size);
    EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4, 5}), Elements<int32_t>(AsList(list->values)->items));

    // A null list read through a tree without the field becomes a new empty list.
    OneArray* other = New<OneArray>(rc.intArray);
    TypeTree tree;
    BuildObjectTree(tree, other, rc.intArray);
    OneList* target = New<OneList>(rc.intList);
    SafeReadObject(tree, WriteObject(other), false, target);
    ASSERT_NE(nullptr, target->values);
    EXPECT_EQ(0, AsList(target->values)->size);
    ASSERT_NE(nullptr, AsList(target->values)->items);
}

TEST_F(ScriptFieldRefs, ElementLayouts)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    // bool: one byte each, then aligned to 4.
    OneArray* bools = New<OneArray>(rc.boolArray);
    bools->values = NewArray<uint8_t>(core.Boolean, {1, 0, 1});
    bools->after = 0x44;
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0, 3, 0, 0, 0, 1, 0, 1, 0, 0x44, 0, 0, 0}), WriteObject(bools));
    TypeTree tree;
    BuildObjectTree(tree, bools, rc.boolArray);
    TypeTreeIterator vector = Child(tree.Root(), "values");
    EXPECT_STREQ("vector", vector.Type());
    // The elements are stored as "UInt8", so this flag on the vector node is what tells a boolean
    // array from a byte array.
    EXPECT_EQ((uint32_t)(kScriptFieldFlag | kTreatIntegerValueAsBoolean),
              vector.GetNode().m_MetaFlag & (kScriptFieldFlag | kTreatIntegerValueAsBoolean));
    // Both the vector node and its Array child carry the alignment flag. A reader that works from
    // the tree needs it to skip the padding byte after three booleans.
    EXPECT_NE(0u, vector.GetNode().m_MetaFlag & kAlignBytesFlag);
    TypeTreeIterator array = Child(vector, "Array");
    EXPECT_NE(0u, array.GetNode().m_MetaFlag & kAlignBytesFlag);
    EXPECT_STREQ("UInt8", Child(array, "data").Type());

    // Matrix4x4: row by row in the stream, column-major in memory.
    OneArray* matrices = New<OneArray>(rc.matrixArray);
    SMatrix4x4 m;
    for (int i = 0; i < 16; ++i)
        m.m[i] = (float)i;
    matrices->values = NewArray<SMatrix4x4>(c.matrix4x4, {m});
    const std::vector<uint8_t> bytes = WriteObject(matrices);
    ASSERT_EQ(4u + 4 + 64 + 4, bytes.size());
    // The first 8 bytes are the before field and the count. For row 1, column 2 the stream
    // position is 1 x 4 + 2 = 6, so byte 32, and it must hold memory element 1 + 4 x 2 = 9.
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
        {
            float value;
            std::memcpy(&value, &bytes[8 + 4 * (row * 4 + column)], 4);
            EXPECT_EQ((float)(row + 4 * column), value);
        }

    // Color32 under the swapped read keeps its byte order.
    OneArray* colors = New<OneArray>(rc.color32Array);
    // The count is stored high byte first and is swapped to 1. The colour is four separate bytes,
    // so swapping it as one 32-bit number would wrongly give 4, 3, 2, 1.
    ReadObject<true>(std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 3, 4, 0, 0, 0, 0}, colors);
    ASSERT_EQ(1u, Elements<SColor32>(colors->values).size());
    const SColor32 color = Elements<SColor32>(colors->values)[0];
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), (std::vector<int>{color.r, color.g, color.b, color.a}));
}

TEST_F(ScriptFieldRefs, TypeTreeReadConvertsOrDefaultsElementsAndLocatesThemByPosition)
{
    // Stored as SInt16 elements: converted into the int array.
    OneArray* shorts = New<OneArray>(rc.intArray);
    TypeTree shortTree;
    {
        // The tree is put together by hand to describe data no class here would write: the field
        // names of IntArray, but with 16-bit elements.
        ProxyTransfer proxy(shortTree, kNoTransferInstructionFlags, nullptr, 0);
        proxy.BeginTransfer("Base", "IntArray", nullptr, kNoTransferFlags);
        int32_t value = 0;
        proxy.Transfer(value, "before");
        proxy.BeginTransfer("values", "vector", nullptr, kNoTransferFlags);
        int32_t size = 0;
        proxy.BeginArrayTransfer("Array", "Array", size, kNoTransferFlags);
        int16_t element = 0;
        proxy.Transfer(element, "data");
        proxy.EndArrayTransfer();
        proxy.EndTransfer();
        proxy.Align();
        proxy.Transfer(value, "after");
        proxy.EndTransfer();
    }
    // In order: before = 1, a count of 2, the elements FE FF = -2 and 5, then after = 3. The two
    // elements fill exactly 4 bytes, so there is no padding. Reading -2 as an int also shows that
    // the conversion keeps the sign.
    const std::vector<uint8_t> stored = {1, 0, 0, 0, 2, 0, 0, 0, 0xFE, 0xFF, 5, 0, 3, 0, 0, 0};
    SafeReadResult result = SafeReadObject(shortTree, stored, false, shorts);
    EXPECT_FALSE(result.outOfBounds);
    EXPECT_EQ((std::vector<int32_t>{-2, 5}), Elements<int32_t>(shorts->values));
    EXPECT_EQ(3, shorts->after);

    // Stored as strings: no converter, so each element keeps its default 0.
    OneArray* strings = New<OneArray>(rc.stringArray);
    std::vector<BrannocString*> texts = {Str("x"), Str("yy")};
    strings->values = NewArray(brannoc::Core().String, texts);
    strings->after = 11;
    TypeTree stringTree;
    BuildObjectTree(stringTree, strings, rc.stringArray);
    // The array still gets the stored count of 2 although neither element can be converted. The
    // strings vary in length, so finding after = 11 shows that the reader steps over them
    // correctly.
    OneArray* zeros = New<OneArray>(rc.intArray);
    EXPECT_FALSE(SafeReadObject(stringTree, WriteObject(strings), false, zeros).outOfBounds);
    EXPECT_EQ((std::vector<int32_t>{0, 0}), Elements<int32_t>(zeros->values));
    EXPECT_EQ(11, zeros->after);

    // Vector3 elements have one stored size: each is found at start + i x 12.
    OneArray* source = New<OneArray>(rc.vector3Array);
    source->values = NewArray<SVector3>(c.vector3, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    TypeTree tree;
    BuildObjectTree(tree, source, rc.vector3Array);
    OneArray* target = New<OneArray>(rc.vector3Array);
    SafeReadObject(tree, WriteObject(source), false, target);
    // Three elements of 12 bytes make 36. The third one, at 24 bytes from the start, would come
    // out wrong if the step between elements were.
    EXPECT_EQ(0, std::memcmp(brannoc_array_addr_with_size(source->values, 12, 0),
                             brannoc_array_addr_with_size(target->values, 12, 0), 36));
}

// A bad count must be refused before memory is asked for, for plain elements, class elements and
// strings alike, and in the three ways of reading. The field then keeps what it held: the old
// array, or null.
TEST_F(ScriptFieldRefs, CorruptCountsAreRejectedBeforeAllocating)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    const int32_t counts[] = {-1, 0x7fffffff};
    const std::pair<BrannocClass*, BrannocClass*> holders[] = {
        {rc.intArray, core.Int32}, {rc.classArray, c.nestedS}, {rc.stringArray, core.String}};
    for (const auto& [klass, element] : holders)
        for (int32_t count : counts)
        {
            SCOPED_TRACE(testing::Message() << brannoc_class_get_name(klass) << " count " << count);
            FullLogCapture log;
            OneArray* target = New<OneArray>(klass);
            // Starts with an empty array, so "unchanged" can be told from "set to null". The
            // swapped read below starts from null and covers the other case.
            target->values = brannoc_array_new(brannoc_domain_get(), element, 0);
            BrannocArray* before = target->values;
            // The data is 16 bytes long: 4 for before, 4 for the count, and 8 zeros, far too few
            // for the larger count.
            std::vector<uint8_t> bytes = {0, 0, 0, 0};
            bytes.resize(8);
            std::memcpy(&bytes[4], &count, 4);
            bytes.resize(16, 0);
            EXPECT_TRUE(ReadObject<false>(bytes, target).outOfBounds);
            EXPECT_EQ(before, target->values);

            OneArray* swapped = New<OneArray>(klass);
            std::vector<uint8_t> other = bytes;
            // Reversing the count is enough to make data in the other byte order, because the
            // remaining bytes are zeros.
            std::reverse(other.begin() + 4, other.begin() + 8);
            EXPECT_TRUE(ReadObject<true>(other, swapped).outOfBounds);
            EXPECT_EQ(nullptr, swapped->values);

            TypeTree tree;
            OneArray* shape = New<OneArray>(klass);
            BuildObjectTree(tree, shape, klass);
            OneArray* safe = New<OneArray>(klass);
            safe->values = before;
            EXPECT_TRUE(SafeReadObject(tree, bytes, false, safe).outOfBounds);
            EXPECT_EQ(before, safe->values);
            // Asks for at least one message over the three reads, so it does not show which of
            // them logged it.
            EXPECT_LE(1, log.Count("corrupted"));
        }
}

// --- Emission ---

TEST_F(ScriptFieldRefs, WhichArrayFieldsGetCommands)
{
    // The references-only queue keeps the arrays that can reach references.
    EXPECT_EQ((Lines{"assets"}), Names(rc.arrays, kRemapSignature));
    // The array stays because its element class holds a reference. Inside it f is dropped, so the
    // count is 1 where the reading queue below has 2, and the ints before and after are gone as
    // well.
    EXPECT_EQ((Lines{"values nested(1)", "target"}), Names(rc.refsClassArray, kRemapSignature));
    EXPECT_EQ((Lines{"before", "values nested(2)", "f", "target", "after"}), Names(rc.refsClassArray, kRefsRead));
    EXPECT_EQ(Lines{}, Names(rc.intArray, kRemapSignature));
    // Styles reach references (their backgrounds and font); the other value classes do not.
    EXPECT_EQ((Lines{"style", "styleList"}), Names(rc.values, kRemapSignature));
    // NestedS has just a float, so no reference can be reached through the array and its command
    // is left out with everything under it.
    EXPECT_EQ(Lines{}, Names(rc.classArray, kRemapSignature));

    // Arrays of arrays, of non-serializable classes and of long enums: no command; only the enum logs, once per
    // build.
    FullLogCapture log;
    EXPECT_EQ((Lines{"kept"}), Names(rc.unsupported, kRefsRead));
    // Built a second time to show that the message is not held back after the first build. Two
    // builds give two messages, and the total of two entries shows that the other rejected fields
    // stay silent.
    EXPECT_EQ((Lines{"kept"}), Names(rc.unsupported, kRefsRead));
    EXPECT_EQ(2, log.Count("Unsupported enum type"));
    EXPECT_EQ(2u, log.Entries().size());
}

TEST_F(ScriptFieldRefs, TheExampleQueues)
{
    // The nested count covers f and target. In the remap queue count and f are gone and the nested
    // count drops to 1, but the callbacks of the outer class stay, since they may change what the
    // references hold.
    EXPECT_EQ((Lines{"before", "count", "s nested(2)", "f", "target", "after"}), Names(rc.example, kRefsRead));
    EXPECT_EQ((Lines{"before", "s nested(1)", "target", "after"}), Names(rc.example, kRemapSignature));
}

TEST_F(ScriptFieldRefs, ArraysOfTheirOwnClassStopAtTheDepthLimit)
{
    FullLogCapture log;
    const Lines names = Names(rc.treeNode, kRefsRead);
    // Element queues at depths 1 to 8; the array at depth 8 is refused, every level keeps its value.
    EXPECT_EQ(9, std::count(names.begin(), names.end(), std::string("value")));
    EXPECT_EQ(1, log.Count("Serialization depth limit exceeded at 'Game::TreeNode'"));

    TreeNode* root = New<TreeNode>(rc.treeNode);
    root->value = 1;
    TreeNode* child = New<TreeNode>(rc.treeNode);
    child->value = 2;
    // A single child whose own children array is null: the real data is far shallower than the
    // queue, and the transfer ends where the data does.
    std::vector<BrannocObject*> children = {child};
    root->children = NewArray(rc.treeNode, children);
    TreeNode* read = New<TreeNode>(rc.treeNode);
    ReadObject<false>(WriteObject(root), read);
    EXPECT_EQ(1, read->value);
    ASSERT_EQ(1u, Elements<BrannocObject*>(read->children).size());
    EXPECT_EQ(2, static_cast<TreeNode*>(Elements<BrannocObject*>(read->children)[0])->value);
}

// --- Arrays of nested objects ---

TEST_F(ScriptFieldRefs, ArraysOfNestedObjects)
{
    // A null class entry is replaced in the live array on write and its defaults are written.
    OneArray* holder = New<OneArray>(rc.classArray);
    std::vector<BrannocObject*> entries = {nullptr};
    holder->values = NewArray(c.nestedS, entries);
    const std::vector<uint8_t> bytes = WriteObject(holder);
    // Four values of 4 bytes: before, the count, the element's f and after. The null entry
    // therefore costs as much as a real one, and no marker says that it was null.
    EXPECT_EQ(16u, bytes.size());
    BrannocObject* made = Elements<BrannocObject*>(holder->values)[0];
    ASSERT_NE(nullptr, made);

    // The same count keeps the element objects.
    static_cast<NestedS*>(made)->f = 4.0f;
    const std::vector<uint8_t> again = WriteObject(holder);
    // Reset after the data was taken, so the 4.0 checked below can only come from the read.
    static_cast<NestedS*>(made)->f = 0.0f;
    BrannocArray* array = holder->values;
    ReadObject<false>(again, holder);
    EXPECT_EQ(array, holder->values);
    // Array and element are both reused, so other references to this element see the new value.
    // Creating fresh elements would cut them off.
    EXPECT_EQ(made, Elements<BrannocObject*>(holder->values)[0]);
    EXPECT_EQ(4.0f, static_cast<NestedS*>(made)->f);

    // Struct elements are read and written in place.
    OneArray* pairs = New<OneArray>(rc.pairArray);
    pairs->values = NewArray<Pair>(c.pair, {{1, 2}, {3, 4}});
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0}),
              WriteObject(pairs));
    BrannocArray* pairArray = pairs->values;
    // The count of 2 matches the array, so the structs are overwritten where they lie. The first
    // member of the first element and the last of the second are checked, the two ends of the
    // data.
    ReadObject<false>(std::vector<uint8_t>{0, 0, 0, 0, 2, 0, 0, 0, 9, 0, 0, 0, 8, 0, 0, 0, 7, 0, 0, 0, 6, 0, 0, 0, 0, 0,
                                           0, 0},
                      pairs);
    EXPECT_EQ(pairArray, pairs->values);
    EXPECT_EQ(9, Elements<Pair>(pairs->values)[0].first);
    EXPECT_EQ(6, Elements<Pair>(pairs->values)[1].second);

    // Tree: (field, class) > ("Array", "Array") > ("data", "Generic Brannoc") > the class's fields.
    TypeTree tree;
    // A list gives the same nodes as an array: the list object itself does not appear in the tree.
    BuildObjectTree(tree, New<OneList>(rc.classList), rc.classList);
    TypeTreeIterator field = Child(tree.Root(), "values");
    EXPECT_STREQ("NestedS", field.Type());
    TypeTreeIterator arrayNode = Child(field, "Array");
    EXPECT_STREQ("Array", arrayNode.Type());
    TypeTreeIterator data = Child(arrayNode, "data");
    EXPECT_STREQ("Generic Brannoc", data.Type());
    EXPECT_EQ((Lines{"f"}), ChildNames(data));
}

// The elements own the callbacks, not the array: with two elements the write logs two before
// entries and the read two after entries. The log is cleared in between so that the second list
// holds the read's entries alone.
TEST_F(ScriptFieldRefs, ElementCallbacksRunPerElement)
{
    OneArray* holder = New<OneArray>(rc.callbackArray);
    std::vector<BrannocObject*> entries = {New<NestedS>(c.nestedSWithCallbacks), New<NestedS>(c.nestedSWithCallbacks)};
    holder->values = NewArray(c.nestedSWithCallbacks, entries);
    const std::vector<uint8_t> bytes = WriteObject(holder);
    EXPECT_EQ((Lines{"NestedSWithCallbacks.before", "NestedSWithCallbacks.before"}), CallbackLog());
    CallbackLog().clear();
    ReadObject<false>(bytes, holder);
    EXPECT_EQ((Lines{"NestedSWithCallbacks.after", "NestedSWithCallbacks.after"}), CallbackLog());
}

// --- Engine value classes ---

BrannocObject* NewStyle(const char* name)
{
    BrannocObject* wrapper = NewKept(r.guiStyle);
    // Allocating the wrapper does not run its constructor. Without this call m_Ptr would have no
    // native value and the next line would write through a null pointer.
    Scripting::RuntimeObjectInitLogException(SO(wrapper));
    NativeOf<GUIStyle>(wrapper).m_Name = name;
    return wrapper;
}

TEST_F(ScriptFieldRefs, ValueClassesRoundTripAndStylesGetTheirCallback)
{
    TextAsset* font = NewAsset();
    Values* source = New<Values>(rc.values);
    source->style = NewStyle("button");
    NativeOf<GUIStyle>(source->style).m_Padding = {1, 2, 3, 4};
    // A text asset stands in for a font. Just the instance ID is compared afterwards, so the type
    // of the object does not matter here.
    NativeOf<GUIStyle>(source->style).m_Font.SetInstanceID(font->GetInstanceID());
    NativeOf<GUIStyle>(source->style).m_FontSize = 17;
    NativeOf<GUIStyle>(source->style).m_WordWrap = true;
    NativeOf<GUIStyle>(source->style).m_ContentOffset = Vector2f(1.5f, -2.5f);
    source->offset = NewKept(rc.rectOffset);
    Scripting::RuntimeObjectInitLogException(SO(source->offset));
    // The order is left, right, top, bottom, as the checks below show: right is 6 and bottom is 8.
    NativeOf<RectOffset>(source->offset) = {5, 6, 7, 8};
    source->gradient = NewKept(rc.gradient);
    Scripting::RuntimeObjectInitLogException(SO(source->gradient));
    NativeOf<GradientNEW>(source->gradient).m_NumColorKeys = 3;
    NativeOf<GradientNEW>(source->gradient).m_Keys[2] = ColorRGBA32(9, 8, 7, 6);
    source->curve = NewKept(rc.animationCurve);
    Scripting::RuntimeObjectInitLogException(SO(source->curve));
    AnimationCurveTpl<float>::Keyframe key;
    key.time = 0.5f;
    key.value = 2.0f;
    NativeOf<AnimationCurveTpl<float> >(source->curve).m_Curve.push_back(key);
    NativeOf<AnimationCurveTpl<float> >(source->curve).m_PostInfinity = 4;
    std::vector<BrannocObject*> styles = {NewStyle("a"), NewStyle("b")};
    source->styleList = NewList(rc.guiStyle, NewArray(rc.guiStyle, styles), 2);
    // The null entry is there for contrast with references: a value class has no way to store
    // null, so it is written as a default value and comes back as a wrapper holding zeros.
    std::vector<BrannocObject*> offsets = {source->offset, nullptr};
    source->offsets = NewArray(rc.rectOffset, offsets);
    // The check expects exactly three entries on its first run, and the source has been written
    // and its tree built by then. So it also shows that neither step runs the styles' callback.
    CallbackLog().clear();

    RoundTrip<Values>(source, rc.values, [&](Values* read) {
        // The field's callback, then the list's, once per element in index order after the list is filled.
        EXPECT_EQ((Lines{"style:button", "style:a", "style:b"}), CallbackLog());
        // The check runs again for the next way of reading, which must start with an empty log to
        // give the same three entries.
        CallbackLog().clear();
        ASSERT_NE(nullptr, read->style);
        const GUIStyle& style = NativeOf<GUIStyle>(read->style);
        EXPECT_STREQ("button", style.m_Name.c_str());
        EXPECT_EQ(3, style.m_Padding.top);
        // Compares IDs on the native style: the font is an engine reference inside the native
        // value and has no script wrapper of its own here.
        EXPECT_EQ(font->GetInstanceID(), style.m_Font.GetInstanceID());
        EXPECT_EQ(17, style.m_FontSize);
        EXPECT_TRUE(style.m_WordWrap);
        EXPECT_EQ(-2.5f, style.m_ContentOffset.y);
        ASSERT_NE(nullptr, read->offset);
        EXPECT_EQ(8, NativeOf<RectOffset>(read->offset).bottom);
        ASSERT_NE(nullptr, read->gradient);
        EXPECT_EQ(3, NativeOf<GradientNEW>(read->gradient).m_NumColorKeys);
        EXPECT_EQ(7, NativeOf<GradientNEW>(read->gradient).m_Keys[2].b);
        ASSERT_NE(nullptr, read->curve);
        ASSERT_EQ(1u, NativeOf<AnimationCurveTpl<float> >(read->curve).m_Curve.size());
        EXPECT_EQ(2.0f, NativeOf<AnimationCurveTpl<float> >(read->curve).m_Curve[0].value);
        EXPECT_EQ(4, NativeOf<AnimationCurveTpl<float> >(read->curve).m_PostInfinity);
        ASSERT_NE(nullptr, read->styleList);
        ASSERT_EQ(2, AsList(read->styleList)->size);
        EXPECT_STREQ("b", NativeOf<GUIStyle>(Elements<BrannocObject*>(AsList(read->styleList)->items)[1]).m_Name.c_str());
        std::vector<BrannocObject*> readOffsets = Elements<BrannocObject*>(read->offsets);
        ASSERT_EQ(2u, readOffsets.size());
        EXPECT_EQ(6, NativeOf<RectOffset>(readOffsets[0]).right);
        ASSERT_NE(nullptr, readOffsets[1]); // written as a default value
        EXPECT_EQ(0, NativeOf<RectOffset>(readOffsets[1]).left);
    });

    // Type names.
    TypeTree tree;
    BuildObjectTree(tree, source, rc.values);
    EXPECT_STREQ("GUIStyle", Child(tree.Root(), "style").Type());
    EXPECT_STREQ("RectOffset", Child(tree.Root(), "offset").Type());
    // The node carries the native type's name, not the script class's "Gradient". Stored data is
    // matched by such names, so they cannot be changed freely.
    EXPECT_STREQ("GradientNEW", Child(tree.Root(), "gradient").Type());
    EXPECT_STREQ("AnimationCurve", Child(tree.Root(), "curve").Type());
    EXPECT_EQ((Lines{"m_Left", "m_Right", "m_Top", "m_Bottom"}), ChildNames(Child(tree.Root(), "offset")));
    // A reference inside a native value has no "$" in its type name, unlike the fields of script
    // classes, which give names such as "PPtr<$TextAsset>".
    EXPECT_STREQ("PPtr<Font>", Child(Child(tree.Root(), "style"), "m_Font").Type());
    TypeTreeIterator list = Child(tree.Root(), "styleList");
    EXPECT_STREQ("vector", list.Type());
    EXPECT_STREQ("GUIStyle", Child(Child(list, "Array"), "data").Type());
}

TEST_F(ScriptFieldRefs, ValueClassFieldsThatAreNullOrMissing)
{
    // A null RectOffset writes four zero ints and stays null.
    OffsetOnly* empty = New<OffsetOnly>(rc.offsetOnly);
    // Four ints of 4 bytes each make the 16. Unlike a null field of a serializable class, the null
    // wrapper is not replaced by a new object during the write.
    EXPECT_EQ(std::vector<uint8_t>(16, 0), WriteObject(empty));
    EXPECT_EQ(nullptr, empty->offset);

    // Missing from the stored tree: the wrappers stay as they are and no callback runs.
    OneArray* other = New<OneArray>(rc.intArray);
    TypeTree tree;
    BuildObjectTree(tree, other, rc.intArray);
    Values* target = New<Values>(rc.values);
    target->style = NewStyle("kept");
    BrannocObject* style = target->style;
    CallbackLog().clear();
    SafeReadObject(tree, WriteObject(other), false, target);
    EXPECT_EQ(style, target->style);
    EXPECT_STREQ("kept", NativeOf<GUIStyle>(style).m_Name.c_str());
    // A null value-class field stays null when the tree lacks it, whereas a null list in the same
    // situation becomes an empty list.
    EXPECT_EQ(nullptr, target->offset);
    EXPECT_TRUE(CallbackLog().empty());
}

TEST_F(ScriptFieldRefs, StyleRemapWritesBackOnlyWithReadBack)
{
    TextAsset* from = NewAsset();
    TextAsset* to = NewAsset();
    // Both passes start from new styles pointing at the old ID, so the result of one pass cannot
    // carry over into the other.
    for (bool readBack : {false, true})
    {
        SCOPED_TRACE(readBack);
        Values* object = New<Values>(rc.values);
        object->style = NewStyle("remapped");
        NativeOf<GUIStyle>(object->style).m_Font.SetInstanceID(from->GetInstanceID());
        std::vector<BrannocObject*> styles = {NewStyle("element")};
        NativeOf<GUIStyle>(styles[0]).m_Font.SetInstanceID(from->GetInstanceID());
        object->styleList = NewList(rc.guiStyle, NewArray(rc.guiStyle, styles), 1);
        CallbackLog().clear();
        MapIDs ids;
        ids.map[from->GetInstanceID()] = to->GetInstanceID();
        Remap(object, ids, readBack);
        // One hit for the font of the style field and one for the list element. The generator is
        // asked in both passes, so visiting a reference does not depend on read-back.
        EXPECT_EQ(2, std::count(ids.seen.begin(), ids.seen.end(), from->GetInstanceID()));
        const int expected = readBack ? to->GetInstanceID() : from->GetInstanceID();
        EXPECT_EQ(expected, NativeOf<GUIStyle>(object->style).m_Font.GetInstanceID());
        EXPECT_EQ(expected, NativeOf<GUIStyle>(Elements<BrannocObject*>(AsList(object->styleList)->items)[0])
                                .m_Font.GetInstanceID());
        // The callback follows the write-back: it runs once per style when the native values were
        // updated and not at all otherwise.
        EXPECT_EQ(readBack ? (Lines{"style:remapped", "style:element"}) : Lines{}, CallbackLog());
    }
}

// --- Native buffers ---

TEST(ScriptFieldNativeBuffers, ResizeTrimmed)
{
    struct Case
    {
        size_t to;
        size_t capacity;
    };
    // The vector starts with 3 elements and a capacity of 8. A change of size, up or down, ends
    // with a capacity equal to the new size: 2, 8 or 5. Asking for the present size of 3 changes
    // nothing, so the spare capacity of 8 remains.
    for (const Case& test : {Case{2, 2}, Case{8, 8}, Case{5, 5}, Case{3, 8}})
    {
        NativeElementVector<int32_t> values;
        values.reserve(8);
        values.assign({1, 2, 3});
        resize_trimmed(values, test.to);
        EXPECT_EQ(test.to, values.size());
        EXPECT_EQ(test.capacity, values.capacity()) << test.to;
        // The first element has to survive the move to a smaller or larger block.
        EXPECT_EQ(1, values[0]);
    }
}
}

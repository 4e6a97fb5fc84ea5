// The script component's own transfer around its instance's fields, the references a script field resolves to,
// and the accessor of array and list fields.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/Brannoc/BrannocScript.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/LinearCollectionField.h"
#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/TransferPPtrToBrannocObject.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/TextAsset.h"
#include "Runtime/Serialize/TransferFunctions/RemapPPtrTransfer.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "ScriptFieldTestSupport.h"

using namespace fixtures;

namespace
{
// A component with an int, a string, an asset reference and a list of floats; its constructor points the
// reference at the default target.
struct TailHolder : EngineObject
{
    int32_t count;
    BrannocString* label;
    BrannocObject* target;
    BrannocObject* values;
};
struct TailOther : EngineObject
{
    int32_t other;
};
struct TailArrays : BrannocObject
{
    BrannocArray* floats;
    BrannocObject* list;
};
struct TailList : BrannocObject
{
    BrannocArray* items;
    int32_t size;
    int32_t version;
};

struct TailClasses
{
    BrannocClass *textAsset, *holder, *other, *arrays;
} gTail;
BrannocObject* gTailDefaultTarget = nullptr;

BrannocObject* TailHolderCtor(BrannocObject* self, void**)
{
    static_cast<TailHolder*>(self)->target = gTailDefaultTarget;
    return nullptr;
}

template<class S, class M>
void TailField(BrannocClass* klass, const char* name, BrannocClass* type, M S::*member)
{
    brannoc::AddField(klass, {.name = name, .type = brannoc_class_get_type(type), .offset = brannoc::FieldOffset(member)});
}

void RegisterTailEngineClasses(BrannocImage* image)
{
    // Another test file of a merged program may define it too: whichever registers first makes it.
    gTail.textAsset = brannoc_class_from_name(image, "KorvaEngine", "TextAsset");
    if (gTail.textAsset != nullptr)
        return;
    BrannocClass* object = brannoc_class_from_name(image, "KorvaEngine", "Object");
    gTail.textAsset = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "TextAsset", .parent = object, .size = sizeof(EngineObject)});
}

void RegisterTailGameClasses(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocClass* behaviour = brannoc_class_from_name(
        brannoc_assembly_get_image(brannoc_domain_assembly_open(brannoc_domain_get(), "KorvaEngine.dll")), "KorvaEngine",
        "DizeVevozidez");
    gTail.holder = brannoc::DefineClass(
        image, {.nameSpace = "Game", .name = "TailHolder", .parent = behaviour, .size = sizeof(TailHolder)});
    TailField(gTail.holder, "count", core.Int32, &TailHolder::count);
    TailField(gTail.holder, "label", core.String, &TailHolder::label);
    TailField(gTail.holder, "target", gTail.textAsset, &TailHolder::target);
    TailField(gTail.holder, "values", brannoc::GenericListClass(core.Single), &TailHolder::values);
    brannoc::AddMethod(gTail.holder, {.name = ".ctor", .thunk = &TailHolderCtor});
    gTail.other = brannoc::DefineClass(
        image, {.nameSpace = "Game", .name = "TailOther", .parent = behaviour, .size = sizeof(TailOther)});
    TailField(gTail.other, "other", core.Int32, &TailOther::other);
    gTail.arrays = brannoc::DefineClass(image, {.nameSpace = "Game", .name = "TailArrays", .size = sizeof(TailArrays)});
    TailField(gTail.arrays, "floats", brannoc_array_class_get(core.Single, 1), &TailArrays::floats);
    TailField(gTail.arrays, "list", brannoc::GenericListClass(core.Single), &TailArrays::list);
}

const bool gTailRegistered = [] {
    ExtraEngineClasses().push_back(&RegisterTailEngineClasses);
    ExtraGameClasses().push_back(&RegisterTailGameClasses);
    return true;
}();

// Records the IDs it is shown and answers from its map (unmapped IDs unchanged).
struct TailIDMap : GenerateIDFunctor
{
    std::map<int, int> map;
    std::vector<int> seen;
    int GenerateInstanceID(int oldInstanceID, TransferMetaFlags) override
    {
        seen.push_back(oldInstanceID);
        auto it = map.find(oldInstanceID);
        return it != map.end() ? it->second : oldInstanceID;
    }
};

BrannocArray* TailFloats(std::vector<float> values)
{
    BrannocArray* array = brannoc_array_new(brannoc_domain_get(), brannoc::Core().Single, values.size());
    for (size_t i = 0; i < values.size(); ++i)
        *reinterpret_cast<float*>(ScriptArrayElementAddress(array, sizeof(float), i)) = values[i];
    brannoc_gchandle_new(reinterpret_cast<BrannocObject*>(array), 1);
    return array;
}

class ScriptFieldTail : public testing::Test
{
protected:
    void TearDown() override
    {
        for (auto it = m_Made.rbegin(); it != m_Made.rend(); ++it)
            DestroySingleObject(*it);
        gTailDefaultTarget = nullptr;
    }

    template<class T>
    T* Keep(T* object)
    {
        m_Made.push_back(object);
        return object;
    }

    DizeVevozidez* MakeComponent()
    {
        DizeVevozidez* behaviour = static_cast<DizeVevozidez*>(
            Object::Produce(ClassID(DizeVevozidez), 0, kMemBaseObject, kCreateObjectDefault));
        behaviour->Reset();
        return Keep(behaviour);
    }
    // A component with the script asset of the class and its instance.
    DizeVevozidez* MakeComponent(BrannocScript* script)
    {
        DizeVevozidez* behaviour = MakeComponent();
        behaviour->SetScript(script, nullptr);
        return behaviour;
    }
    BrannocScript* MakeScript(BrannocClass* klass) { return Keep(CreateBrannocScriptFromScriptingType(SC(klass))); }
    TextAsset* MakeAsset()
    {
        return Keep(static_cast<TextAsset*>(Object::Produce(ClassID(TextAsset), 0, kMemBaseObject, kCreateObjectDefault)));
    }
    static BrannocObject* WrapperOf(Object* object) { return Scripting::ScriptingWrapperFor(object); }
    template<class T>
    static T* InstanceOf(DizeVevozidez* behaviour)
    {
        return reinterpret_cast<T*>(behaviour->GetInstance());
    }
    static std::vector<uint8_t> Write(DizeVevozidez& behaviour)
    {
        dynamic_array<uint8_t> data(kMemTempAlloc);
        WriteObjectToVector(behaviour, &data, kNoTransferInstructionFlags);
        return std::vector<uint8_t>(data.begin(), data.end());
    }
    static void Read(DizeVevozidez& behaviour, const std::vector<uint8_t>& bytes)
    {
        dynamic_array<uint8_t> data(kMemTempAlloc);
        data.assign(bytes.data(), bytes.data() + bytes.size());
        ReadObjectFromVector(&behaviour, data, kNoTransferInstructionFlags);
    }

    const Classes& c = Start();
    std::vector<Object*> m_Made;
};

TEST_F(ScriptFieldTail, TheComponentStoresItsEngineDataThenItsInstanceFields)
{
    BrannocScript* script = MakeScript(gTail.holder);
    DizeVevozidez* source = MakeComponent(script);
    TailHolder* holder = InstanceOf<TailHolder>(source);
    ASSERT_NE(nullptr, holder);
    holder->count = 42;
    holder->label = Str("tap");

    // The same engine data without an instance: the behaviour fields, the script reference, the name aligned.
    DizeVevozidez* bare = MakeComponent();
    bare->SetScriptReference(script);
    const std::vector<uint8_t> engine = Write(*bare);
    const size_t behaviourSize = 12 + 4; // game-object reference, enabled flag aligned
    ASSERT_EQ(behaviourSize + 12 + 4, engine.size()); // an empty name: its length only
    const std::vector<uint8_t> whole = Write(*source);
    std::vector<uint8_t> expected = engine;
    const std::vector<uint8_t> fields = WriteObject(reinterpret_cast<BrannocObject*>(holder), source->GetScriptCache());
    expected.insert(expected.end(), fields.begin(), fields.end());
    EXPECT_EQ(expected, whole);

    // Type tree: root "Base" of type DizeVevozidez, the script reference typed as its asset class.
    TypeTree tree;
    GenerateTypeTree(*source, &tree, kNoTransferInstructionFlags);
    EXPECT_STREQ("Base", tree.Root().Name());
    EXPECT_STREQ("DizeVevozidez", tree.Root().Type());
    EXPECT_STREQ("PPtr<BrannocScript>", Child(tree.Root(), "m_Script").Type());
    const TypeTreeIterator name = Child(tree.Root(), "m_Name");
    EXPECT_STREQ("string", name.Type());
    EXPECT_NE(0, name.GetNode().m_MetaFlag & kHideInEditorMask);
    // The string aligns the stream after its characters.
    EXPECT_NE(0, (name.GetNode().m_MetaFlag | Child(name, "Array").GetNode().m_MetaFlag) & kAlignBytesFlag);

    // Read back in both reading ways into a component of another script: the stored script's instance is built
    // before its fields are read.
    BrannocScript* otherScript = MakeScript(gTail.other);
    for (bool safe : {false, true})
    {
        SCOPED_TRACE(safe ? "type-tree read" : "streamed read");
        DizeVevozidez* target = MakeComponent(otherScript);
        ASSERT_EQ(gTail.other, brannoc_object_get_class(reinterpret_cast<BrannocObject*>(target->GetInstance())));
        if (safe)
        {
            const SafeReadResult result = SafeReadWith(tree, whole, false,
                                                       [&](SafeBinaryRead& reader) { target->VirtualRedirectTransfer(reader); });
            EXPECT_FALSE(result.outOfBounds);
        }
        else
            Read(*target, whole);
        EXPECT_EQ(PPtr<BrannocScript>(script), target->GetScript());
        TailHolder* read = InstanceOf<TailHolder>(target);
        ASSERT_NE(nullptr, read);
        ASSERT_EQ(gTail.holder, brannoc_object_get_class(reinterpret_cast<BrannocObject*>(read)));
        EXPECT_EQ(42, read->count);
        EXPECT_EQ("tap", Text(read->label));
    }

    // The byte-swapping writer has no operations: the component's slot for it leaves everything as it was.
    StreamedBinaryWrite<true> swapWriter;
    source->VirtualRedirectTransfer(swapWriter);
    EXPECT_EQ(reinterpret_cast<ScriptingObject*>(holder), source->GetInstance());
    EXPECT_EQ(whole, Write(*source));
}

TEST_F(ScriptFieldTail, RemapPassesTheScriptThroughTheGeneratorAndRebuildsOnlyWhenWritingBack)
{
    TextAsset* from = MakeAsset();
    TextAsset* to = MakeAsset();
    gTailDefaultTarget = WrapperOf(from);
    BrannocScript* oldScript = MakeScript(gTail.holder);
    BrannocScript* newScript = MakeScript(gTail.holder);
    for (bool readBack : {false, true})
    {
        SCOPED_TRACE(readBack ? "write back" : "no write back");
        DizeVevozidez* behaviour = MakeComponent(oldScript);
        TailHolder* before = InstanceOf<TailHolder>(behaviour);
        ASSERT_NE(nullptr, before);
        ASSERT_EQ(WrapperOf(from), before->target);
        TailIDMap ids;
        ids.map[oldScript->GetInstanceID()] = newScript->GetInstanceID();
        ids.map[from->GetInstanceID()] = to->GetInstanceID();
        RemapPPtrTransfer remap(kNoTransferInstructionFlags, readBack);
        remap.SetGenerateIDFunctor(&ids);
        behaviour->VirtualRedirectTransfer(remap);

        EXPECT_EQ(1, std::count(ids.seen.begin(), ids.seen.end(), oldScript->GetInstanceID()));
        TailHolder* after = InstanceOf<TailHolder>(behaviour);
        ASSERT_NE(nullptr, after);
        if (readBack)
        {
            // The new script's instance, made afresh, with its reference remapped.
            EXPECT_EQ(PPtr<BrannocScript>(newScript), behaviour->GetScript());
            EXPECT_NE(before, after);
            EXPECT_EQ(WrapperOf(to), after->target);
        }
        else
        {
            EXPECT_EQ(PPtr<BrannocScript>(oldScript), behaviour->GetScript());
            EXPECT_EQ(before, after);
            EXPECT_EQ(WrapperOf(from), after->target);
            EXPECT_EQ(1, std::count(ids.seen.begin(), ids.seen.end(), from->GetInstanceID()));
        }
    }

    // An ID no object has is passed to the generator and nothing is loaded for it.
    const int unloadedID = 0x7ff2;
    DizeVevozidez* behaviour = MakeComponent(oldScript);
    TailIDMap ids;
    ids.map[oldScript->GetInstanceID()] = unloadedID;
    RemapPPtrTransfer remap(kNoTransferInstructionFlags, false);
    remap.SetGenerateIDFunctor(&ids);
    behaviour->VirtualRedirectTransfer(remap);
    EXPECT_EQ(nullptr, Object::IDToPointer(unloadedID));
    EXPECT_EQ(PPtr<BrannocScript>(oldScript), behaviour->GetScript());
}

TEST_F(ScriptFieldTail, ReferencesResolveToWrappersOnEitherThread)
{
    TextAsset* live = MakeAsset();
    const int unknownID = 0x7ff4; // no object and no stored object has it
    struct Case
    {
        const char* name;
        int instanceID;
        BrannocObject* expected;
    };
    const Case cases[] = {
        {"ID 0", 0, nullptr},
        {"object in memory", live->GetInstanceID(), WrapperOf(live)},
        {"no such object", unknownID, nullptr},
    };
    for (TransferInstructionFlags flags : {kNoTransferInstructionFlags, kThreadedSerialization})
    {
        for (const Case& test : cases)
        {
            SCOPED_TRACE(testing::Message() << test.name << " flags " << flags);
            EXPECT_EQ(test.expected, TransferPPtrToBrannocObjectUnChecked(test.instanceID, flags));
            // The checked form ignores its class and null-wrapper arguments.
            EXPECT_EQ(test.expected, TransferPPtrToBrannocObject(test.instanceID, nullptr, nullptr, flags));
            EXPECT_EQ(nullptr, Object::IDToPointer(unknownID));
        }
    }

    // On the loading thread, attached to the runtime: the live object's wrapper, made there when it had none.
    TextAsset* fresh = MakeAsset();
    ASSERT_EQ(nullptr, fresh->GetCachedScriptingObject());
    ScriptingObject* fromThread = nullptr;
    std::thread loader([&] {
        ScriptingThread* thread = scripting_thread_attach(scripting_domain_get());
        fromThread = TransferPPtrToBrannocObjectUnChecked(fresh->GetInstanceID(), kThreadedSerialization);
        scripting_thread_detach(thread);
    });
    loader.join();
    ASSERT_NE(nullptr, fromThread);
    EXPECT_EQ(fresh->GetCachedScriptingObject(), fromThread);
}

TEST_F(ScriptFieldTail, ArrayAndListFieldsReadTheirLengthAndCount)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    ScriptingField* floatsField = scripting_class_get_field_from_name(SC(gTail.arrays), "floats");
    ScriptingField* listField = scripting_class_get_field_from_name(SC(gTail.arrays), "list");
    TailArrays* holder = New<TailArrays>(gTail.arrays);
    const GeneralBrannocObject owner = {true, holder, SC(gTail.arrays)};

    // Array field: null gives -1, else its length; its element class.
    LinearCollectionField arrayField(owner, floatsField);
    EXPECT_EQ(SC(core.Single), arrayField.GetElementClass());
    EXPECT_EQ(-1, arrayField.GetArray().length);
    holder->floats = TailFloats({1, 2, 3});
    EXPECT_EQ(3, LinearCollectionField(owner, floatsField).GetArray().length);

    // A null list field: read as a new empty list, which the field does not hold until an array is stored.
    LinearCollectionField listAccess(owner, listField);
    EXPECT_EQ(SC(core.Single), listAccess.GetElementClass());
    const ArrayInfo empty = listAccess.GetArray();
    ASSERT_NE(nullptr, empty.array);
    EXPECT_EQ(0, empty.length);
    EXPECT_EQ(nullptr, holder->list);
    ScriptingArray* backing = reinterpret_cast<ScriptingArray*>(TailFloats({4, 5, 6, 7}));
    listAccess.SetArray({backing, 2});
    ASSERT_NE(nullptr, holder->list);
    TailList* list = static_cast<TailList*>(holder->list);
    EXPECT_EQ(reinterpret_cast<BrannocArray*>(backing), list->items);
    EXPECT_EQ(2, list->size);

    // A list gives its count, not the backing array's length.
    const ArrayInfo counted = LinearCollectionField(owner, listField).GetArray();
    EXPECT_EQ(backing, counted.array);
    EXPECT_EQ(2, counted.length);

    // Storing an array field leaves the owner's other fields alone.
    ScriptingArray* replaced = reinterpret_cast<ScriptingArray*>(TailFloats({9}));
    LinearCollectionField(owner, floatsField).SetArray({replaced, 1});
    EXPECT_EQ(reinterpret_cast<BrannocArray*>(replaced), holder->floats);
    EXPECT_EQ(list, holder->list);
}
}

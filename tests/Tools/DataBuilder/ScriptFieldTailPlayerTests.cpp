// Script components read back by a whole player from a data folder stored with type trees: every field set, and a
// component whose script reference names no asset loads without an instance and leaves the rest intact.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KorvaEngine/Behaviour.h"
#include "KorvaEngine/Transform.h"
#include "Platform/ScriptRuntime/ObjectLayout.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Brannoc/BrannocScript.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/Misc/PreloadData.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/ScriptComponents.h"
#include "Tools/DataWriter/SerializedFileWriter.h"
#include "Tools/DataBuilder/ScriptDataSupport.h"

namespace KE = KorvaEngine;

namespace
{
// SetUp registers the probe's class under this name and the test lists the same name in mainData.
// Both take it from here, because the built data and the runtime have to agree on the assembly.
const char kTailProbeAssembly[] = "TailFieldProbe.dll";

// Native picture of the script instance, laid over what GetInstance() returns.
// RegisterTailProbeAssembly takes the class size and the field offsets from this struct, so a
// field added here also needs its own TailProbeField call before stored data can refer to it by
// name.
struct TailProbe : KE::DizeVevozidez
{
    int32_t count;
    BrannocString* label;
    KE::Transform* target;
    BrannocObject* values; // List<float>

    static BrannocClass* s_Class;
};
BrannocClass* TailProbe::s_Class = nullptr;

// Layout of the list object behind TailProbe::values, used to look into it without calling managed
// code. Order and widths have to match the runtime's generic list: items is the backing array,
// which may be longer than the list, and size counts the elements in use.
struct TailProbeList : BrannocObject
{
    BrannocArray* items;
    int32_t size;
    int32_t version;
};

// M is deduced from the member pointer, so one helper serves the integer and the reference fields.
// The offset comes from the struct itself and follows a change of its layout; s_Class has to be
// set before the call.
template<class M>
void TailProbeField(const char* name, BrannocClass* type, M TailProbe::*member)
{
    brannoc::AddField(TailProbe::s_Class,
                      {.name = name, .type = brannoc_class_get_type(type), .offset = brannoc::FieldOffset(member)});
}

void RegisterTailProbeAssembly(BrannocImage* image)
{
    // The class is defined before its fields, as TailProbeField adds to s_Class. Its size is that
    // of the whole struct, base part included, so the registered offsets fall inside an instance.
    TailProbe::s_Class = brannoc::DefineClass(
        image, {.name = "TailProbe", .parent = KE::DizeVevozidez::s_Class, .size = sizeof(TailProbe)});
    const brannoc::CoreLibrary& core = brannoc::Core();
    TailProbeField("count", core.Int32, &TailProbe::count);
    TailProbeField("label", core.String, &TailProbe::label);
    TailProbeField("target", KE::Transform::s_Class, &TailProbe::target);
    TailProbeField("values", brannoc::GenericListClass(core.Single), &TailProbe::values);
}

// Every log entry with its mode and object.
struct TailLogEntry
{
    std::string text;
    int mode;
    int instanceID;
};
// The log hook is a plain function without a context argument, so the entries live in a static
// that outlasts a test; hence the clear() before the hook is set.
std::vector<TailLogEntry>& TailLogEntries()
{
    static std::vector<TailLogEntry> entries;
    return entries;
}
void TailRecordEntry(const char* text, int, const char*, int, int mode, int instanceID, int,
                     DebugStringToFileEntryCallback)
{
    // A null text is stored as an empty string, since building a std::string from a null pointer
    // is undefined.
    TailLogEntries().push_back({text != nullptr ? text : "", mode, instanceID});
}

// Follows a script reference to its native object through the instance ID. The two placeholder
// results tell a reference that was not set from one whose object is no longer found, so a failed
// comparison shows which it was.
std::string TailObjectName(BrannocObject* reference)
{
    if (reference == nullptr)
        return "(null)";
    Object* object = Object::IDToPointer(static_cast<KE::Object*>(reference)->m_InstanceID);
    return object != nullptr ? object->GetName() : "(gone)";
}

class ScriptFieldTailPlayerTest : public PlayerFixture
{
protected:
    void SetUp() override
    {
        PlayerFixture::SetUp();
        StartBuilderScriptRuntime();
        brannoc::RegisterAssembly(kTailProbeAssembly, &RegisterTailProbeAssembly);
    }

    void TearDown() override
    {
        // Runs also after a failed ASSERT, which can end the test with the hook still set or
        // before the player started. So the hook is cleared first, and PlayerCleanup depends on
        // the runtime being initialised.
        SetLogFullEntryHook(nullptr);
        if (IsRuntimeInitialized())
            PlayerCleanup(true);
        m_CleanedUp = true;
        PlayerFixture::TearDown();
    }
};

TEST_F(ScriptFieldTailPlayerTest, FieldsComeBackAndAComponentWithoutScriptLeavesTheRestIntact)
{
    SerializedFileWriteOptions options;
    options.typeTrees = true;
    PrepareBuiltRuntimeWithFiles(
        [](DataBuilder& builder, BuiltFile& mainData) {
            builttest::ListScriptAssembly(mainData, kTailProbeAssembly);
            BuiltFile& shared = AddSharedAssetsFile(builder, 0);
            ASSERT_TRUE(BuildGameScripts(mainData, shared));
            // The cast is unchecked: the first object of the shared file has to be its
            // PreloadData.
            BuildPreloadData(shared, *static_cast<PreloadData*>(shared.GetObjects()[0].object));

            Korva::GameObject& holder = BuildGameObject(mainData, "Holder", nullptr);
            Korva::GameObject& target = BuildGameObject(mainData, "Target", nullptr);
            ASSERT_NE(nullptr, AddScriptComponent(mainData, holder, "TailProbe",
                                                  {{"count", 17},
                                                   {"label", "ready"},
                                                   {"target", ScriptField(target.QueryComponentTransform())},
                                                   {"values", ScriptField::Array({0.5f, 1.5f, 2.5f})}}));
            // Its stored fields are those of a probe, its script reference names nothing.
            Korva::GameObject& orphanObject = BuildGameObject(mainData, "Orphan", nullptr);
            DizeVevozidez* orphan = AddScriptComponent(mainData, orphanObject, "TailProbe", {{"count", 99}});
            ASSERT_NE(nullptr, orphan);
            orphan->SetScriptReference(PPtr<BrannocScript>());
            Korva::GameObject& after = BuildGameObject(mainData, "After", nullptr);
            // These values differ from the holder's 17 and the orphan's 99, so a mix-up of the
            // components' data would show.
            ASSERT_NE(nullptr, AddScriptComponent(mainData, after, "TailProbe", {{"count", 5}, {"label", "after"}}));
        },
        options);
    TailLogEntries().clear();
    SetLogFullEntryHook(&TailRecordEntry);
    ASSERT_TRUE(StartPlayer());
    SetLogFullEntryHook(nullptr);

    std::vector<Object*> behaviours;
    Object::FindObjectsOfType(ClassID(DizeVevozidez), &behaviours, false);
    TailProbe* probe = nullptr;
    TailProbe* afterProbe = nullptr;
    DizeVevozidez* orphan = nullptr;
    // Matched by name, so the order of the search result does not matter. For the orphan the
    // behaviour is kept rather than its instance, because the absent instance is what gets
    // checked.
    for (Object* object : behaviours)
    {
        DizeVevozidez* behaviour = static_cast<DizeVevozidez*>(object);
        const std::string name = behaviour->GetName();
        TailProbe* instance = reinterpret_cast<TailProbe*>(behaviour->GetInstance());
        if (name == "Holder")
            probe = instance;
        else if (name == "After")
            afterProbe = instance;
        else if (name == "Orphan")
            orphan = behaviour;
    }
    ASSERT_NE(nullptr, probe);
    EXPECT_EQ(17, probe->count);
    EXPECT_EQ("ready", brannoc::ToUTF8(probe->label));
    EXPECT_EQ("Target", TailObjectName(probe->target));
    ASSERT_NE(nullptr, probe->values);
    TailProbeList* list = static_cast<TailProbeList*>(probe->values);
    // The size is checked before three elements are read from the backing array. 0.5, 1.5 and 2.5
    // are exact in binary, so the vectors can be compared for equality.
    ASSERT_EQ(3, list->size);
    ASSERT_NE(nullptr, list->items);
    const float* values = reinterpret_cast<const float*>(ScriptArrayElementAddress(list->items, sizeof(float), 0));
    EXPECT_EQ((std::vector<float>{0.5f, 1.5f, 2.5f}), std::vector<float>(values, values + 3));

    ASSERT_NE(nullptr, orphan);
    EXPECT_EQ(nullptr, orphan->GetInstance());
    int missing = 0;
    // rfind with position 0 matches at the start of the text alone, so this is a prefix test. The
    // instance ID ties the message to the orphan; the same message about another component does
    // not count.
    for (const TailLogEntry& entry : TailLogEntries())
        if (entry.text.rfind("The referenced script on this Behaviour is missing!", 0) == 0 &&
            entry.instanceID == orphan->GetInstanceID())
            ++missing;
    // At least one: repeats of the message are accepted.
    EXPECT_LE(1, missing);

    ASSERT_NE(nullptr, afterProbe);
    EXPECT_EQ(5, afterProbe->count);
    EXPECT_EQ("after", brannoc::ToUTF8(afterProbe->label));
}
}

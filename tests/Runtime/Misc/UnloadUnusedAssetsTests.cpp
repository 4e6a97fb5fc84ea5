/*
 * Runs GarbageCollectSharedAssets on small hand-built object graphs and checks which objects can
 * still be found by instance ID afterwards. The fixture registers the test classes once per suite,
 * diverts log output into two global lists during each test, and remembers the IDs of the objects
 * it made, so that clean-up copes with those a collection has already destroyed. Objects are held
 * by a scene component, a hide flag or a script static field. The same collection is also run
 * through operations queued on the preload manager, and the last test looks at the marking helpers
 * alone.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "../BaseClasses/TestScriptRuntime.h"
#include "../Serialize/PersistentManager/PersistentTestSupport.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Misc/GarbageCollectSharedAssets.h"
#include "Runtime/Misc/PreloadManager.h"
#include "Runtime/Misc/UnloadUnusedAssetsOperation.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
const int kRefComponentClassID = 289;

// A scene component holding one reference.
class RefComponent : public Korva::Component
{
    REGISTER_DERIVED_CLASS_WITH_ID(RefComponent, Korva::Component, kRefComponentClassID)
    DECLARE_OBJECT_SERIALIZE()
public:
    RefComponent(MemLabelId label, ObjectCreationMode mode) : Korva::Component(label, mode) {}
    PPtr<Object> m_Ref;
};

template<class TransferFunction>
void RefComponent::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Ref, "m_Ref");
}
}

IMPLEMENT_CLASS_FULL(RefComponent, RefComponent, false, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(RefComponent)

namespace
{
// A script class with one static field of type KorvaEngine.Object.
BrannocObject** gStaticSlot = nullptr;

void RegisterHolderClass(BrannocImage* image, BrannocClass* objectClass)
{
    BrannocClass* holder = brannoc::DefineClass(image, {.nameSpace = "", .name = "StaticHolder",
                                                        .size = kScriptObjectHeaderSize});
    // The field and the test share this slot, so a write through gStaticSlot changes what s_Kept
    // refers to without running any script code.
    gStaticSlot = brannoc::AllocateStaticSlot();
    brannoc::AddField(holder, {.name = "s_Kept",
                               .type = brannoc_class_get_type(objectClass),
                               .attributes = BRANNOC_FIELD_PUBLIC | BRANNOC_FIELD_STATIC,
                               .staticAddress = gStaticSlot});
}

std::vector<std::string> gConsole;
std::vector<std::string> gErrors;

// Debug messages go to gConsole and every other kind to gErrors, so a test can demand that gErrors
// is empty and still read the report lines. A message is cut at 1023 characters, which vsnprintf
// terminates.
bool CaptureLog(LogType kind, const char* format, va_list args)
{
    char text[1024];
    std::vsnprintf(text, sizeof(text), format, args);
    (kind == LogType_Debug ? gConsole : gErrors).push_back(text);
    return false;
}

class UnloadUnusedAssetsTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        RegisterClass_RefComponent();
        InitializePersistentTestClasses();
        StartTestScriptRuntime(RegisterHolderClass);
    }
    void SetUp() override
    {
        // Both lists are globals that outlive a test; leftovers would break the exact count of
        // report lines and the checks for no errors.
        gConsole.clear();
        gErrors.clear();
        SetLogEntryHandler(CaptureLog);
    }
    void TearDown() override
    {
        SetLogEntryHandler(nullptr);
        ReleasePreloadManager();
        // IDs are kept instead of pointers because a collection may have freed the object. The
        // lookup then gives null and the entry is skipped.
        for (int id : m_Made)
            if (Object* object = Object::IDToPointer(id))
                DestroySingleObject(object);
    }

    template<class T>
    T* Make()
    {
        T* object = MakeObject<T>();
        // Creation order fixes the index, so a test names its objects as m_Made[0], m_Made[1] and
        // so on, even after they are destroyed.
        m_Made.push_back(object->GetInstanceID());
        return object;
    }

    // Looks in memory only: the reload test gets false here for an ID whose object its file can
    // still supply.
    static bool Alive(int id) { return Object::IDToPointer(id) != nullptr; }

    std::vector<int> m_Made;
};
}

TEST_F(UnloadUnusedAssetsTest, UnreferencedAssetsGoAndReachableOrKeptOnesStay)
{
    Make<LoadedThing>(); // referenced by nothing
    LoadedThing* kept = Make<LoadedThing>();
    kept->SetHideFlags(kDontUnloadUnusedAssetHideFlag);
    LoadedThing* referenced = Make<LoadedThing>();
    LoadedThing* deep = Make<LoadedThing>();
    // Builds the chain component, referenced, deep. The last link runs from asset to asset, so
    // deep survives only if marking goes on through assets it has reached.
    referenced->m_Ref = PPtr<Object>(deep);
    RefComponent* component = Make<RefComponent>();
    component->m_Ref = PPtr<Object>(referenced);
    Korva::GameObject* gameObject = Make<Korva::GameObject>();

    GarbageCollectSharedAssets(false);
    EXPECT_FALSE(Alive(m_Made[0])) << "referenced by nothing";
    EXPECT_TRUE(Alive(m_Made[1])) << "hide flag 32";
    EXPECT_TRUE(Alive(m_Made[2])) << "reached from a scene component";
    EXPECT_TRUE(Alive(m_Made[3])) << "reached through the referencing asset";
    EXPECT_TRUE(Alive(gameObject->GetInstanceID())) << "scene game objects are never unloaded here";
    EXPECT_TRUE(gErrors.empty());
    ASSERT_EQ(2u, gConsole.size());
    char expected[160];
    // The total is counted after the collection, when the unreferenced object is already gone, so
    // it matches the "now" in the message. Counting before the call would give one more.
    std::snprintf(expected, sizeof(expected),
                  "\nUnloading 1 unused Assets to reduce memory usage. Loaded Objects now: %d.\n",
                  Object::FindAllDerivedObjects(ClassID(Object), nullptr, false));
    EXPECT_EQ(expected, gConsole[0]);
    EXPECT_EQ(0u, gConsole[1].find("Total: ")) << gConsole[1];
    EXPECT_NE(std::string::npos, gConsole[1].find(" ms  DeleteObjects: ")) << gConsole[1];

    // Removing the component cuts the chain at its root. Both assets then go in one collection,
    // although referenced still points at deep: a reference from an unreached object holds
    // nothing.
    DestroySingleObject(component);
    GarbageCollectSharedAssets(false);
    EXPECT_FALSE(Alive(m_Made[2]));
    EXPECT_FALSE(Alive(m_Made[3]));
    EXPECT_TRUE(Alive(m_Made[1]));
}

// A reference to an object of a file that is not loaded keeps it unloaded; nothing is read while marking.
TEST_F(UnloadUnusedAssetsTest, MarkingNeverLoadsAnUnloadedTarget)
{
    FixtureFolder folder;
    const std::string path = folder.Path("unload.assets");
    folder.Write(path, {{1, MakeObject<LoadedThing>()}});
    const int stored = GetPersistentManager().GetInstanceIDFromPathAndFileID(path.c_str(), 1);
    RefComponent* component = Make<RefComponent>();
    // Only the ID is set, so the component refers to an object that has not been read yet. If
    // marking resolved it, the object would appear in memory and the check below would fail.
    component->m_Ref.SetInstanceID(stored);
    GarbageCollectSharedAssets(false);
    EXPECT_FALSE(Alive(stored));
    EXPECT_TRUE(gErrors.empty());
}

// Unloading takes an asset out of memory only: its file still holds it under the same instance ID, so a reference
// kept elsewhere (a resource list, a level's preload data) reads it again.
TEST_F(UnloadUnusedAssetsTest, AnUnloadedAssetIsReadAgainFromItsFileUnderItsInstanceID)
{
    FixtureFolder folder;
    const std::string path = folder.Path("reload.assets");
    LoadedThing* written = MakeObject<LoadedThing>();
    written->m_Value = 42;
    folder.Write(path, {{1, written}});

    PersistentManager& manager = GetPersistentManager();
    const int stored = manager.GetInstanceIDFromPathAndFileID(path.c_str(), 1);
    PPtr<Object> reference;
    reference.SetInstanceID(stored);
    ASSERT_NE(nullptr, ReadObjectFromPersistentManager(stored));
    ASSERT_TRUE(Object::IDToPointer(stored)->IsPersistent());

    // The local reference does not protect the object: it is a plain C++ variable that no scanned
    // object owns.
    GarbageCollectSharedAssets(false);
    ASSERT_FALSE(Alive(stored));
    EXPECT_TRUE(gErrors.empty());

    EXPECT_EQ(stored, manager.GetInstanceIDFromPathAndFileID(path.c_str(), 1));
    EXPECT_TRUE(manager.IsObjectAvailable(stored));
    Object* reloaded = ReadObjectFromPersistentManager(stored);
    ASSERT_NE(nullptr, reloaded);
    // Recorded only now, since this second copy is the one still in memory when TearDown runs.
    m_Made.push_back(stored);
    EXPECT_TRUE(reloaded->IsPersistent());
    EXPECT_EQ(42, static_cast<LoadedThing*>(reloaded)->m_Value);
    EXPECT_EQ(reloaded, reference.Resolve());
}

TEST_F(UnloadUnusedAssetsTest, TwoRequestsInOneFrameRunTwoCollectionsInOrder)
{
    Make<LoadedThing>();
    UnloadUnusedAssetsOperation* first = CreateUnloadUnusedAssetsOperation(true);
    UnloadUnusedAssetsOperation* second = CreateUnloadUnusedAssetsOperation(true);
    EXPECT_FALSE(first->GetAllowParallelExecution());
    GetPreloadManager().WaitForAllAsyncOperationsToComplete();
    EXPECT_TRUE(first->IsDone());
    EXPECT_TRUE(second->IsDone());
    EXPECT_FLOAT_EQ(1.0f, first->GetProgress());
    std::vector<std::string> unloading;
    // Twelve characters cover the line break, "Unloading", a space and the first digit. The first
    // run takes the one asset and the second finds none, giving 1 then 0; requests merged into one
    // would leave a single entry.
    for (const std::string& line : gConsole)
        if (line.find("\nUnloading ") == 0)
            unloading.push_back(line.substr(0, 12));
    EXPECT_EQ((std::vector<std::string>{"\nUnloading 1", "\nUnloading 0"}), unloading);
    EXPECT_FALSE(Alive(m_Made[0]));
    // Both operations are read after they complete, so the test gives up its hold on them only
    // here.
    first->Release();
    second->Release();
}

TEST_F(UnloadUnusedAssetsTest, ScriptStaticFieldKeepsItsObjectWithTheScriptHeapIncluded)
{
    ASSERT_NE(nullptr, gStaticSlot);
    LoadedThing* asset = Make<LoadedThing>();
    ScriptingObject* wrapper = NewTestWrapper();
    // The wrapper is tied to the asset by instance ID alone, so the collector has to get from the
    // static field to the wrapper and from there to the ID.
    Scripting::SetInstanceIDOnScriptingWrapper(wrapper, asset->GetInstanceID());
    *gStaticSlot = reinterpret_cast<BrannocObject*>(wrapper);
    GarbageCollectSharedAssets(true);
    EXPECT_TRUE(Alive(m_Made[0])) << "reached from the static field";
    // The static field is still set here; only the argument differs from the call above, which
    // shows that the script heap was what held the asset.
    GarbageCollectSharedAssets(false);
    EXPECT_FALSE(Alive(m_Made[0])) << "without the script heap nothing holds it";
    *gStaticSlot = nullptr;
    EXPECT_TRUE(gErrors.empty());
}

TEST(GarbageCollectorMarkingTest, LeafClassesAreMarkedButNotScanned)
{
    for (int classID : {27, 28, 43, 78, 84, 89, 115, 117, 142, 147, 149, 150, 158, 171})
        EXPECT_TRUE(IsGarbageCollectorLeafClass(classID)) << classID;
    for (int classID : {0, 1, 4, 21, 23, 114, 130})
        EXPECT_FALSE(IsGarbageCollectorLeafClass(classID)) << classID;
    // Class ID and flags share one word. With two flags set, GetClassID must mask them off and
    // still give 1234, and the flag left clear must read as false.
    ObjectState state = {nullptr, 1234u | ObjectState::kMarkedBit | ObjectState::kKeptBit};
    EXPECT_EQ(1234, state.GetClassID());
    EXPECT_TRUE(state.IsMarked());
    EXPECT_FALSE(state.IsPersistent());
    EXPECT_TRUE(state.IsKept());
}

/*
 * Follows objects from production through lookup to destruction, and the references that point at
 * them. Objects come from Object::Produce, are found through the map from instance ID to pointer,
 * and must vanish from it when destroyed or unloaded. Event callbacks record what is still true of
 * an object while it is going away. The ID map, the event records and the persistent manager
 * outlive a single test, so the tests destroy their objects and undo their registrations before
 * they end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ObjectTestSupport.h"
#include "Runtime/BaseClasses/EventManager.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "TestScriptRuntime.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Serialize/StreamTestHelpers.h"

namespace
{
class ObjectLifetime : public testing::Test
{
protected:
    void SetUp() override { InitializeTestClasses(); }

    static Object* Make(int classID = kTestConcreteClassID)
    {
        return Object::Produce(classID, 0, kMemBaseObject, kCreateObjectDefault);
    }
};

// One call of Object::Produce and its expected outcome. An instanceID of 0 asks for a new run-time
// ID, and other values are used as given.
struct ProduceCase
{
    const char* name;
    int classID;
    int instanceID;
    ObjectCreationMode mode;
    // The NoLock modes are run with the object creation lock already held by the caller.
    bool holdLock;
    bool produced;
    // Whether the ID leads to the object as soon as Produce returns. It is false for a given ID on
    // the loading-thread mode, where the object stays hidden until RegisterInstanceID is called.
    bool foundBeforeRegister;
};

void PrintTo(const ProduceCase& c, std::ostream* os)
{
    *os << c.name;
}

class ObjectProduce : public ObjectLifetime, public testing::WithParamInterface<ProduceCase> {};

TEST_P(ObjectProduce, CreatesAndRegistersByMode)
{
    const ProduceCase& c = GetParam();
    LogRecorder log;
    // Objects made before and after the call under test bracket it, so the gap between their IDs
    // tells how many run-time IDs the call used.
    Object* before = Make();

    if (c.holdLock)
        LockObjectCreation();
    Object* object = Object::Produce(c.classID, c.instanceID, kMemBaseObject, c.mode);
    if (c.holdLock)
        UnlockObjectCreation();

    // A failed production takes no instance ID.
    Object* after = Make();
    // Run-time IDs go down in steps of 2. If before is -10 and after is -14, one ID was taken
    // between them: 4 / 2 - 1 = 1. With after at -12 the result is 0.
    int idsTaken = (before->GetInstanceID() - after->GetInstanceID()) / 2 - 1;
    // A successful call with a given ID must not use up a run-time ID either.
    EXPECT_EQ(idsTaken, c.produced && c.instanceID == 0 ? 1 : 0);

    if (!c.produced)
    {
        EXPECT_EQ(object, nullptr);
    }
    else
    {
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->GetClassID(), c.classID);
        EXPECT_EQ(object->GetMemoryLabel(), kMemBaseObject);
        if (c.instanceID != 0)
            EXPECT_EQ(object->GetInstanceID(), c.instanceID);
        else
            EXPECT_LT(object->GetInstanceID(), 0);
        // The ID is kept in a local because it is looked up once more after the object is
        // destroyed.
        int id = object->GetInstanceID();
        EXPECT_EQ(Object::IDToPointer(id), c.foundBeforeRegister ? object : nullptr);
        // For the modes that map the object at once this is a repeated registration, which must
        // leave the mapping as it is. For the loading-thread case with a given ID it is the step
        // that makes the object findable.
        Object::RegisterInstanceID(object);
        EXPECT_EQ(Object::IDToPointer(id), object);
        DestroySingleObject(object);
        EXPECT_EQ(Object::IDToPointer(id), nullptr);
    }
    DestroySingleObject(before);
    DestroySingleObject(after);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ObjectProduce,
    testing::Values(
        ProduceCase{"UnknownClass", 298, 0, kCreateObjectDefault, false, false, false},
        ProduceCase{"ObjectHasNoFactory", ClassID(Object), 0, kCreateObjectDefault, false, false, false},
        ProduceCase{"AbstractNamedObject", ClassID(NamedObject), 0, kCreateObjectDefault, false, false, false},
        ProduceCase{"AbstractTestClass", kTestAbstractClassID, 0, kCreateObjectDefault, false, false, false},
        ProduceCase{"EmptyMarkerID", kTestConcreteClassID, -1, kCreateObjectDefault, false, false, false},
        ProduceCase{"DeletedMarkerID", kTestConcreteClassID, -2, kCreateObjectDefault, false, false, false},
        ProduceCase{"RunTimeID", kTestConcreteClassID, 0, kCreateObjectDefault, false, true, true},
        ProduceCase{"RunTimeIDNoLock", kTestConcreteClassID, 0, kCreateObjectDefaultNoLock, true, true, true},
        ProduceCase{"RunTimeIDLoadingThread", kTestConcreteClassID, 0, kCreateObjectFromNonMainThread, false,
                    true, true},
        ProduceCase{"GivenIDDefault", ClassID(EditorExtension), 4001, kCreateObjectDefault, false, true, true},
        ProduceCase{"GivenIDNoLock", kTestNamedClassID, 4002, kCreateObjectDefaultNoLock, true, true, true},
        ProduceCase{"GivenIDLoadingThread", kTestConcreteClassID, 4003, kCreateObjectFromNonMainThread, false,
                    true, false}),
    [](const testing::TestParamInfo<ProduceCase>& info) { return std::string(info.param.name); });

// What a callback saw at the moment it ran. The flags are copied because the object can no longer
// be asked once destruction has finished.
struct EventCall
{
    void* userData;
    void* sender;
    int kind;
    bool stillMapped;
    bool persistent;
};
// The callback is a plain function and cannot capture anything, so its results and the ID it looks
// up are kept here. A test clears the list and sets the ID just before it destroys its object.
std::vector<EventCall> gEventCalls;
int gEventObjectID = 0;

// Runs during destruction, while the sender can still be read. It looks the ID up in the map to
// see whether it still leads to the sender.
void RecordEvent(void* userData, void* sender, int kind)
{
    Object* object = static_cast<Object*>(sender);
    gEventCalls.push_back({userData, sender, kind, Object::IDToPointer(gEventObjectID) == object,
                           object->IsPersistent()});
}

TEST_F(ObjectLifetime, DestructionFiresEventsWhileMappedThenUnmapsAndDetachesTheWrapper)
{
    Object* object = Make();
    int id = object->GetInstanceID();
    int first = 1, second = 2;
    object->AddEvent(RecordEvent, &first);
    object->AddEvent(RecordEvent, &second);

    ScriptingObject* wrapper = NewTestWrapper();
    ASSERT_NE(wrapper, nullptr);
    // The link is set up in both directions: the wrapper holds the ID and the pointer, and the
    // object holds a handle to the wrapper. Destruction has to undo both sides.
    Scripting::SetInstanceIDOnScriptingWrapper(wrapper, id);
    Scripting::SetCachedPtrOnScriptingWrapper(wrapper, object);
    object->SetCachedScriptingObject(wrapper);
    // The handle number is saved now, since the object that knows it is gone when the handle is
    // checked at the end.
    int handle = object->GetCachedScriptingObjectGCHandle();
    ASSERT_NE(handle, 0);
    EXPECT_EQ(scripting_gchandle_get_target(handle), wrapper);
    object->SetIsPersistent(true);

    gEventCalls.clear();
    gEventObjectID = id;
    // The counter is static and keeps running across tests, so only its increase is compared.
    int cleanups = TestConcreteObject::s_CleanupCount;
    DestroySingleObject(object);

    ASSERT_EQ(gEventCalls.size(), 2u);
    EXPECT_EQ(gEventCalls[0].userData, &second); // newest first
    EXPECT_EQ(gEventCalls[1].userData, &first);
    for (const EventCall& call : gEventCalls)
    {
        EXPECT_EQ(call.kind, EventManager::kDidDestroyObject);
        EXPECT_EQ(call.sender, object);
        EXPECT_TRUE(call.stillMapped);
        // The persistent manager let go of it before destruction began.
        EXPECT_FALSE(call.persistent);
    }
    EXPECT_EQ(TestConcreteObject::s_CleanupCount, cleanups + 1);
    EXPECT_EQ(Object::IDToPointer(id), nullptr);
    // The test still holds the wrapper, which outlives the object, so it must be left with no ID
    // and no pointer to freed memory.
    EXPECT_EQ(Scripting::GetInstanceIDFromScriptingWrapper(wrapper), 0);
    EXPECT_EQ(Scripting::GetCachedPtrFromScriptingWrapper(wrapper), nullptr);
    EXPECT_EQ(scripting_gchandle_get_target(handle), nullptr);
}

// Unlike DestroySingleObject, UnloadObject does not first make the object unpersistent, so the
// callback still sees the bit set. The ID is unmapped in both cases.
TEST_F(ObjectLifetime, UnloadingLeavesThePersistentBitAlone)
{
    Object* object = Make();
    object->SetIsPersistent(true);
    object->AddEvent(RecordEvent, nullptr);
    gEventCalls.clear();
    gEventObjectID = object->GetInstanceID();
    UnloadObject(object);
    ASSERT_EQ(gEventCalls.size(), 1u);
    EXPECT_TRUE(gEventCalls[0].persistent);
    EXPECT_EQ(Object::IDToPointer(gEventObjectID), nullptr);
}

TEST_F(ObjectLifetime, DestroyByIDWithoutLoading)
{
    Object* object = Make();
    int id = object->GetInstanceID();
    // The live object is found by its ID and destroyed. A second call with the same ID finds
    // nothing and must be harmless.
    DestroyWithoutLoadingButDontDestroyFromFile(id);
    EXPECT_EQ(Object::IDToPointer(id), nullptr);
    // Unknown IDs and null objects change nothing.
    DestroyWithoutLoadingButDontDestroyFromFile(id);
    DestroyWithoutLoadingButDontDestroyFromFile(123456);
    DestroySingleObject(nullptr);
    UnloadObject(nullptr);
    delete_object_internal(nullptr);
}

TEST_F(ObjectLifetime, CachedScriptingObjectReleaseOnlyWhenOneIsCached)
{
    ScriptingObject* unrelated = NewTestWrapper();
    // A handle that has nothing to do with the object. Clearing an object that has no wrapper must
    // not free it, which would show as a changed target.
    int unrelatedHandle = scripting_gchandle_new(unrelated);

    Object* object = Make();
    object->SetCachedScriptingObject(nullptr);
    EXPECT_EQ(object->GetCachedScriptingObject(), nullptr);
    EXPECT_EQ(object->GetCachedScriptingObjectGCHandle(), 0);
    EXPECT_EQ(scripting_gchandle_get_target(unrelatedHandle), unrelated);

    // A second wrapper replaces the first, whose handle is released.
    ScriptingObject* first = NewTestWrapper();
    ScriptingObject* second = NewTestWrapper();
    object->SetCachedScriptingObject(first);
    // The number has to be read before the second wrapper is stored, because that replaces the
    // handle inside the object.
    int firstHandle = object->GetCachedScriptingObjectGCHandle();
    object->SetCachedScriptingObject(second);
    // The first handle was freed (its number may be reused for the second).
    EXPECT_NE(scripting_gchandle_get_target(firstHandle), first);
    EXPECT_EQ(object->GetCachedScriptingObject(), second);
    int secondHandle = object->GetCachedScriptingObjectGCHandle();
    object->SetCachedScriptingObject(nullptr);
    EXPECT_EQ(scripting_gchandle_get_target(secondHandle), nullptr);
    EXPECT_EQ(object->GetCachedScriptingObject(), nullptr);

    DestroySingleObject(object);
    // This handle was made by the test and belongs to no object, so the test frees it.
    scripting_gchandle_free(unrelatedHandle);
}

TEST_F(ObjectLifetime, AClashingInstanceIDStaysWithItsFirstObject)
{
    LogRecorder log;
    Object* first = Object::Produce(kTestConcreteClassID, 4100, kMemBaseObject, kCreateObjectDefault);
    // The second object is still produced and carries the ID 4100, but the map keeps pointing to
    // the first one and an error is logged.
    Object* second = Object::Produce(kTestConcreteClassID, 4100, kMemBaseObject, kCreateObjectDefault);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(log.Contains("Instance ID 4100 is already used by another object", kError));
    EXPECT_EQ(Object::IDToPointer(4100), first);
    // Removing the second object must not drop the map entry of the first merely because the two
    // IDs are equal.
    DestroySingleObject(second);
    EXPECT_EQ(Object::IDToPointer(4100), first);
    DestroySingleObject(first);
    EXPECT_EQ(Object::IDToPointer(4100), nullptr);
}

TEST_F(ObjectLifetime, LookupsFindLiveObjectsAndNothingElse)
{
    Object* object = Make();
    int id = object->GetInstanceID();

    // 0 stands for no object, and -1 is one of the two IDs that Produce refuses, so neither can
    // lead to an object.
    EXPECT_EQ(Object::IDToPointer(0), nullptr);
    EXPECT_EQ(Object::IDToPointer(-1), nullptr);
    EXPECT_EQ(ReadObjectFromPersistentManager(0), nullptr);
    EXPECT_EQ(ReadObjectFromPersistentManager(-12), nullptr);
    // For an object that is already live, these calls return the existing object and load nothing,
    // whatever the flag.
    EXPECT_EQ(PreallocateObjectFromPersistentManager(id, false), object);
    EXPECT_EQ(InstanceIDToObjectPartiallyLoadedThreadSafe(id, false), object);
    EXPECT_EQ(InstanceIDToObjectPartiallyLoadedThreadSafe(id, true), object);
    EXPECT_EQ(InstanceIDToObjectPartiallyLoadedThreadSafe(777777, true), nullptr);
    EXPECT_TRUE(IsObjectAvailable(id));
    EXPECT_FALSE(IsObjectAvailable(777777));

    // CheckInstanceIDsLoaded works in place: IDs of live objects become 0 and the others stay, so
    // {id, 777777, 0} turns into {0, 777777, 0}.
    int ids[] = {id, 777777, 0};
    Object::CheckInstanceIDsLoaded(ids, 3);
    EXPECT_EQ(ids[0], 0);
    EXPECT_EQ(ids[1], 777777);

    EXPECT_STREQ(object->GetClassName(), "TestConcreteObject");
    DestroySingleObject(object);
    EXPECT_FALSE(IsObjectAvailable(id));
}

TEST_F(ObjectLifetime, QueriesOverLiveObjectsFollowTheDerivedTable)
{
    Object* a = Make(kTestConcreteClassID);
    Object* b = Make(kTestBaseClassID);
    Object* c = Make(kTestNamedClassID);
    Object* d = Make(kTestConcreteClassID);

    std::vector<int> ids;
    // a and d are TestConcreteObject, which reaches TestBaseObject through the abstract class, and
    // b is the base itself. c derives from NamedObject and is left out.
    EXPECT_EQ(Object::FindAllDerivedObjects(kTestBaseClassID, &ids, true), 3);
    // Later objects have lower run-time IDs, so the ascending order d, b, a is also newest first.
    EXPECT_EQ(ids, (std::vector<int>{d->GetInstanceID(), b->GetInstanceID(), a->GetInstanceID()}));
    // Without a list the call only counts.
    EXPECT_EQ(Object::FindAllDerivedObjects(kTestConcreteClassID, nullptr, false), 2);

    std::vector<Object*> objects;
    EXPECT_EQ(Object::FindObjectsOfType(ClassID(NamedObject), &objects, true), 1);
    EXPECT_EQ(objects, (std::vector<Object*>{c}));

    dynamic_array<Object*> array(kMemTempAlloc);
    EXPECT_EQ(Object::FindObjectsOfType(kTestBaseClassID, &array, true), 3);
    ASSERT_EQ(array.size(), 3u);
    EXPECT_EQ(array[0], d);
    EXPECT_EQ(array[2], a);
    // The cast picks the dynamic_array overload, since a bare nullptr would fit the vector version
    // as well.
    EXPECT_EQ(Object::FindObjectsOfType(kTestBaseClassID, (dynamic_array<Object*>*)nullptr, false), 3);

    for (Object* o : {a, b, c, d})
        DestroySingleObject(o);
    // The counts in this test are exact, so they hold only if no earlier test has left objects of
    // these classes alive.
    EXPECT_EQ(Object::FindAllDerivedObjects(kTestBaseClassID, nullptr, false), 0);
}

TEST_F(ObjectLifetime, ReferencesResolveToLiveObjectsOfTheirClass)
{
    TestConcreteObject* object = static_cast<TestConcreteObject*>(Make());
    PPtr<TestBaseObject> base(object);
    PPtr<TestNamedAsset> wrongClass;
    // The ID is valid but belongs to a TestConcreteObject. Resolving checks the class, so this
    // reference yields null instead of a wrongly typed pointer.
    wrongClass.SetInstanceID(object->GetInstanceID());
    PPtr<Object> any;
    any.SetInstanceID(object->GetInstanceID());
    ImmediatePtr<TestBaseObject> immediate;
    immediate.SetInstanceID(object->GetInstanceID());

    EXPECT_EQ((TestBaseObject*)base, object);
    EXPECT_EQ(base->GetInstanceID(), object->GetInstanceID());
    EXPECT_EQ((TestNamedAsset*)wrongClass, nullptr);
    EXPECT_EQ((Object*)any, object);
    EXPECT_EQ((TestBaseObject*)immediate, object);
    EXPECT_EQ(immediate.GetInstanceID(), object->GetInstanceID());
    EXPECT_EQ((TestBaseObject*)PPtr<TestBaseObject>(), nullptr);

    DestroySingleObject(object);
    // A PPtr keeps the ID and looks it up on use, so it yields null after destruction and does not
    // dangle.
    EXPECT_EQ((TestBaseObject*)base, nullptr);
    EXPECT_EQ((Object*)any, nullptr);
}

// Holds one reference of either kind. Writing and reading share this one Transfer method, so the
// field order is the same on both sides.
struct References
{
    PPtr<TestBaseObject> pptr;
    ImmediatePtr<TestBaseObject> immediate;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(pptr, "pptr");
        transfer.Transfer(immediate, "immediate");
    }
};

// Memory streams hold (instance ID, 0); file streams go through the persistent manager's identifiers.
TEST_F(ObjectLifetime, ReferencesStreamAndResolveOnRead)
{
    Object* object = Make();
    int id = object->GetInstanceID();
    // In file streams the object is local ID 1 of the file being written and read.
    PersistentManager& persistent = GetPersistentManager();
    // The object needs a place in a file before the file pass below, because its stored form is a
    // file and a local ID instead of the instance ID.
    persistent.MakeObjectPersistent(id, "lifetime tests/file.assets", 1);
    const int pathID = persistent.InsertPathName("lifetime tests/file.assets");
    // File references are resolved relative to the active file, one setting for reading and one
    // for writing, so both must name the same path.
    persistent.SetActiveNameSpace(pathID);
    persistent.SetActiveNameSpaceForWriting(pathID);
    for (TransferInstructionFlags flags : {kNoTransferInstructionFlags, kReadWriteFromSerializedFile})
    {
        SCOPED_TRACE(flags);
        References written;
        written.pptr.SetInstanceID(id);
        written.immediate = static_cast<TestBaseObject*>(object);
        const std::vector<uint8_t> bytes =
            WriteStreamed([&](StreamedBinaryWrite<false>& writer) { written.Transfer(writer); }, flags);
        // Two references of 12 bytes: a 4-byte ID followed by an 8-byte one, in both passes.
        ASSERT_EQ(bytes.size(), 24u);
        if (flags == 0)
        {
            int32_t storedID;
            // This 64-bit value is the second half of the stored reference and hides the outer
            // pathID within this block.
            int64_t pathID;
            std::memcpy(&storedID, bytes.data(), 4);
            std::memcpy(&pathID, bytes.data() + 4, 8);
            EXPECT_EQ(storedID, id);
            EXPECT_EQ(pathID, 0);
        }

        References read;
        ReadResult result = ReadStreamed<false>(
            bytes, [&](StreamedBinaryRead<false>& reader) { read.Transfer(reader); }, flags, kMemBaseObject);
        EXPECT_EQ(result.end, bytes.size());
        EXPECT_EQ(read.pptr.GetInstanceID(), id);
        // Converting the immediate reference must give back the very same live object, not another
        // one with equal content.
        EXPECT_EQ((TestBaseObject*)read.immediate, object);
    }
    // The persistent manager is shared with other tests, so the active file and the object's entry
    // are taken back before the object is destroyed.
    persistent.ClearActiveNameSpace();
    persistent.ClearActiveNameSpaceForWriting();
    persistent.MakeObjectUnpersistent(id, kDontDestroyFromFile);
    DestroySingleObject(object);
}
}

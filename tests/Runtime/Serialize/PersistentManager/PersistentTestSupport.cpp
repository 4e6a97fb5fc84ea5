/*
 * Starts the runtime for the persistent manager tests and supplies their classes, event list and
 * fixture files. A global test environment brings the runtime up before the first test;
 * InitializePersistentTestClasses must then register the classes before a test creates objects of
 * them. LoadedThing adds its awake events, from whichever thread it is on, to one locked list that
 * a test takes as a whole. FixtureFolder writes objects into files and destroys them, and
 * LoadFileOnThread reads such a file back on a thread of its own.
 */
#include "PersistentTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/File/AsyncReadManager.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace
{
// The process starts and ends the way the player does; the persistent manager goes before the runtime.
class RuntimeEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        // The check keeps an already active memory manager from being started a second time.
        if (!GetMemoryManager().IsActive())
            MemoryManager::StaticInitialize();
        RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
    }
    void TearDown() override
    {
        CleanupPersistentManager();
        RegisterRuntimeInitializeAndCleanup::ExecuteCleanup();
    }
};

// The variable exists for its initializer, which registers the environment before main runs the
// tests. Google Test takes ownership of the object and deletes it.
testing::Environment* const gRuntimeEnvironment = testing::AddGlobalTestEnvironment(new RuntimeEnvironment);

// Needed because awake steps can run on a loader thread as well as on the test's thread.
std::mutex gEventsMutex;
std::vector<AwakeEvent> gEvents;
}

std::vector<AwakeEvent> TakeAwakeEvents()
{
    std::lock_guard<std::mutex> lock(gEventsMutex);
    std::vector<AwakeEvent> events;
    // Returns and empties the list in one locked step, so an event recorded at the same time lands
    // in this result or in the next one and is not lost.
    events.swap(gEvents);
    return events;
}

void RecordAwakeEvent(const char* what, const Object& object, int mode)
{
    std::lock_guard<std::mutex> lock(gEventsMutex);
    // Copies the IDs instead of keeping the object, so an event can still be read after its object
    // is destroyed. The thread ID tells where the step ran.
    gEvents.push_back({what, object.GetClassID(), object.GetInstanceID(), mode, std::this_thread::get_id()});
}

// Static state that outlasts a test: who sets a switch or an observer must reset it. A null
// observer is not called.
bool LoadedThing::s_DereferenceWhileReading = false;
void (*LoadedThing::s_ReadObserver)(LoadedThing& thing) = nullptr;
void (*LoadedThing::s_AwakeObserver)(LoadedThing& thing) = nullptr;

template<class TransferFunction>
void LoadedThing::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Value, "m_Value");
    transfer.Transfer(m_Ref, "m_Ref");
    transfer.Transfer(m_Immediate, "m_Immediate");
    // Both hooks come after the fields, so they see the values just read, while the manager is
    // still in the middle of reading. Neither runs when writing.
    if (transfer.IsReading() && s_DereferenceWhileReading)
        m_DereferencedWhileReading = m_Ref;
    if (transfer.IsReading() && s_ReadObserver != nullptr)
        s_ReadObserver(*this);
}

void LoadedThing::AwakeFromLoad(AwakeFromLoadMode mode)
{
    // Recorded before the observer is called, so events of objects the observer loads come after
    // this one.
    RecordAwakeEvent("awake", *this, (int)mode);
    if (s_AwakeObserver != nullptr)
        s_AwakeObserver(*this);
    Super::AwakeFromLoad(mode);
}

void LoadedThing::AwakeFromLoadThreaded()
{
    // This step is given no mode, so its event carries 0.
    RecordAwakeEvent("threaded", *this, 0);
}

IMPLEMENT_CLASS_FULL(LoadedThing, LoadedThing, false, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(LoadedThing)

bool FlakyAsset::s_FailToProduce = false;

namespace
{
// A factory of its own lets the class be registered and written as usual, yet yield null on
// demand. The switch is read at every call, so a test can turn it on between writing and loading.
Object* ProduceFlakyAsset(MemLabelId label, ObjectCreationMode mode)
{
    return FlakyAsset::s_FailToProduce ? nullptr : ProduceObject<FlakyAsset>(label, mode);
}
}

void FlakyAsset::RegisterClass()
{
    Object::RegisterClass(kFlakyAssetClassID, ClassID(NamedObject), "FlakyAsset", (int)sizeof(FlakyAsset),
                          &ProduceFlakyAsset, false);
}

// The fixtures take engine class IDs: registration functions of their own, parents by ID.
#define IMPLEMENT_AWAKE_RECORDER(NAME, PARENT_ID)                                                             \
    void persistenttest::NAME::RegisterClass()                                                                \
    {                                                                                                         \
        Object::RegisterClass(GetClassIDStatic(), PARENT_ID, #NAME, (int)sizeof(persistenttest::NAME),        \
                              ObjectFactoryFor<persistenttest::NAME, false>(), false);                       \
    }                                                                                                         \
    static void RegisterRecorder_##NAME()                                                                     \
    {                                                                                                         \
        RegisterInitializeClassCallback(persistenttest::NAME::GetClassIDStatic(),                            \
                                        &persistenttest::NAME::RegisterClass, nullptr, nullptr, nullptr);    \
    }

// Every line defines the class's RegisterClass and a RegisterRecorder_ function that queues it. A
// new recorder needs a line here and a call in InitializePersistentTestClasses.
IMPLEMENT_AWAKE_RECORDER(OrderManager, ClassID(GlobalGameManager))
IMPLEMENT_AWAKE_RECORDER(OrderComponent, ClassID(Component))
IMPLEMENT_AWAKE_RECORDER(Rigidbody, ClassID(Component))
IMPLEMENT_AWAKE_RECORDER(BoxCollider2D, ClassID(Collider2D))
IMPLEMENT_AWAKE_RECORDER(Canvas, ClassID(Behaviour))
IMPLEMENT_AWAKE_RECORDER(Animator, ClassID(Behaviour))
IMPLEMENT_AWAKE_RECORDER(TerrainData, ClassID(NamedObject))
IMPLEMENT_AWAKE_RECORDER(ScriptBehaviour, ClassID(Behaviour))

void InitializePersistentTestClasses()
{
    // Each suite calls this, but classes are registered for the whole process, so only the first
    // call does the work.
    static bool initialized = false;
    if (initialized)
        return;
    initialized = true;
    RegisterAllClasses();
    RegisterClass_LoadedThing();
    RegisterInitializeClassCallback(kFlakyAssetClassID, &FlakyAsset::RegisterClass, nullptr, nullptr, nullptr);
    RegisterRecorder_OrderManager();
    RegisterRecorder_OrderComponent();
    RegisterRecorder_Rigidbody();
    RegisterRecorder_BoxCollider2D();
    RegisterRecorder_Canvas();
    RegisterRecorder_Animator();
    RegisterRecorder_TerrainData();
    RegisterRecorder_ScriptBehaviour();
    // The registrations above must be complete by here, as the classes are set up from them.
    Object::InitializeAllClasses();
    Korva::GameObject::InitializeMessageIdentifiers();
    Object::CallInitializeClass();
    Object::CallPostInitializeClass();
    Korva::GameObject::InitializeMessageHandlers();
    InitializeAsyncReadManager();
}

FixtureFolder::FixtureFolder()
{
    // mkdtemp writes the unique name over the six X characters, so it needs a writable array and
    // not a literal.
    char name[] = "/tmp/korva_persistent_XXXXXX";
    m_Folder = mkdtemp(name);
}

FixtureFolder::~FixtureFolder()
{
    // Streams are unloaded before their files go, so the manager keeps nothing for a path that no
    // longer exists. Entries go in list order: a subfolder must come after the files in it.
    for (const std::string& file : m_Files)
    {
        GetPersistentManager().UnloadStream(file.c_str(), true);
        std::remove(file.c_str());
    }
    // Removes only an empty folder, so whatever was created in it must be in m_Files.
    rmdir(m_Folder.c_str());
}

void FixtureFolder::Write(const std::string& path, const std::vector<std::pair<int64_t, Object*> >& objects,
                          const std::vector<std::string>& externals,
                          const std::vector<LocalSerializedObjectIdentifier>& scriptTypes,
                          const std::vector<int16_t>& scriptTypeIndices)
{
    // The objects belong to this call: they are bound to the path, written, unbound and destroyed,
    // so the caller's pointers are dead afterwards.
    PersistentManager& manager = GetPersistentManager();
    SerializedFileContents contents;
    for (size_t i = 0; i < objects.size(); ++i)
    {
        WrittenObject written;
        written.localID = objects[i].first;
        written.object = objects[i].second;
        // The list may be shorter than the objects; the others keep the default index.
        if (i < scriptTypeIndices.size())
            written.scriptTypeIndex = scriptTypeIndices[i];
        contents.objects.push_back(written);
        // All objects are bound before the writing starts, so they can refer to each other in
        // either direction by local ID.
        manager.MakeObjectPersistent(objects[i].second->GetInstanceID(), path.c_str(), objects[i].first);
    }
    for (const std::string& external : externals)
    {
        FileIdentifier file;
        file.pathName = external.c_str();
        contents.externals.push_back(file);
    }
    contents.scriptTypes = scriptTypes;
    // References are stored relative to the file being written, so it has to be the active one for
    // the length of the write.
    manager.SetActiveNameSpaceForWriting(manager.InsertPathName(path.c_str()));
    WriteSerializedFileToPath(contents, SerializedFileWriteOptions(), path);
    manager.ClearActiveNameSpaceForWriting();
    for (const std::pair<int64_t, Object*>& object : objects)
    {
        // Unbound first, so that the destruction does not mark the object as gone from the file
        // just written.
        manager.MakeObjectUnpersistent(object.second->GetInstanceID(), kDontDestroyFromFile);
        DestroySingleObject(object.second);
    }
    // Drops a stream still open for the path along with its destroyed list, so the next access
    // reads the new file.
    manager.UnloadStream(path.c_str(), true);
    m_Files.push_back(path);
}

int LoadFileOnThread(const std::string& path, std::vector<int64_t>& fileIDs, std::vector<int>& instanceIDs,
                     bool loadingManagers, std::thread::id* loaderThread)
{
    // Written by the loader thread and read only after join, so neither it nor the output vectors
    // need a lock. On return the objects still wait for the caller to run
    // IntegrateAllThreadedObjects.
    int result = -1;
    std::thread loader([&]() {
        if (loaderThread != nullptr)
            *loaderThread = std::this_thread::get_id();
        dynamic_array<int64_t> ids(kMemTempAlloc);
        GetPersistentManager().GetAllFileIDs(path.c_str(), ids);
        fileIDs.assign(ids.begin(), ids.end());
        // Sized before the load, which fills one ID for each file ID through the raw pointer.
        instanceIDs.assign(fileIDs.size(), 0);
        LoadProgress progress;
        progress.totalItems = (float)fileIDs.size();
        result = GetPersistentManager().LoadFileCompletelyThreaded(path.c_str(), fileIDs.data(), instanceIDs.data(),
                                                                   (int)fileIDs.size(), loadingManagers, progress);
    });
    loader.join();
    return result;
}

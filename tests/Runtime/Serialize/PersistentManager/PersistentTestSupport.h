#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Tools/DataWriter/SerializedFileWriter.h"

enum
{
    kLoadedThingClassID = 280, // NamedObject -> LoadedThing
    kOrderManagerClassID = 281, // GlobalGameManager -> OrderManager
    kOrderComponentClassID = 282, // Component -> OrderComponent
    kFlakyAssetClassID = 283 // NamedObject -> FlakyAsset, whose factory fails on request
};

// What the fixtures were told, in order, from any thread.
struct AwakeEvent
{
    std::string what; // "awake" or "threaded"
    int classID;
    int instanceID;
    int mode;
    std::thread::id thread;
};
std::vector<AwakeEvent> TakeAwakeEvents();
void RecordAwakeEvent(const char* what, const Object& object, int mode);

// A stored asset with a reference of each kind.
class LoadedThing : public NamedObject
{
    REGISTER_DERIVED_CLASS_WITH_ID(LoadedThing, NamedObject, kLoadedThingClassID)
    DECLARE_OBJECT_SERIALIZE()
public:
    LoadedThing(MemLabelId label, ObjectCreationMode mode) : NamedObject(label, mode) {}
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void AwakeFromLoadThreaded() override;

    int m_Value = 0;
    PPtr<Object> m_Ref;
    ImmediatePtr<Object> m_Immediate;
    Object* m_DereferencedWhileReading = nullptr;

    // Reading dereferences m_Ref (which a loader must refuse).
    static bool s_DereferenceWhileReading;
    // Called, when set, as a thing is read and as it is awakened.
    static void (*s_ReadObserver)(LoadedThing& thing);
    static void (*s_AwakeObserver)(LoadedThing& thing);
};

class FlakyAsset : public NamedObject
{
    REGISTER_DERIVED_CLASS_WITH_ID(FlakyAsset, NamedObject, kFlakyAssetClassID)
public:
    FlakyAsset(MemLabelId label, ObjectCreationMode mode) : NamedObject(label, mode) {}
    static bool s_FailToProduce;
};

// Fixtures under the IDs of engine classes this program has no code for, each recording its awakening.
#define DECLARE_AWAKE_RECORDER(NAME, BASE, CLASS_ID)                                                          \
    class NAME : public BASE                                                                                  \
    {                                                                                                         \
        REGISTER_DERIVED_CLASS_WITH_ID(NAME, BASE, CLASS_ID)                                                  \
    public:                                                                                                   \
        NAME(MemLabelId label, ObjectCreationMode mode) : BASE(label, mode) {}                                \
        void AwakeFromLoad(AwakeFromLoadMode mode) override                                                   \
        {                                                                                                     \
            RecordAwakeEvent("awake", *this, (int)mode);                                                      \
        }                                                                                                     \
    };

// Behaviours that join no manager.
#define DECLARE_BEHAVIOUR_RECORDER(NAME, CLASS_ID)                                                            \
    class NAME : public ::Behaviour                                                                           \
    {                                                                                                         \
        REGISTER_DERIVED_CLASS_WITH_ID(NAME, ::Behaviour, CLASS_ID)                                           \
    public:                                                                                                   \
        NAME(MemLabelId label, ObjectCreationMode mode) : ::Behaviour(label, mode) {}                         \
        void AwakeFromLoad(AwakeFromLoadMode mode) override { RecordAwakeEvent("awake", *this, (int)mode); } \
        void AddToManager() override {}                                                                       \
        void RemoveFromManager() override {}                                                                  \
        void Update() override {}                                                                             \
    };

namespace persistenttest
{
DECLARE_AWAKE_RECORDER(OrderManager, GlobalGameManager, kOrderManagerClassID)
DECLARE_AWAKE_RECORDER(OrderComponent, Korva::Component, kOrderComponentClassID)
DECLARE_AWAKE_RECORDER(Rigidbody, Korva::Component, ClassID(Rigidbody))
DECLARE_BEHAVIOUR_RECORDER(BoxCollider2D, ClassID(BoxCollider2D))
DECLARE_BEHAVIOUR_RECORDER(Canvas, ClassID(Canvas))
DECLARE_BEHAVIOUR_RECORDER(Animator, ClassID(Animator))
DECLARE_AWAKE_RECORDER(TerrainData, NamedObject, ClassID(TerrainData))
DECLARE_AWAKE_RECORDER(ScriptBehaviour, DizeVevozidez, ClassID(DizeVevozidez))
}

// Registers the engine's and the fixture classes once per process and starts the asynchronous reader.
void InitializePersistentTestClasses();

template<class T>
T* MakeObject()
{
    return static_cast<T*>(Object::Produce(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
}

// A folder of fixture files, removed with its files at the end.
class FixtureFolder
{
public:
    FixtureFolder();
    ~FixtureFolder();
    std::string Path(const char* name) const { return m_Folder + "/" + name; }

    // Writes the objects under their local IDs into the file at `path`, with the externals (in the order their
    // first reference is written), then destroys them; the file is closed in the persistent manager.
    void Write(const std::string& path, const std::vector<std::pair<int64_t, Object*> >& objects,
               const std::vector<std::string>& externals = std::vector<std::string>(),
               const std::vector<LocalSerializedObjectIdentifier>& scriptTypes =
                   std::vector<LocalSerializedObjectIdentifier>(),
               const std::vector<int16_t>& scriptTypeIndices = std::vector<int16_t>());

    // A file written by the test itself, removed with the others.
    void Adopt(const std::string& path) { m_Files.push_back(path); }

private:
    std::string m_Folder;
    std::vector<std::string> m_Files;
};

// Loads a file on its own thread, the way the loading thread does; returns the load's result.
int LoadFileOnThread(const std::string& path, std::vector<int64_t>& fileIDs, std::vector<int>& instanceIDs,
                     bool loadingManagers, std::thread::id* loaderThread = nullptr);

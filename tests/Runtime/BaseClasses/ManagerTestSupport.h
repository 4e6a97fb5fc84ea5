#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ObjectTestSupport.h"
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/TagManager.h"
#include "Runtime/Utilities/LogAssert.h"

// What the fixture managers saw, in order: "awake" (value: mode) or "reset".
struct ManagerEvent
{
    std::string what;
    int classID;
    int instanceID;
    int value;
};
std::vector<ManagerEvent>& ManagerEvents();

enum
{
    kTestDerivedTagManagerClassID = 286   // TagManager -> DerivedTagManager
};

// Fixture managers under the names and IDs of the slots' classes.
#define DECLARE_FIXTURE_MANAGER(NAME, BASE, CLASS_ID)                                                    \
    class NAME : public BASE                                                                             \
    {                                                                                                    \
        REGISTER_DERIVED_CLASS_WITH_ID(NAME, BASE, CLASS_ID)                                             \
    public:                                                                                              \
        NAME(MemLabelId label, ObjectCreationMode mode) : BASE(label, mode) {}                           \
        void AwakeFromLoad(AwakeFromLoadMode mode) override                                              \
        {                                                                                                \
            ManagerEvents().push_back({"awake", GetClassID(), GetInstanceID(), (int)mode});              \
            BASE::AwakeFromLoad(mode);                                                                   \
        }                                                                                                \
        void Reset() override                                                                            \
        {                                                                                                \
            ManagerEvents().push_back({"reset", GetClassID(), GetInstanceID(), 0});                      \
            BASE::Reset();                                                                               \
        }                                                                                                \
    };

namespace managertest
{
DECLARE_FIXTURE_MANAGER(PlayerSettings, GlobalGameManager, ClassID(PlayerSettings))
DECLARE_FIXTURE_MANAGER(InputManager, GlobalGameManager, ClassID(InputManager))
DECLARE_FIXTURE_MANAGER(GraphicsSettings, GlobalGameManager, ClassID(GraphicsSettings))
DECLARE_FIXTURE_MANAGER(BuildSettings, GlobalGameManager, ClassID(BuildSettings))
DECLARE_FIXTURE_MANAGER(QualitySettings, GlobalGameManager, ClassID(QualitySettings))
DECLARE_FIXTURE_MANAGER(RuntimeInitializeOnLoadManager, GlobalGameManager, ClassID(RuntimeInitializeOnLoadManager))
DECLARE_FIXTURE_MANAGER(DerivedTagManager, TagManager, kTestDerivedTagManagerClassID)
DECLARE_FIXTURE_MANAGER(RenderSettings, LevelGameManager, ClassID(RenderSettings))

// A level manager that is left out of builds.
class HaloManager : public LevelGameManager
{
    REGISTER_DERIVED_CLASS_WITH_ID(HaloManager, LevelGameManager, ClassID(HaloManager))
public:
    HaloManager(MemLabelId label, ObjectCreationMode mode) : LevelGameManager(label, mode) {}
    bool ShouldWriteForBuild() const override { return false; }
};
}

// The global classes these tests use: those they register, in slot order, then the engine's time and delayed-call
// managers.
extern const int kFixtureGlobalClassIDs[9];

// Registers the engine's and the fixture classes, initialises them and the manager context, once per process.
void InitializeManagerTestClasses();

// Destroys every live manager (which empties their slots) and removes the files written by WriteManagerFile.
void DestroyAllManagers();

// Writes a serialized file of new managers of the classes under the local identifiers and makes `path` name it
// in the persistent manager; the managers written are destroyed again.
void WriteManagerFile(const char* path, const std::vector<std::pair<int64_t, int> >& localIDsAndClassIDs);

Object* ProduceManager(int classID);

// Records console lines while it lives; logged messages go to the LogRecorder it carries.
class ConsoleRecorder
{
public:
    ConsoleRecorder();
    ~ConsoleRecorder();
    const std::vector<std::string>& Lines() const;
    LogRecorder log;
};

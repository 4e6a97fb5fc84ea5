#include "ManagerTestSupport.h"

#include <cstdarg>
#include <cstdio>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Utilities/LogAssert.h"

IMPLEMENT_CLASS_FULL(PlayerSettings, managertest::PlayerSettings, false, nullptr, nullptr, nullptr)
IMPLEMENT_CLASS_FULL(InputManager, managertest::InputManager, false, nullptr, nullptr, nullptr)
IMPLEMENT_CLASS_FULL(GraphicsSettings, managertest::GraphicsSettings, false, nullptr, nullptr, nullptr)
IMPLEMENT_CLASS_FULL(BuildSettings, managertest::BuildSettings, false, nullptr, nullptr, nullptr)
IMPLEMENT_CLASS_FULL(QualitySettings, managertest::QualitySettings, false, nullptr, nullptr, nullptr)
IMPLEMENT_CLASS_FULL(RuntimeInitializeOnLoadManager, managertest::RuntimeInitializeOnLoadManager, false, nullptr,
                     nullptr, nullptr)
IMPLEMENT_CLASS_FULL(DerivedTagManager, managertest::DerivedTagManager, false, nullptr, nullptr, nullptr)
IMPLEMENT_CLASS_FULL(RenderSettings, managertest::RenderSettings, false, nullptr, nullptr, nullptr)
IMPLEMENT_CLASS_FULL(HaloManager, managertest::HaloManager, false, nullptr, nullptr, nullptr)

const int kFixtureGlobalClassIDs[9] = {ClassID(PlayerSettings),   ClassID(InputManager),
                                       ClassID(TagManager),       ClassID(GraphicsSettings),
                                       ClassID(BuildSettings),    ClassID(QualitySettings),
                                       ClassID(RuntimeInitializeOnLoadManager),
                                       ClassID(TimeManager),      ClassID(DelayedCallManager)};

std::vector<ManagerEvent>& ManagerEvents()
{
    static std::vector<ManagerEvent> events;
    return events;
}

void InitializeManagerTestClasses()
{
    static bool initialized = false;
    if (initialized)
        return;
    initialized = true;
    RegisterAllClasses();
    RegisterClass_PlayerSettings();
    RegisterClass_InputManager();
    RegisterClass_GraphicsSettings();
    RegisterClass_BuildSettings();
    RegisterClass_QualitySettings();
    RegisterClass_RuntimeInitializeOnLoadManager();
    RegisterClass_DerivedTagManager();
    RegisterClass_RenderSettings();
    RegisterClass_HaloManager();
    Object::InitializeAllClasses();
    ManagerContextInitializeClasses();
}

void DestroyAllManagers()
{
    std::vector<Object*> managers;
    Object::FindObjectsOfType(ClassID(GameManager), &managers, false);
    for (Object* manager : managers)
        DestroySingleObject(manager);
    GetPersistentManager().ClearFileTables();
    ManagerEvents().clear();
}

Object* ProduceManager(int classID)
{
    return Object::Produce(classID, 0, kMemBaseObject, kCreateObjectDefault);
}

namespace
{
std::vector<std::string> gConsoleLines;

bool RecordConsole(LogType, const char* format, va_list args)
{
    char line[1024];
    std::vsnprintf(line, sizeof(line), format, args);
    gConsoleLines.push_back(line);
    return false;
}
}

ConsoleRecorder::ConsoleRecorder()
{
    gConsoleLines.clear();
    SetLogEntryHandler(RecordConsole);
}

ConsoleRecorder::~ConsoleRecorder()
{
    SetLogEntryHandler(nullptr);
}

const std::vector<std::string>& ConsoleRecorder::Lines() const
{
    return gConsoleLines;
}

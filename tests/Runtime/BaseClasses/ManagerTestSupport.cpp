/*
 * Sets up and tears down the surroundings in which manager classes are tested. A macro gives every
 * fixture class its registration code, and InitializeManagerTestClasses hands these registrations
 * over before the classes are initialised. WriteManagerFile produces managers, serializes them to
 * a temporary file and remaps a path to it, noting the pair in a shared list that
 * DestroyAllManagers later walks to undo it. Events from fixture managers and lines from the
 * console collect in process-wide lists, so a test has to clear them or start from a helper that
 * does.
 */
#include "ManagerTestSupport.h"

#include <cstdarg>
#include <cstdio>
#include <unistd.h>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/File/AsyncReadManager.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Tools/DataWriter/SerializedFileWriter.h"
#include "Runtime/Utilities/LogAssert.h"

// The fixtures take the names and IDs of engine classes, so their registration functions get names of their own
// (the engine's RegisterClass_... functions are linked in through the class list).
#define IMPLEMENT_FIXTURE_MANAGER(TYPE)                                                                        \
    void managertest::TYPE::RegisterClass()                                                                    \
    {                                                                                                          \
        if (Object::ClassIDToRTTI(Super::GetClassIDStatic()) == nullptr)                                       \
            Super::RegisterClass();                                                                            \
        Object::RegisterClass(GetClassIDStatic(), Super::GetClassIDStatic(), #TYPE,                            \
                              (int)sizeof(managertest::TYPE), ObjectFactoryFor<managertest::TYPE, false>(),    \
                              false);                                                                          \
    }                                                                                                          \
    static void RegisterFixture_##TYPE()                                                                       \
    {                                                                                                          \
        RegisterInitializeClassCallback(managertest::TYPE::GetClassIDStatic(), &managertest::TYPE::RegisterClass, \
                                        nullptr, nullptr, nullptr);                                            \
    }

// Each use expands to two functions. RegisterClass first registers the base if it has no RTTI yet,
// so DerivedTagManager can count on TagManager being known. RegisterFixture_ followed by the name
// only hands that function over as a callback.
IMPLEMENT_FIXTURE_MANAGER(PlayerSettings)
IMPLEMENT_FIXTURE_MANAGER(InputManager)
IMPLEMENT_FIXTURE_MANAGER(GraphicsSettings)
IMPLEMENT_FIXTURE_MANAGER(BuildSettings)
IMPLEMENT_FIXTURE_MANAGER(QualitySettings)
IMPLEMENT_FIXTURE_MANAGER(RuntimeInitializeOnLoadManager)
IMPLEMENT_FIXTURE_MANAGER(DerivedTagManager)
IMPLEMENT_FIXTURE_MANAGER(RenderSettings)
IMPLEMENT_FIXTURE_MANAGER(HaloManager)

const int kFixtureGlobalClassIDs[9] = {ClassID(PlayerSettings),   ClassID(InputManager),
                                       ClassID(TagManager),       ClassID(GraphicsSettings),
                                       ClassID(BuildSettings),    ClassID(QualitySettings),
                                       ClassID(RuntimeInitializeOnLoadManager),
                                       ClassID(TimeManager),      ClassID(DelayedCallManager)};

// Returns a reference to the one list, so callers can append to it as well as clear it.
std::vector<ManagerEvent>& ManagerEvents()
{
    // A function-local static is built on first use, so the list is ready whichever source file
    // asks for it first.
    static std::vector<ManagerEvent> events;
    return events;
}

void InitializeManagerTestClasses()
{
    // Registration changes process-wide tables, so later calls have to return before touching
    // them.
    static bool initialized = false;
    if (initialized)
        return;
    initialized = true;
    RegisterAllClasses();
    // The fixture callbacks go in after the engine's classes and before
    // Object::InitializeAllClasses; a new fixture needs its line in this block.
    RegisterFixture_PlayerSettings();
    RegisterFixture_InputManager();
    RegisterFixture_GraphicsSettings();
    RegisterFixture_BuildSettings();
    RegisterFixture_QualitySettings();
    RegisterFixture_RuntimeInitializeOnLoadManager();
    RegisterFixture_DerivedTagManager();
    RegisterFixture_RenderSettings();
    RegisterFixture_HaloManager();
    Object::InitializeAllClasses();
    ManagerContextInitializeClasses();
    InitializeAsyncReadManager();
}

namespace
{
// (path as named, file written) of every WriteManagerFile.
std::vector<std::pair<std::string, std::string> >& WrittenFiles()
{
    static std::vector<std::pair<std::string, std::string> > files;
    return files;
}
}

void DestroyAllManagers()
{
    // The managers are collected into a vector first, so destroying them does not disturb the
    // search that finds them.
    std::vector<Object*> managers;
    Object::FindObjectsOfType(ClassID(GameManager), &managers, false);
    for (Object* manager : managers)
        DestroySingleObject(manager);
    // A path written twice is listed twice: its remap is then cleared twice, which changes nothing
    // more, while each entry still removes its own temporary file.
    for (const std::pair<std::string, std::string>& file : WrittenFiles())
    {
        GetPersistentManager().UnloadStream(file.first.c_str(), true);
        GetPersistentManager().SetPathRemap(file.first.c_str(), "");
        std::remove(file.second.c_str());
    }
    WrittenFiles().clear();
    ManagerEvents().clear();
}

void WriteManagerFile(const char* path, const std::vector<std::pair<int64_t, int> >& localIDsAndClassIDs)
{
    // mkstemp replaces the six X characters in place, so this has to be a writable array;
    // afterwards it holds the real file name.
    char name[] = "/tmp/korva_managers_XXXXXX";
    const int fd = mkstemp(name);
    // Only the name is needed from here on, since the writer is given a path and not the
    // descriptor.
    close(fd);
    SerializedFileContents contents;
    // Each pair is a local identifier and a class ID. The contents hold plain pointers, so the
    // managers must live until the file is written.
    for (const std::pair<int64_t, int>& entry : localIDsAndClassIDs)
        contents.objects.push_back(WrittenObject{entry.first, ProduceManager(entry.second)});
    WriteSerializedFileToPath(contents, SerializedFileWriteOptions(), name);
    for (const WrittenObject& written : contents.objects)
        DestroySingleObject(written.object);
    // The stream for the path is unloaded before the remap changes, so a second call with the same
    // path does not go on with the earlier file.
    GetPersistentManager().UnloadStream(path, true);
    GetPersistentManager().SetPathRemap(path, "");
    GetPersistentManager().SetPathRemap(path, name);
    WrittenFiles().push_back(std::make_pair(std::string(path), std::string(name)));
    // Drops whatever producing and destroying the managers above recorded, so a test sees only the
    // events that follow.
    ManagerEvents().clear();
}

Object* ProduceManager(int classID)
{
    // No Reset or AwakeFromLoad is called here; a test that needs them makes those calls itself.
    return Object::Produce(classID, 0, kMemBaseObject, kCreateObjectDefault);
}

namespace
{
// The log handler is a plain function without an object, so its lines go to this shared list.
// Recorders therefore must not overlap: a second one would clear the lines of the first.
std::vector<std::string> gConsoleLines;

bool RecordConsole(LogType, const char* format, va_list args)
{
    // Longer messages are cut to 1023 characters and the terminator, so compare long texts with
    // that in mind.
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
    // Only the handler is removed; the lines stay until the next recorder is constructed.
    SetLogEntryHandler(nullptr);
}

const std::vector<std::string>& ConsoleRecorder::Lines() const
{
    // This is the live list, which grows as messages arrive; copy it to keep a snapshot.
    return gConsoleLines;
}

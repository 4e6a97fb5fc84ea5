/*
 * Supplies what the object tests share: the test classes, their one-time registration, a recorder
 * for log messages and the start and stop of the runtime around the whole run. The test
 * environment brings up the memory manager and the registered initializers before tests run, and
 * InitializeTestClasses then builds on that. The recorder's hooks are plain functions that write
 * to a list shared by the whole process.
 */
#include "ObjectTestSupport.h"
#include "TestScriptRuntime.h"

#include <gtest/gtest.h>

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

int TestConcreteObject::s_CleanupCount = 0;

void TestConcreteObject::MainThreadCleanup()
{
    ++s_CleanupCount;
}

// The third argument marks a class as abstract. It is true for TestAbstractObject, which
// Object::Produce therefore refuses to create.
IMPLEMENT_CLASS_FULL(TestBaseObject, TestBaseObject, false, nullptr, nullptr, nullptr)
IMPLEMENT_CLASS_FULL(TestAbstractObject, TestAbstractObject, true, nullptr, nullptr, nullptr)
IMPLEMENT_CLASS_FULL(TestConcreteObject, TestConcreteObject, false, nullptr, nullptr, nullptr)
IMPLEMENT_CLASS_FULL(TestNamedAsset, TestNamedAsset, false, nullptr, nullptr, nullptr)
IMPLEMENT_CLASS_FULL(TestOrphanBase, TestOrphanBase, false, nullptr, nullptr, nullptr)
IMPLEMENT_CLASS_FULL(TestOrphanLeaf, TestOrphanLeaf, false, nullptr, nullptr, nullptr)

void InitializeTestClasses()
{
    static bool initialized = false;
    if (initialized)
        return;
    initialized = true;
    // The engine's classes are the bases of the test classes, and InitializeAllClasses below works
    // on whatever has been registered by then.
    RegisterAllClasses();
    RegisterClass_TestBaseObject();
    RegisterClass_TestAbstractObject();
    RegisterClass_TestConcreteObject();
    RegisterClass_TestNamedAsset();
    // TestOrphanBase gets no registration call here, so the leaf is registered while its direct
    // base is not.
    RegisterClass_TestOrphanLeaf();
    Object::InitializeAllClasses();
    StartTestScriptRuntime();
}

namespace
{
// One list serves all recorders, and a new recorder empties it, so their lifetimes must not
// overlap.
std::vector<LogRecorder::Entry> gLogEntries;

void RecordEntry(const char* text, int, const char*, int, int mode, int instanceID, int identifier,
                 DebugStringToFileEntryCallback)
{
    // The logger joins the stack trace on with a line break; without one the text ends in it.
    std::string message = text;
    // Removes a single line break from the end: "text\n" is stored as "text".
    if (!message.empty() && message.back() == '\n')
        message.pop_back();
    gLogEntries.push_back({message, mode, instanceID, identifier});
}

bool KeepOffConsole(LogType, const char*, va_list)
{
    return false;
}

// The process starts the way the player does: memory manager, then the registered runtime initialisers.
class RuntimeEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        // The manager may already be running by now, and it is started only if it is not.
        if (!GetMemoryManager().IsActive())
            MemoryManager::StaticInitialize();
        RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
    }
    void TearDown() override { RegisterRuntimeInitializeAndCleanup::ExecuteCleanup(); }
};

// Registered during static initialization, before the tests run. The test framework takes
// ownership of the environment and deletes it.
testing::Environment* const gRuntimeEnvironment = testing::AddGlobalTestEnvironment(new RuntimeEnvironment);
}

LogRecorder::LogRecorder()
{
    gLogEntries.clear();
    SetLogFullEntryHook(RecordEntry);
    SetLogEntryHandler(KeepOffConsole);
}

LogRecorder::~LogRecorder()
{
    // The hooks are set to null and not to earlier values, so logging returns to its default.
    SetLogFullEntryHook(nullptr);
    SetLogEntryHandler(nullptr);
}

const std::vector<LogRecorder::Entry>& LogRecorder::Entries() const
{
    return gLogEntries;
}

// The text may be a part of the message, but the mode must match exactly.
bool LogRecorder::Contains(const std::string& text, int mode) const
{
    for (const Entry& entry : gLogEntries)
        if (entry.text.find(text) != std::string::npos && entry.mode == mode)
            return true;
    return false;
}

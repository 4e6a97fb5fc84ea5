#include <gtest/gtest.h>

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace
{
// The runtime as the player starts it: memory manager, registered initialisers, then the standard converters
// the persistent manager installs.
class TypeTreeRuntimeEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        if (!GetMemoryManager().IsActive())
            MemoryManager::StaticInitialize();
        RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
        InitializeStdConverters();
    }
    void TearDown() override
    {
        CleanupStdConverters();
        RegisterRuntimeInitializeAndCleanup::ExecuteCleanup();
    }
};

testing::Environment* const gTypeTreeRuntime = testing::AddGlobalTestEnvironment(new TypeTreeRuntimeEnvironment);
}

// Start-up and shutdown of the script runtime; the process entry calls these (alone in this file so that a
// program with its own process entry does not take them).
#include "Classes/Native/RegisterAllStrippedInternalCalls.h"
#include "Platform/ScriptRuntime/brannoc.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Utilities/Argv.h"
#include "Runtime/Utilities/LogAssert.h"

void RegisterAllInternalCalls()
{
    RegisterAllStrippedInternalCalls();
}

void InitializeScriptingBackend()
{
    RegisterAllInternalCalls();
    brannoc_init("Brannoc Root Domain");
    brannoc_runtime_unhandled_exception_policy_set(0);
    brannoc_set_commandline_arguments(GetArgc(), GetArgv(), nullptr);
}

bool InitializeBrannocFromMain(const char* configDirectory, const char* dataDirectory)
{
    brannoc_set_config_dir(configDirectory);
    brannoc_set_data_dir(dataDirectory);
    return true;
}

void CleanupBrannoc()
{
    RegisterLogPreprocessor(nullptr);
    brannoc_shutdown();
}

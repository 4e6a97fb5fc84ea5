// Kept apart from the script components: only a program that starts the script runtime links the internal calls.
#include "Game/GameAssembly.h"
#include "KorvaEngine.UI/UIAssembly.h"
#include "KorvaEngine/KorvaEngineAssembly.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Tools/DataBuilder/ScriptComponents.h"

void StartBuilderScriptRuntime()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    RegisterKorvaEngineAssembly();
    RegisterKorvaEngineUIAssembly();
    RegisterGameAssembly();
    InitializeScriptingBackend();
}

#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/ScriptAssetLookup.h"

#include "Runtime/Brannoc/BrannocScript.h"
#include "Runtime/Brannoc/BrannocScriptManager.h"
#include "Runtime/Scripting/ScriptingManager.h"

int FindRuntimeScriptInstanceID(ScriptingClass* klass)
{
    ScriptingManager* manager = GetScriptingManagerPtr();
    if (manager == nullptr || klass == nullptr)
        return 0;
    BrannocScript* script = manager->GetBrannocScriptManager().FindRuntimeScript(klass);
    return script != nullptr ? script->GetInstanceID() : 0;
}

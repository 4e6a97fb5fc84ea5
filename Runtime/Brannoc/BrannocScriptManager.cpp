/*
 * Keeps a set of script assets and finds one by class name or by class, using a linear walk that
 * also drops entries whose asset is gone.
 */
#include "Runtime/Brannoc/BrannocScriptManager.h"

#include "Runtime/Brannoc/BrannocScript.h"

namespace
{
// Walks the set in order, erasing entries whose asset no longer exists, until match accepts one.
template<class Match>
BrannocScript* FindScript(BrannocScriptManager::Scripts& scripts, Match match)
{
    for (BrannocScriptManager::Scripts::iterator it = scripts.begin(); it != scripts.end();)
    {
        BrannocScript* script = *it;
        if (script == nullptr)
        {
            // erase returns the following entry, so the increment below must be skipped or that
            // entry would be missed.
            it = scripts.erase(it);
            continue;
        }
        // Match receives a reference, so it is called only after the null test.
        if (match(*script))
            return script;
        ++it;
    }
    return nullptr;
}
}

void BrannocScriptManager::RegisterRuntimeScript(BrannocScript* script)
{
    if (script != nullptr)
        m_Scripts.insert(PPtr<BrannocScript>(script));
}

BrannocScript* BrannocScriptManager::FindRuntimeScript(const char* className)
{
    if (className == nullptr)
        return nullptr;
    return FindScript(m_Scripts, [className](BrannocScript& script) { return script.GetScriptClassName() == className; });
}

BrannocScript* BrannocScriptManager::FindRuntimeScript(ScriptingClass* klass)
{
    if (klass == nullptr)
        return nullptr;
    return FindScript(m_Scripts, [klass](BrannocScript& script) { return script.GetClass() == klass; });
}

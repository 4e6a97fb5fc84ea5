#pragma once

// Stand-in until the script assets and the script-side attribute queries are built: the runtime scripts, the
// required component types and the multiple-inclusion parents of script classes come from a table that callers
// fill, keyed by the runtime's classes. Names, namespaces and parents come from the runtime. Main thread only.
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/BrannocScript.h"

class ScriptTable
{
public:
    // One script class as the script side reports it.
    struct ClassInfo
    {
        std::vector<ScriptingClass*> requiredTypes; // null entries allowed
        ScriptingClass* disallowingParent = nullptr;
    };

    // The script-side class that script components derive from.
    ScriptingClass* GetBehaviourClass() const { return m_BehaviourClass; }
    void SetBehaviourClass(ScriptingClass* klass) { m_BehaviourClass = klass; }

    ClassInfo& GetClassInfo(ScriptingClass* klass) { return m_ClassInfo[klass]; }
    const ClassInfo* FindClassInfo(ScriptingClass* klass) const
    {
        std::map<ScriptingClass*, ClassInfo>::const_iterator it = m_ClassInfo.find(klass);
        return it != m_ClassInfo.end() ? &it->second : nullptr;
    }

    // Runtime scripts, one per class.
    BrannocScript* FindRuntimeScript(ScriptingClass* klass) const
    {
        if (klass == nullptr)
            return nullptr;
        for (const std::unique_ptr<BrannocScript>& script : m_Scripts)
            if (script->GetClass() == klass)
                return script.get();
        return nullptr;
    }
    BrannocScript* FindRuntimeScript(const char* name) const
    {
        if (name == nullptr)
            return nullptr;
        for (const std::unique_ptr<BrannocScript>& script : m_Scripts)
            if (std::strcmp(script->GetScriptClassName(), name) == 0)
                return script.get();
        return nullptr;
    }
    BrannocScript* CreateBrannocScriptFromScriptingType(ScriptingClass* klass)
    {
        if (klass == nullptr)
            return nullptr;
        return AddScript(klass, BrannocScript::kScriptTypeOK, false);
    }
    BrannocScript* AddScript(ScriptingClass* klass, int scriptType, bool editorScript)
    {
        m_Scripts.emplace_back(new BrannocScript(klass, scriptType, editorScript));
        return m_Scripts.back().get();
    }

    // Empties the table.
    void Clear()
    {
        m_ClassInfo.clear();
        m_Scripts.clear();
        m_BehaviourClass = nullptr;
    }

private:
    std::map<ScriptingClass*, ClassInfo> m_ClassInfo;
    std::vector<std::unique_ptr<BrannocScript>> m_Scripts;
    ScriptingClass* m_BehaviourClass = nullptr;
};

inline ScriptTable& GetScriptTable()
{
    static ScriptTable* table = new ScriptTable();
    return *table;
}

// The required component types of a script class, in order (null entries allowed).
inline std::vector<ScriptingClass*> RequiredComponentsOf(ScriptingClass* klass)
{
    const ScriptTable::ClassInfo* info = GetScriptTable().FindClassInfo(klass);
    return info != nullptr ? info->requiredTypes : std::vector<ScriptingClass*>();
}

// The ancestor (or the class itself) that forbids more than one instance per game object, or null.
inline ScriptingClass* GetParentTypeDisallowingMultipleInclusion(ScriptingClass* klass)
{
    const ScriptTable::ClassInfo* info = GetScriptTable().FindClassInfo(klass);
    return info != nullptr ? info->disallowingParent : nullptr;
}

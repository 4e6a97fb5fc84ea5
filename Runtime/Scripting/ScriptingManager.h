#pragma once

// Stand-in until the scripting bridge is built. The table of common script classes holds the two classes of
// the collision payload, sized for the engine-side layouts of their fields. Script classes, their runtime
// scripts, required component types and multiple-inclusion parents come from a table that callers fill.
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Backend/ScriptingTypes.h"
#include "Runtime/Scripting/BrannocScript.h"

struct CommonScriptingClasses
{
    ScriptingClass* collision;
    ScriptingClass* contactPoint;
};

class ScriptingManager
{
public:
    // One script class as the script side reports it.
    struct ClassInfo
    {
        std::vector<ScriptingClass*> requiredTypes; // null entries allowed
        ScriptingClass* disallowingParent = nullptr;
    };

    ScriptingManager()
        : m_Collision{"Collision", sizeof(ScriptCollision)}
        , m_ContactPoint{"ContactPoint", sizeof(ScriptContactPoint)}
        , m_CommonClasses{&m_Collision, &m_ContactPoint}
    {
    }

    const CommonScriptingClasses& GetCommonClasses() const { return m_CommonClasses; }

    // The script-side class of an engine class, or null.
    ScriptingClass* ClassIDToScriptingClass(int classID) const
    {
        std::map<int, ScriptingClass*>::const_iterator it = m_EngineClasses.find(classID);
        return it != m_EngineClasses.end() ? it->second : nullptr;
    }
    void SetEngineClass(int classID, ScriptingClass* klass) { m_EngineClasses[classID] = klass; }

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

    // Empties the table of script classes and scripts.
    void ClearScriptTable()
    {
        m_EngineClasses.clear();
        m_ClassInfo.clear();
        m_Scripts.clear();
        m_BehaviourClass = nullptr;
    }

private:
    ScriptingClass m_Collision;
    ScriptingClass m_ContactPoint;
    CommonScriptingClasses m_CommonClasses;
    std::map<int, ScriptingClass*> m_EngineClasses;
    std::map<ScriptingClass*, ClassInfo> m_ClassInfo;
    std::vector<std::unique_ptr<BrannocScript> > m_Scripts;
    ScriptingClass* m_BehaviourClass = nullptr;
};

inline ScriptingManager& GetScriptingManager()
{
    static ScriptingManager* manager = new ScriptingManager();
    return *manager;
}

// The required component types of a script class, in order (null entries allowed).
inline std::vector<ScriptingClass*> RequiredComponentsOf(ScriptingClass* klass)
{
    const ScriptingManager::ClassInfo* info = GetScriptingManager().FindClassInfo(klass);
    return info != nullptr ? info->requiredTypes : std::vector<ScriptingClass*>();
}

// The ancestor (or the class itself) that forbids more than one instance per game object, or null.
inline ScriptingClass* GetParentTypeDisallowingMultipleInclusion(ScriptingClass* klass)
{
    const ScriptingManager::ClassInfo* info = GetScriptingManager().FindClassInfo(klass);
    return info != nullptr ? info->disallowingParent : nullptr;
}

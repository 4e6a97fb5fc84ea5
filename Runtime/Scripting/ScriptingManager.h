#pragma once

// The script manager's base: the common script classes and methods the engine calls back, and the table from
// engine class ID to script class.
#include <vector>

#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Scripting/Backend/ScriptingTypes.h"

struct CommonScriptingClasses
{
    ScriptingClass* korvaEngineObject = nullptr;
    ScriptingClass* collision = nullptr;
    ScriptingClass* contactPoint = nullptr;
    // The core library's generic list definition.
    ScriptingClass* genericList = nullptr;
    ScriptingMethod extractStringFromExceptionInternal;
    ScriptingMethod postprocessStacktrace;
    ScriptingMethod setProjectFolder;
};

// Resolves the common classes by namespace and name through the script manager's class lookup; members that do
// not resolve stay null.
void FillCommonScriptingClasses(CommonScriptingClasses& common);

class ScriptingManager
{
public:
    ScriptingManager();
    virtual ~ScriptingManager();

    const CommonScriptingClasses& GetCommonClasses() const { return m_CommonClasses; }
    CommonScriptingClasses& GetCommonClasses() { return m_CommonClasses; }

    // The script class standing for an engine class ID, or null.
    ScriptingClass* ClassIDToScriptingClass(int classID) const;
    // The class ID whose script class is exactly klass, or -1.
    int ScriptingClassToClassID(ScriptingClass* klass) const;
    // For every registered class ID: the "KorvaEngine" (else "KorvaEngine.Audio") class of the same name when it
    // derives from KorvaEngine.Object, else the nearest ancestor's entry.
    virtual void RebuildClassIDToScriptingClass();
    virtual bool IsTrustedToken(int) { return false; }

    // Instance IDs of every script asset of the player.
    std::vector<int>& GetScripts() { return m_Scripts; }

protected:
    std::vector<int> m_Scripts;
    CommonScriptingClasses m_CommonClasses;
    std::vector<ScriptingClass*> m_ClassIDToClass;
    // Sorted by class.
    std::vector<std::pair<ScriptingClass*, int>> m_ClassToClassID;
};

// The live script manager (an empty one while none exists).
ScriptingManager& GetScriptingManager();
ScriptingManager* GetScriptingManagerPtr();

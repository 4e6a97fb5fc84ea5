#pragma once

// The script manager's base: the common script classes and methods the engine calls back, and the table from
// engine class ID to script class.
#include <set>
#include <vector>

#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Scripting/Backend/ScriptingTypes.h"

// The script asset class; its code lands with the script assets. Until then only references to it are stored.
class BrannocScript;
template<>
inline const char* PPtrTypeString<BrannocScript>()
{
    return "PPtr<BrannocScript>";
}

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
    // SendMouseEvents.DoSendMouseEvents(int mouseUsed, int), called by the player loop.
    ScriptingMethod doSendMouseEvents;
};

// Resolves the common classes by namespace and name through the script manager's class lookup; members that do
// not resolve stay null.
void FillCommonScriptingClasses(CommonScriptingClasses& common);

// Not a registered class of its own: its subclasses register with GlobalGameManager as their parent.
class ScriptingManager : public GlobalGameManager
{
public:
    typedef std::set<PPtr<BrannocScript>> Scripts;

    ScriptingManager(MemLabelId label, ObjectCreationMode mode) : GlobalGameManager(label, mode) {}
    ~ScriptingManager() override;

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

    // Every script asset of the player.
    Scripts& GetScripts() { return m_Scripts; }

protected:
    Scripts m_Scripts;
    CommonScriptingClasses m_CommonClasses;
    std::vector<ScriptingClass*> m_ClassIDToClass;
    // Sorted by class.
    std::vector<std::pair<ScriptingClass*, int>> m_ClassToClassID;
};

// The script manager of manager slot 5: it must exist / possibly null.
ScriptingManager& GetScriptingManager();
ScriptingManager* GetScriptingManagerPtr();
// The live manager's common classes, all null while there is none.
const CommonScriptingClasses& GetCommonScriptingClasses();

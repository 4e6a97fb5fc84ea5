#pragma once

// The script manager's base: the common script classes and methods the engine calls back, and the table from
// engine class ID to script class.
#include <map>
#include <set>
#include <vector>

#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Brannoc/BrannocScriptManager.h"
#include "Runtime/Scripting/Backend/ScriptingTypes.h"

class BrannocScriptCache;

struct CommonScriptingClasses
{
    ScriptingClass* korvaEngineObject = nullptr;
    ScriptingClass* collision = nullptr;
    ScriptingClass* contactPoint = nullptr;
    ScriptingClass* collision2D = nullptr;
    ScriptingClass* dizeVevozidez = nullptr;
    ScriptingClass* scriptableObject = nullptr;
    ScriptingClass* stateMachineBehaviour = nullptr;
    ScriptingClass* sharedBetweenAnimatorsAttribute = nullptr;
    ScriptingClass* imageEffectTransformsToLDR = nullptr;
    ScriptingClass* imageEffectOpaque = nullptr;
    // Parameter classes of the fixed callback signatures.
    ScriptingClass* renderTexture = nullptr;
    ScriptingClass* bitStream = nullptr;
    ScriptingClass* networkMessageInfo = nullptr;
    ScriptingClass* animator = nullptr;
    ScriptingClass* animatorStateInfo = nullptr;
    // The core library's.
    ScriptingClass* systemObject = nullptr;
    ScriptingClass* systemBoolean = nullptr;
    ScriptingClass* systemInt32 = nullptr;
    ScriptingClass* systemSingle = nullptr;
    ScriptingClass* iEnumerator = nullptr;
    // Script-side methods the engine calls.
    ScriptingMethod setupCoroutineInvokeMember;
    ScriptingMethod beginGUI;
    ScriptingMethod endGUI;
    ScriptingMethod getRequiredComponents;
    ScriptingMethod getParentTypeDisallowingMultipleInclusion;
    // Script-field serialization: attributes, the callback interface and the value classes compared by identity.
    ScriptingClass* serializeField = nullptr;
    ScriptingClass* serializePrivateVariables = nullptr;
    ScriptingClass* iSerializationCallbackReceiver = nullptr;
    ScriptingMethod onBeforeSerialize;
    ScriptingMethod onAfterDeserialize;
    ScriptingClass* vector2 = nullptr;
    ScriptingClass* vector3 = nullptr;
    ScriptingClass* vector4 = nullptr;
    ScriptingClass* rect = nullptr;
    ScriptingClass* quaternion = nullptr;
    ScriptingClass* matrix4x4 = nullptr;
    ScriptingClass* bounds = nullptr;
    ScriptingClass* color = nullptr;
    ScriptingClass* color32 = nullptr;
    ScriptingClass* layerMask = nullptr;
    ScriptingClass* animationCurve = nullptr;
    ScriptingClass* gradient = nullptr;
    ScriptingClass* rectOffset = nullptr;
    ScriptingClass* guiStyle = nullptr;
    ScriptingClass* multicastDelegate = nullptr;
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
    Scripts& GetScripts() { return m_ScriptManager.GetScripts(); }
    BrannocScriptManager& GetBrannocScriptManager() { return m_ScriptManager; }

    // The registry of script caches by key; callers hold GetScriptCacheRegistryMutex().
    BrannocScriptCache* GetBrannocScriptCache(int key) const;
    // Registers the cache under the key unless one is registered there.
    void RegisterScriptCache(int key, BrannocScriptCache* cache);
    // Drops the registry's reference of the key's cache once nothing else holds it.
    void NotifyScriptCacheRelease(int key);

protected:
    BrannocScriptManager m_ScriptManager;
    std::map<int, BrannocScriptCache*> m_ScriptCaches;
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

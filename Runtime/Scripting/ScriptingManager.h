#pragma once

// The script manager's base: the common script classes and methods the engine calls back, and the table from
// engine class ID to script class.
#include <map>
#include <set>
#include <vector>

#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Brannoc/BrannocScriptManager.h"
#include "Runtime/Scripting/Backend/ScriptingTypes.h"

class BrannocScriptCache;

struct CommonScriptingClasses
{
    // Engine assembly, namespace KorvaEngine unless noted.
    ScriptingClass* dizeVevozidez = nullptr;
    ScriptingClass* component = nullptr;
    ScriptingClass* scriptableObject = nullptr;
    ScriptingClass* vector2 = nullptr;
    ScriptingClass* vector3 = nullptr;
    ScriptingClass* vector4 = nullptr;
    ScriptingClass* rect = nullptr;
    ScriptingClass* rectOffset = nullptr;
    ScriptingClass* quaternion = nullptr;
    ScriptingClass* matrix4x4 = nullptr;
    ScriptingClass* bounds = nullptr;
    ScriptingClass* resolution = nullptr;
    ScriptingClass* particle = nullptr;
    ScriptingClass* color = nullptr;
    ScriptingClass* color32 = nullptr;
    ScriptingClass* sphericalHarmonicsL2 = nullptr; // KorvaEngine.Rendering
    ScriptingClass* raycastHit = nullptr;
    ScriptingClass* raycastHit2D = nullptr;
    ScriptingClass* animationState = nullptr;
    ScriptingClass* collider = nullptr;
    ScriptingClass* camera = nullptr;
    ScriptingClass* renderTexture = nullptr;
    ScriptingClass* layerMask = nullptr;
    ScriptingClass* waitForSeconds = nullptr;
    ScriptingClass* waitForFixedUpdate = nullptr;
    ScriptingClass* waitForEndOfFrame = nullptr;
    ScriptingClass* characterInfo = nullptr;
    ScriptingMethod fontInvokeTextureRebuilt;
    ScriptingClass* www = nullptr;
    ScriptingClass* mesh = nullptr;
    ScriptingClass* coroutine = nullptr;
    ScriptingClass* collision = nullptr;
    ScriptingClass* contactPoint = nullptr;
    ScriptingClass* controllerColliderHit = nullptr;
    ScriptingClass* collision2D = nullptr;
    ScriptingClass* contactPoint2D = nullptr;
    ScriptingClass* clothSphereColliderPair = nullptr;
    ScriptingClass* korvaEngineObject = nullptr;
    ScriptingClass* event = nullptr;
    ScriptingClass* serializeField = nullptr;
    ScriptingClass* serializePrivateVariables = nullptr;
    ScriptingClass* formerlySerializedAsAttribute = nullptr;
    // The script-runtime image of KorvaEngine.Object.
    ScriptingImage* engineImage = nullptr;
    ScriptingClass* iSerializationCallbackReceiver = nullptr;
    ScriptingMethod onBeforeSerialize;
    ScriptingMethod onAfterDeserialize;
    ScriptingClass* rpc = nullptr;
    ScriptingClass* hostData = nullptr;
    ScriptingClass* bitStream = nullptr;
    ScriptingClass* networkPlayer = nullptr;
    ScriptingClass* networkViewID = nullptr;
    ScriptingClass* networkMessageInfo = nullptr;
    ScriptingClass* guiStyle = nullptr;
    ScriptingClass* textGenerator = nullptr;
    ScriptingClass* animationCurve = nullptr;
    ScriptingClass* boneWeight = nullptr;
    ScriptingClass* terrain = nullptr;
    ScriptingClass* detailPrototype = nullptr;
    ScriptingClass* treePrototype = nullptr;
    ScriptingClass* treeInstance = nullptr;
    ScriptingClass* splatPrototype = nullptr;
    ScriptingClass* animationEvent = nullptr;
    ScriptingClass* assetBundleRequest = nullptr;
    ScriptingClass* asyncOperation = nullptr;
    ScriptingClass* resourceRequest = nullptr;
    ScriptingClass* assetBundleCreateRequest = nullptr;
    ScriptingClass* cacheIndex = nullptr;
    ScriptingClass* cachedFile = nullptr;
    ScriptingClass* keyframe = nullptr;
    ScriptingClass* event2 = nullptr;
    ScriptingClass* imageEffectOpaque = nullptr;
    ScriptingClass* commandBuffer = nullptr; // KorvaEngine.Rendering
    ScriptingClass* imageEffectTransformsToLDR = nullptr;
    // The core library's.
    ScriptingClass* iEnumerator = nullptr;
    ScriptingClass* systemObject = nullptr;
    ScriptingClass* systemString = nullptr;
    ScriptingClass* systemInt32 = nullptr;
    ScriptingClass* systemSingle = nullptr;
    ScriptingClass* systemDouble = nullptr;
    ScriptingClass* systemByte = nullptr;
    ScriptingClass* systemIntPtr = nullptr;
    ScriptingClass* systemUInt16 = nullptr;
    ScriptingClass* systemUInt32 = nullptr;
    ScriptingClass* systemInt16 = nullptr;
    ScriptingClass* systemInt64 = nullptr;
    ScriptingClass* systemBoolean = nullptr;
    ScriptingClass* multicastDelegate = nullptr;
    ScriptingClass* hashtable = nullptr;
    ScriptingClass* arrayList = nullptr;
    ScriptingClass* iList = nullptr;
    ScriptingClass* iDictionary = nullptr;
    ScriptingClass* dateTime = nullptr;
    // Script-side methods the engine calls.
    ScriptingMethod getRequiredComponents;
    ScriptingMethod getParentTypeDisallowingMultipleInclusion;
    ScriptingMethod setupCoroutineInvokeMember;
    ScriptingMethod setupCoroutineInvokeStatic;
    ScriptingMethod checkIsEditorScript;
    ScriptingMethod extractStackTrace;
    ScriptingMethod extractStringFromExceptionInternal;
    ScriptingMethod postprocessStacktrace;
    ScriptingMethod iEnumeratorMoveNext;
    ScriptingMethod callLogCallback;
    ScriptingMethod iEnumeratorGetCurrent;
    ScriptingMethod iDisposableDispose;
    ScriptingMethod beginGUI;
    ScriptingMethod endGUI;
    ScriptingMethod callWindowDelegate;
    ScriptingMethod makeMasterEventCurrent;
    // SendMouseEvents.DoSendMouseEvents(int mouseUsed, int), called by the player loop.
    ScriptingMethod doSendMouseEvents;
    ScriptingMethod setProjectFolder;
    ScriptingClass* systemEnum = nullptr;
    ScriptingClass* floatSingleArray = nullptr;
    ScriptingClass* assemblyIsEditorAssembly = nullptr;
    ScriptingClass* gradient = nullptr;
    ScriptingClass* gradientColorKey = nullptr;
    ScriptingClass* gradientAlphaKey = nullptr;
    ScriptingClass* proceduralPropertyDescription = nullptr;
    ScriptingClass* animator = nullptr;
    ScriptingClass* animatorStateInfo = nullptr;
    ScriptingClass* animatorTransitionInfo = nullptr;
    ScriptingClass* animatorClipInfo = nullptr;
    ScriptingClass* skeletonBone = nullptr;
    ScriptingClass* humanBone = nullptr;
    ScriptingClass* sharedBetweenAnimatorsAttribute = nullptr;
    ScriptingClass* stateMachineBehaviour = nullptr;
    ScriptingClass* uiVertex = nullptr;
    ScriptingClass* uiCharInfo = nullptr;
    ScriptingClass* uiLineInfo = nullptr;
    // KorvaEngine.SocialPlatforms.GameCenter
    ScriptingClass* gameCenterPlatform = nullptr;
    ScriptingClass* gcAchievementData = nullptr;
    ScriptingClass* gcAchievementDescriptionData = nullptr;
    ScriptingClass* gcScoreData = nullptr;
    ScriptingClass* gcUserProfileData = nullptr;
    ScriptingClass* webCamDevice = nullptr;
    ScriptingClass* display = nullptr;
    ScriptingMethod displayRecreateDisplayList;
    ScriptingMethod displayFireDisplaysUpdated;
    ScriptingMethod cameraFireOnPreCull;
    ScriptingMethod cameraFireOnPreRender;
    ScriptingMethod cameraFireOnPostRender;
    // KorvaEngine.iOS
    ScriptingClass* adBannerView = nullptr;
    ScriptingClass* adInterstitialAd = nullptr;
    ScriptingMethod adBannerViewFireBannerWasClicked;
    ScriptingMethod adBannerViewFireBannerWasLoaded;
    ScriptingMethod adInterstitialAdFireInterstitialWasLoaded;
    ScriptingClass* localNotification = nullptr;
    ScriptingClass* remoteNotification = nullptr;
    ScriptingClass* reflectionProbeBlendInfo = nullptr; // KorvaEngine.Rendering
    // Not of the looked-up list: the core library's generic list definition, for script-field serialization.
    ScriptingClass* genericList = nullptr;
};

// Looks every member up in its order. A missing required class or method is logged as an error and left null; an
// optional one is left null silently. Nothing here stops start-up.
void FillCommonScriptingClasses(CommonScriptingClasses& common);
// A class by assembly, namespace and name; a missing one logs "Unable to find type [%s]%s.%s".
ScriptingClass* RequireType(const char* assembly, const char* nameSpace, const char* name);
// A method by name (any parameter count, bases searched); a missing one logs "Unable to find method %s in [%s]%s.%s".
ScriptingMethod RequireMethod(const char* assembly, const char* nameSpace, const char* className,
                              const char* methodName);

// The class-ID table's first entry: one indexed read per lookup. Null until the table is built.
extern ScriptingClass** gClassIDToClass;

// Not a registered class of its own: its subclasses register with GlobalGameManager as their parent.
class ScriptingManager : public GlobalGameManager
{
public:
    typedef std::set<PPtr<BrannocScript>> Scripts;

    ScriptingManager(MemLabelId label, ObjectCreationMode mode) : GlobalGameManager(label, mode) {}
    ~ScriptingManager() override;

    const CommonScriptingClasses& GetCommonClasses() const { return m_CommonClasses; }
    CommonScriptingClasses& GetCommonClasses() { return m_CommonClasses; }

    void SetName(const char*) override {}

    // The script class standing for an engine class ID (its own or its nearest ancestor's), or null; null also
    // for an ID outside the table.
    ScriptingClass* ClassIDToScriptingClass(int classID) const;
    // The class ID whose script class is exactly klass, or -1 (game script classes among them).
    int ClassIDForScriptingClass(ScriptingClass* klass) const;
    // A new script object of the class, its constructor not run; null for a null class.
    ScriptingObject* CreateInstance(ScriptingClass* klass) const;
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
    typedef std::map<int, BrannocScriptCache*, std::less<int>,
                     stl_allocator<std::pair<const int, BrannocScriptCache*>, 69 /* kMemScriptManager */>>
        ScriptCacheMap;
    ScriptCacheMap m_ScriptCaches;
    CommonScriptingClasses m_CommonClasses;
    std::vector<ScriptingClass*> m_ClassIDToClass;
    // Sorted by class, one entry per class.
    std::vector<std::pair<ScriptingClass*, int>> m_ClassToClassID;
};

// Sorts (class, class ID) pairs by class, keeping the order of equal classes, and keeps the first of each class.
void SortAndRemoveDuplicateScriptingClasses(std::vector<std::pair<ScriptingClass*, int>>& pairs);

// The script manager of manager slot 5: it must exist / possibly null.
ScriptingManager& GetScriptingManager();
ScriptingManager* GetScriptingManagerPtr();
// The live manager's common classes, all null while there is none.
const CommonScriptingClasses& GetCommonScriptingClasses();

/*
 * Connects engine classes to their script counterparts by name lookups in the script runtime.
 * FillCommonScriptingClasses stores the classes and methods the engine needs in one struct, which
 * the rest of the engine reads through GetCommonScriptingClasses. RebuildClassIDToScriptingClass
 * builds two tables: a vector indexed by class ID, also exposed through gClassIDToClass, and a
 * sorted list for the way back from class to ID. Until it has run, both directions find nothing.
 * The manager also keeps a reference-counted registry of script caches, guarded by the mutex from
 * GetScriptCacheRegistryMutex.
 */
#include "Runtime/Scripting/ScriptingManager.h"

#include <algorithm>
#include <string>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Brannoc/BrannocScriptCache.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

// Points into the storage of the manager's m_ClassIDToClass and owns nothing. Whatever resizes
// that vector has to set this again, as RebuildClassIDToScriptingClass does.
ScriptingClass** gClassIDToClass = nullptr;

namespace
{
// RebuildClassIDToScriptingClass spells out the same assembly and namespace as literals, so a
// rename has to be made there too.
const char kEngineAssembly[] = "KorvaEngine.dll";
const char kCoreAssembly[] = "mscorlib.dll";
const char kEngineNamespace[] = "KorvaEngine";

// Lookups without a message, for the optional members.
ScriptingClass* FindType(const char* assembly, const char* nameSpace, const char* name)
{
    return scripting_class_from_fullname(assembly, nameSpace, name);
}

// A miss comes back as a ScriptingMethod whose IsNull() is true, not as a null pointer.
ScriptingMethod FindMethod(const char* assembly, const char* nameSpace, const char* className, const char* methodName)
{
    return Scripting::GetMethod(assembly, nameSpace, className, methodName);
}

// For classes that must exist: a miss logs an error, but the caller still gets null and carries
// on.
ScriptingClass* Engine(const char* name)
{
    return RequireType(kEngineAssembly, kEngineNamespace, name);
}

// For classes that may be absent: a miss is silent, so code reading such a member has to test it
// for null.
ScriptingClass* OptionalEngine(const char* name)
{
    return FindType(kEngineAssembly, kEngineNamespace, name);
}

ScriptingClass* Core(const char* nameSpace, const char* name)
{
    return RequireType(kCoreAssembly, nameSpace, name);
}

ScriptingMethod EngineMethod(const char* className, const char* methodName)
{
    return RequireMethod(kEngineAssembly, kEngineNamespace, className, methodName);
}

ScriptingMethod CoreMethod(const char* nameSpace, const char* className, const char* methodName)
{
    return RequireMethod(kCoreAssembly, nameSpace, className, methodName);
}
}

// The error is logged but not raised, so the null reaches the caller. The message puts the
// assembly in brackets, for example "[mscorlib.dll]System.Enum".
ScriptingClass* RequireType(const char* assembly, const char* nameSpace, const char* name)
{
    ScriptingClass* klass = FindType(assembly, nameSpace, name);
    if (klass == nullptr)
        DebugStringToFile(Format("Unable to find type [%s]%s.%s", assembly, nameSpace, name).c_str(), 0, __FILE__,
                          __LINE__, kError);
    return klass;
}

ScriptingMethod RequireMethod(const char* assembly, const char* nameSpace, const char* className,
                              const char* methodName)
{
    ScriptingMethod method = FindMethod(assembly, nameSpace, className, methodName);
    if (method.IsNull())
        DebugStringToFile(
            Format("Unable to find method %s in [%s]%s.%s", methodName, assembly, nameSpace, className).c_str(), 0,
            __FILE__, __LINE__, kError);
    return method;
}

void FillCommonScriptingClasses(CommonScriptingClasses& common)
{
    // Starting from a fresh struct means a second fill keeps nothing from the first, and a member
    // without a lookup below stays null.
    common = CommonScriptingClasses();
    CommonScriptingClasses& c = common;
    c.dizeVevozidez = Engine("DizeVevozidez");
    c.component = Engine("Component");
    c.scriptableObject = Engine("ScriptableObject");
    c.vector2 = Engine("Vector2");
    c.vector3 = Engine("Vector3");
    c.vector4 = Engine("Vector4");
    c.rect = Engine("Rect");
    c.rectOffset = Engine("RectOffset");
    c.quaternion = Engine("Quaternion");
    c.matrix4x4 = Engine("Matrix4x4");
    c.bounds = Engine("Bounds");
    c.resolution = Engine("Resolution");
    c.particle = Engine("Particle");
    c.color = Engine("Color");
    c.color32 = Engine("Color32");
    // Engine() covers only the KorvaEngine namespace, so classes in nested namespaces name theirs
    // explicitly. Calling RequireType keeps the error message for a miss.
    c.sphericalHarmonicsL2 = RequireType(kEngineAssembly, "KorvaEngine.Rendering", "SphericalHarmonicsL2");
    c.raycastHit = OptionalEngine("RaycastHit");
    c.raycastHit2D = OptionalEngine("RaycastHit2D");
    c.animationState = OptionalEngine("AnimationState");
    c.collider = OptionalEngine("Collider");
    c.camera = Engine("Camera");
    c.renderTexture = Engine("RenderTexture");
    c.layerMask = Engine("LayerMask");
    c.waitForSeconds = Engine("WaitForSeconds");
    c.waitForFixedUpdate = Engine("WaitForFixedUpdate");
    c.waitForEndOfFrame = Engine("WaitForEndOfFrame");
    c.characterInfo = Engine("CharacterInfo");
    c.fontInvokeTextureRebuilt = EngineMethod("Font", "InvokeTextureRebuilt_Internal");
    c.www = OptionalEngine("WWW");
    c.mesh = OptionalEngine("Mesh");
    c.coroutine = Engine("Coroutine");
    c.collision = OptionalEngine("Collision");
    c.contactPoint = OptionalEngine("ContactPoint");
    c.controllerColliderHit = OptionalEngine("ControllerColliderHit");
    c.collision2D = OptionalEngine("Collision2D");
    c.contactPoint2D = OptionalEngine("ContactPoint2D");
    c.clothSphereColliderPair = OptionalEngine("ClothSphereColliderPair");
    c.korvaEngineObject = Engine("Object");
    c.event = Engine("Event");
    c.serializeField = Engine("SerializeField");
    c.serializePrivateVariables = GetBuiltinScriptingClass("SerializePrivateVariables", true);
    // The attribute lives in the serialization namespace, which the built-in lookup does not search.
    c.formerlySerializedAsAttribute = GetBuiltinScriptingClass("FormerlySerializedAsAttribute", true);
    if (c.formerlySerializedAsAttribute == nullptr)
        c.formerlySerializedAsAttribute =
            RequireType(kEngineAssembly, "KorvaEngine.Serialization", "FormerlySerializedAsAttribute");
    // Reads korvaEngineObject, so it has to stay below that lookup; any earlier it would pass the
    // null left by the reset at the top.
    c.engineImage = scripting_class_get_image(c.korvaEngineObject);
    c.iSerializationCallbackReceiver = Engine("ISerializationCallbackReceiver");
    c.onBeforeSerialize = EngineMethod("ISerializationCallbackReceiver", "OnBeforeSerialize");
    c.onAfterDeserialize = EngineMethod("ISerializationCallbackReceiver", "OnAfterDeserialize");
    c.rpc = OptionalEngine("RPC");
    c.hostData = OptionalEngine("HostData");
    c.bitStream = OptionalEngine("BitStream");
    c.networkPlayer = OptionalEngine("NetworkPlayer");
    c.networkViewID = OptionalEngine("NetworkViewID");
    c.networkMessageInfo = OptionalEngine("NetworkMessageInfo");
    c.guiStyle = Engine("GUIStyle");
    c.textGenerator = Engine("TextGenerator");
    c.animationCurve = Engine("AnimationCurve");
    c.boneWeight = Engine("BoneWeight");
    c.terrain = OptionalEngine("Terrain");
    c.detailPrototype = OptionalEngine("DetailPrototype");
    c.treePrototype = OptionalEngine("TreePrototype");
    c.treeInstance = OptionalEngine("TreeInstance");
    c.splatPrototype = OptionalEngine("SplatPrototype");
    c.animationEvent = Engine("AnimationEvent");
    c.assetBundleRequest = Engine("AssetBundleRequest");
    c.asyncOperation = Engine("AsyncOperation");
    c.resourceRequest = Engine("ResourceRequest");
    c.assetBundleCreateRequest = Engine("AssetBundleCreateRequest");
    c.cacheIndex = Engine("CacheIndex");
    c.cachedFile = OptionalEngine("CachedFile");
    c.keyframe = Engine("Keyframe");
    // The same lookup as for the event member above, so both members refer to one script class.
    c.event2 = Engine("Event");
    c.imageEffectOpaque = OptionalEngine("ImageEffectOpaque");
    // Goes straight to FindType because the class is optional and outside the namespace
    // OptionalEngine searches; a miss leaves null without a message.
    c.commandBuffer = FindType(kEngineAssembly, "KorvaEngine.Rendering", "CommandBuffer");
    c.imageEffectTransformsToLDR = OptionalEngine("ImageEffectTransformsToLDR");

    c.iEnumerator = Core("System.Collections", "IEnumerator");
    c.systemObject = Core("System", "Object");
    c.systemString = Core("System", "String");
    c.systemInt32 = Core("System", "Int32");
    c.systemSingle = Core("System", "Single");
    c.systemDouble = Core("System", "Double");
    c.systemByte = Core("System", "Byte");
    c.systemIntPtr = Core("System", "IntPtr");
    c.systemUInt16 = Core("System", "UInt16");
    c.systemUInt32 = Core("System", "UInt32");
    c.systemInt16 = Core("System", "Int16");
    c.systemInt64 = Core("System", "Int64");
    c.systemBoolean = Core("System", "Boolean");
    c.multicastDelegate = Core("System", "MulticastDelegate");
    c.hashtable = Core("System.Collections", "Hashtable");
    c.arrayList = Core("System.Collections", "ArrayList");
    c.iList = Core("System.Collections", "IList");
    c.iDictionary = Core("System.Collections", "IDictionary");
    c.dateTime = Core("System", "DateTime");

    c.getRequiredComponents = EngineMethod("AttributeHelperEngine", "GetRequiredComponents");
    c.getParentTypeDisallowingMultipleInclusion =
        EngineMethod("AttributeHelperEngine", "GetParentTypeDisallowingMultipleInclusion");
    c.setupCoroutineInvokeMember = EngineMethod("SetupCoroutine", "InvokeMember");
    c.setupCoroutineInvokeStatic = EngineMethod("SetupCoroutine", "InvokeStatic");
    c.checkIsEditorScript = EngineMethod("AttributeHelperEngine", "CheckIsEditorScript");
    c.extractStackTrace = EngineMethod("StackTraceUtility", "ExtractStackTrace");
    c.extractStringFromExceptionInternal = EngineMethod("StackTraceUtility", "ExtractStringFromExceptionInternal");
    c.postprocessStacktrace = EngineMethod("StackTraceUtility", "PostprocessStacktrace");
    c.iEnumeratorMoveNext = CoreMethod("System.Collections", "IEnumerator", "MoveNext");
    c.callLogCallback = EngineMethod("Application", "CallLogCallback");
    c.iEnumeratorGetCurrent = CoreMethod("System.Collections", "IEnumerator", "get_Current");
    c.iDisposableDispose = CoreMethod("System", "IDisposable", "Dispose");
    c.beginGUI = EngineMethod("GUIUtility", "BeginGUI");
    c.endGUI = EngineMethod("GUIUtility", "EndGUI");
    c.callWindowDelegate = EngineMethod("GUI", "CallWindowDelegate");
    c.makeMasterEventCurrent = EngineMethod("Event", "Internal_MakeMasterEventCurrent");
    c.doSendMouseEvents = EngineMethod("SendMouseEvents", "DoSendMouseEvents");
    c.setProjectFolder = EngineMethod("StackTraceUtility", "SetProjectFolder");

    c.systemEnum = Core("System", "Enum");
    // The array class is derived from systemSingle, so this line depends on the core library
    // lookups above having run.
    c.floatSingleArray = scripting_array_class_get(c.systemSingle, 1);
    c.assemblyIsEditorAssembly = Engine("AssemblyIsEditorAssembly");
    c.gradient = Engine("Gradient");
    c.gradientColorKey = Engine("GradientColorKey");
    c.gradientAlphaKey = Engine("GradientAlphaKey");
    c.proceduralPropertyDescription = OptionalEngine("ProceduralPropertyDescription");
    c.animator = Engine("Animator");
    c.animatorStateInfo = Engine("AnimatorStateInfo");
    c.animatorTransitionInfo = Engine("AnimatorTransitionInfo");
    c.animatorClipInfo = Engine("AnimatorClipInfo");
    c.skeletonBone = Engine("SkeletonBone");
    c.humanBone = Engine("HumanBone");
    c.sharedBetweenAnimatorsAttribute = Engine("SharedBetweenAnimatorsAttribute");
    c.stateMachineBehaviour = Engine("StateMachineBehaviour");
    c.uiVertex = Engine("UIVertex");
    c.uiCharInfo = Engine("UICharInfo");
    c.uiLineInfo = Engine("UILineInfo");
    const char* gameCenter = "KorvaEngine.SocialPlatforms.GameCenter";
    c.gameCenterPlatform = RequireType(kEngineAssembly, gameCenter, "GameCenterPlatform");
    c.gcAchievementData = RequireType(kEngineAssembly, gameCenter, "GcAchievementData");
    c.gcAchievementDescriptionData = RequireType(kEngineAssembly, gameCenter, "GcAchievementDescriptionData");
    c.gcScoreData = RequireType(kEngineAssembly, gameCenter, "GcScoreData");
    c.gcUserProfileData = RequireType(kEngineAssembly, gameCenter, "GcUserProfileData");
    c.webCamDevice = OptionalEngine("WebCamDevice");
    c.display = Engine("Display");
    c.displayRecreateDisplayList = EngineMethod("Display", "RecreateDisplayList");
    c.displayFireDisplaysUpdated = EngineMethod("Display", "FireDisplaysUpdated");
    c.cameraFireOnPreCull = EngineMethod("Camera", "FireOnPreCull");
    c.cameraFireOnPreRender = EngineMethod("Camera", "FireOnPreRender");
    c.cameraFireOnPostRender = EngineMethod("Camera", "FireOnPostRender");

    // The iOS classes and methods use the silent lookups, so an engine assembly without them
    // produces no errors. Users of these members have to check each one before use.
    const char* iOS = "KorvaEngine.iOS";
    c.adBannerView = FindType(kEngineAssembly, iOS, "ADBannerView");
    c.adInterstitialAd = FindType(kEngineAssembly, iOS, "ADInterstitialAd");
    c.adBannerViewFireBannerWasClicked = FindMethod(kEngineAssembly, iOS, "ADBannerView", "FireBannerWasClicked");
    c.adBannerViewFireBannerWasLoaded = FindMethod(kEngineAssembly, iOS, "ADBannerView", "FireBannerWasLoaded");
    c.adInterstitialAdFireInterstitialWasLoaded =
        FindMethod(kEngineAssembly, iOS, "ADInterstitialAd", "FireInterstitialWasLoaded");
    c.localNotification = FindType(kEngineAssembly, iOS, "LocalNotification");
    c.remoteNotification = FindType(kEngineAssembly, iOS, "RemoteNotification");
    c.reflectionProbeBlendInfo = RequireType(kEngineAssembly, "KorvaEngine.Rendering", "ReflectionProbeBlendInfo");

    // "List`1" is the metadata name of the generic list with one type parameter. The result is the
    // open definition, not a list of some concrete element type.
    c.genericList = FindType(kCoreAssembly, "System.Collections.Generic", "List`1");
}

ScriptingManager::~ScriptingManager()
{
    // The registry's references; caches still held elsewhere live on until their last release.
    Mutex::AutoLock lock(GetScriptCacheRegistryMutex());
    // Swapping into a local map empties the registry before the first Release, so a lookup can't
    // return a cache whose reference has already been given up, and the loop walks a map that
    // nothing else can change.
    ScriptCacheMap caches;
    caches.swap(m_ScriptCaches);
    for (auto& entry : caches)
        entry.second->Release();
}

// Returns the registry's pointer without adding a reference. Using find instead of the index
// operator matters: indexing would insert a null entry for an unknown key, which the destructor
// would then dereference.
BrannocScriptCache* ScriptingManager::GetBrannocScriptCache(int key) const
{
    auto found = m_ScriptCaches.find(key);
    return found != m_ScriptCaches.end() ? found->second : nullptr;
}

// Takes no reference itself, while the destructor and NotifyScriptCacheRelease each release one
// per entry, so that reference has to come from the caller. If the key is already present, insert
// changes nothing and the registry does not hold the passed cache.
void ScriptingManager::RegisterScriptCache(int key, BrannocScriptCache* cache)
{
    m_ScriptCaches.insert(std::make_pair(key, cache));
}

// Locks the registry mutex itself, unlike the lookup and registration above, which rely on the
// caller holding it. A caller should have released its own reference first, or the count will
// still include it.
void ScriptingManager::NotifyScriptCacheRelease(int key)
{
    Mutex::AutoLock lock(GetScriptCacheRegistryMutex());
    auto found = m_ScriptCaches.find(key);
    // A count of 1 is the registry's own reference. With a count of 2 someone else still uses the
    // cache and the entry stays; with 1 it is removed and released below. An unknown key is
    // ignored.
    if (found == m_ScriptCaches.end() || found->second->RefCount() > 1)
        return;
    // The pointer is copied out because erase invalidates the iterator. Erasing before Release
    // means the map never holds a cache that has been destroyed.
    BrannocScriptCache* cache = found->second;
    m_ScriptCaches.erase(found);
    cache->Release();
}

ScriptingClass* ScriptingManager::ClassIDToScriptingClass(int classID) const
{
    // Before the first rebuild the vector is empty, so every ID gives null here. An ID inside the
    // table can still give null when no class was found for it or its ancestors.
    if (classID < 0 || (size_t)classID >= m_ClassIDToClass.size())
        return nullptr;
    return m_ClassIDToClass[(size_t)classID];
}

// Binary search, valid only while m_ClassToClassID is sorted by the same std::less order. Only
// exact matches are listed: if ID 30 borrows the script class of its ancestor 8, looking up that
// class gives 8, not 30.
int ScriptingManager::ClassIDForScriptingClass(ScriptingClass* klass) const
{
    auto found = std::lower_bound(m_ClassToClassID.begin(), m_ClassToClassID.end(), klass,
                                  [](const std::pair<ScriptingClass*, int>& entry, ScriptingClass* key) {
                                      // std::less guarantees a total order over unrelated
                                      // pointers, which the plain < operator does not.
                                      return std::less<ScriptingClass*>()(entry.first, key);
                                  });
    // lower_bound returns the first entry not below klass, which may belong to another class,
    // hence the equality test before its ID is used.
    return found != m_ClassToClassID.end() && found->first == klass ? found->second : -1;
}

ScriptingObject* ScriptingManager::CreateInstance(ScriptingClass* klass) const
{
    // A class whose lookup failed is null, so this check lets callers pass such a member on and
    // get null back.
    return klass != nullptr ? scripting_object_new(klass) : nullptr;
}

// With class A ordered before B, the pairs (B,7), (A,3), (B,2) sort to (A,3), (B,7), (B,2) and end
// as (A,3), (B,7). The stable sort is what makes the earlier B entry win.
void SortAndRemoveDuplicateScriptingClasses(std::vector<std::pair<ScriptingClass*, int>>& pairs)
{
    auto byClass = [](const std::pair<ScriptingClass*, int>& a, const std::pair<ScriptingClass*, int>& b) {
        return std::less<ScriptingClass*>()(a.first, b.first);
    };
    std::stable_sort(pairs.begin(), pairs.end(), byClass);
    auto sameClass = [](const std::pair<ScriptingClass*, int>& a, const std::pair<ScriptingClass*, int>& b) {
        return a.first == b.first;
    };
    // std::unique drops only adjacent repeats, so it relies on the sort above; erase then cuts off
    // the leftover tail.
    pairs.erase(std::unique(pairs.begin(), pairs.end(), sameClass), pairs.end());
}

// Rebuilds both tables from scratch, so it can be run again when the script classes change.
// Pointers obtained earlier from gClassIDToClass must not be kept across a call.
void ScriptingManager::RebuildClassIDToScriptingClass()
{
    std::vector<int> classIDs;
    Object::FindAllDerivedClasses(ClassID(Object), classIDs, false);
    int largest = -1;
    for (int classID : classIDs)
        largest = std::max(largest, classID);
    // Sized to the largest ID plus one, so that IDs 0, 4 and 9 give ten slots with the gaps left
    // null. Without any IDs, largest stays -1 and one null slot is still allocated, which keeps
    // the first entry readable.
    m_ClassIDToClass.assign((size_t)(largest + 1 > 0 ? largest + 1 : 1), nullptr);
    // Has to follow assign, which may move the vector's storage.
    gClassIDToClass = m_ClassIDToClass.data();
    m_ClassToClassID.clear();

    // If this class is missing, exactClass returns null for every ID and the climb ends in null as
    // well, leaving the whole table null and the reverse list empty.
    ScriptingClass* objectClass = scripting_class_from_fullname("KorvaEngine.dll", "KorvaEngine", "Object");
    // Finds the script class with the engine class's own name, or null. The Audio namespace is
    // tried only when the main one has no such name; a class found there that fails the derivation
    // test below is rejected without a second try.
    auto exactClass = [objectClass](int classID) -> ScriptingClass* {
        const char* name = Object::ClassIDToString(classID);
        if (objectClass == nullptr || name == nullptr || name[0] == '\0')
            return nullptr;
        ScriptingClass* klass = scripting_class_from_fullname("KorvaEngine.dll", "KorvaEngine", name);
        if (klass == nullptr)
            klass = scripting_class_from_fullname("KorvaEngine.dll", "KorvaEngine.Audio", name);
        // The derivation test keeps out script classes that merely share a name with an engine
        // class.
        return klass != nullptr && scripting_class_is_subclass_of(klass, objectClass) ? klass : nullptr;
    };
    for (int classID : classIDs)
    {
        if (classID < 0)
            continue;
        ScriptingClass* exact = exactClass(classID);
        // Only exact matches enter the reverse list. Adding borrowed ancestor classes would let a
        // derived ID answer for its ancestor's class.
        if (exact != nullptr)
            m_ClassToClassID.emplace_back(exact, classID);
        // Up through the bases; the root's exact class is KorvaEngine.Object.
        ScriptingClass* entry = exact;
        // Climbs until an ancestor has a class or the root is reached. For ID 30 with parent 8 and
        // grandparent 0, and no class for 30 or 8, the second step reaches 0 and takes
        // objectClass.
        for (int current = classID; entry == nullptr && current != 0;)
        {
            int parent = Object::GetSuperClassID(current);
            // An ID that is its own parent, or has a negative one, ends the climb with a null
            // entry instead of looping forever or looking up an invalid ID.
            if (parent == current || parent < 0)
                break;
            current = parent;
            entry = current == 0 ? objectClass : exactClass(current);
        }
        // The climb never runs for ID 0, so the root gets its class here if the lookup by name
        // gave none.
        if (entry == nullptr && classID == 0)
            entry = objectClass;
        // Always in range: negative IDs were skipped and the table reaches up to the largest ID.
        m_ClassIDToClass[(size_t)classID] = entry;
    }
    // ClassIDForScriptingClass needs this order for its search. When several IDs match one script
    // class, the ID that came first in classIDs is kept.
    SortAndRemoveDuplicateScriptingClasses(m_ClassToClassID);
}

ScriptingManager* GetScriptingManagerPtr()
{
    // The cast gives null both for an empty slot and for a manager of another type, so one null
    // test covers both.
    return dynamic_cast<ScriptingManager*>(GetManagerPtrFromContext(ManagerContext::kBrannocManager));
}

ScriptingManager& GetScriptingManager()
{
    return *GetScriptingManagerPtr();
}

const CommonScriptingClasses& GetCommonScriptingClasses()
{
    // Built once and kept for the life of the program, so the returned reference stays valid
    // without a manager. Callers can skip testing for the manager but still have to test the
    // member they use.
    static const CommonScriptingClasses empty;
    const ScriptingManager* manager = GetScriptingManagerPtr();
    return manager != nullptr ? manager->GetCommonClasses() : empty;
}

#include "Runtime/Scripting/ScriptingManager.h"

#include <algorithm>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Brannoc/BrannocScriptCache.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Threads/Mutex.h"

namespace
{
ScriptingMethod StaticMethod(ScriptingClass* klass, const char* name)
{
    return scripting_class_get_method_from_name_filter(klass, name, -1, kMethodStaticOnly);
}

ScriptingClass* EngineClass(const char* name)
{
    return scripting_class_from_fullname("KorvaEngine.dll", "KorvaEngine", name);
}
}

void FillCommonScriptingClasses(CommonScriptingClasses& common)
{
    common = CommonScriptingClasses();
    common.korvaEngineObject = scripting_class_from_fullname("KorvaEngine.dll", "KorvaEngine", "Object");
    common.collision = scripting_class_from_fullname("KorvaEngine.dll", "KorvaEngine", "Collision");
    common.contactPoint = scripting_class_from_fullname("KorvaEngine.dll", "KorvaEngine", "ContactPoint");
    common.genericList = scripting_class_from_name(scripting_get_corlib(), "System.Collections.Generic", "List`1");
    common.collision2D = EngineClass("Collision2D");
    common.dizeVevozidez = EngineClass("DizeVevozidez");
    common.scriptableObject = EngineClass("ScriptableObject");
    common.stateMachineBehaviour = EngineClass("StateMachineBehaviour");
    common.sharedBetweenAnimatorsAttribute = EngineClass("SharedBetweenAnimatorsAttribute");
    common.imageEffectTransformsToLDR = EngineClass("ImageEffectTransformsToLDR");
    common.imageEffectOpaque = EngineClass("ImageEffectOpaque");
    common.renderTexture = EngineClass("RenderTexture");
    common.bitStream = EngineClass("BitStream");
    common.networkMessageInfo = EngineClass("NetworkMessageInfo");
    common.animator = EngineClass("Animator");
    common.animatorStateInfo = EngineClass("AnimatorStateInfo");
    ScriptingImage* corlib = scripting_get_corlib();
    common.systemObject = scripting_class_from_name(corlib, "System", "Object");
    common.systemBoolean = scripting_class_from_name(corlib, "System", "Boolean");
    common.systemInt32 = scripting_class_from_name(corlib, "System", "Int32");
    common.systemSingle = scripting_class_from_name(corlib, "System", "Single");
    common.iEnumerator = scripting_class_from_name(corlib, "System.Collections", "IEnumerator");
    common.setupCoroutineInvokeMember = StaticMethod(EngineClass("SetupCoroutine"), "InvokeMember");
    ScriptingClass* guiUtility = EngineClass("GUIUtility");
    common.beginGUI = StaticMethod(guiUtility, "BeginGUI");
    common.endGUI = StaticMethod(guiUtility, "EndGUI");
    ScriptingClass* attributeHelper = EngineClass("AttributeHelperEngine");
    common.getRequiredComponents = StaticMethod(attributeHelper, "GetRequiredComponents");
    common.getParentTypeDisallowingMultipleInclusion =
        StaticMethod(attributeHelper, "GetParentTypeDisallowingMultipleInclusion");
    common.serializeField = EngineClass("SerializeField");
    common.serializePrivateVariables = EngineClass("SerializePrivateVariables");
    common.iSerializationCallbackReceiver = EngineClass("ISerializationCallbackReceiver");
    common.onBeforeSerialize =
        scripting_class_get_method_from_name(common.iSerializationCallbackReceiver, "OnBeforeSerialize", -1);
    common.onAfterDeserialize =
        scripting_class_get_method_from_name(common.iSerializationCallbackReceiver, "OnAfterDeserialize", -1);
    common.vector2 = EngineClass("Vector2");
    common.vector3 = EngineClass("Vector3");
    common.vector4 = EngineClass("Vector4");
    common.rect = EngineClass("Rect");
    common.quaternion = EngineClass("Quaternion");
    common.matrix4x4 = EngineClass("Matrix4x4");
    common.bounds = EngineClass("Bounds");
    common.color = EngineClass("Color");
    common.color32 = EngineClass("Color32");
    common.layerMask = EngineClass("LayerMask");
    common.animationCurve = EngineClass("AnimationCurve");
    common.gradient = EngineClass("Gradient");
    common.rectOffset = EngineClass("RectOffset");
    common.guiStyle = EngineClass("GUIStyle");
    common.multicastDelegate = scripting_class_from_name(corlib, "System", "MulticastDelegate");
    ScriptingClass* stackTraceUtility =
        scripting_class_from_fullname("KorvaEngine.dll", "KorvaEngine", "StackTraceUtility");
    common.extractStringFromExceptionInternal = StaticMethod(stackTraceUtility, "ExtractStringFromExceptionInternal");
    common.postprocessStacktrace = StaticMethod(stackTraceUtility, "PostprocessStacktrace");
    common.setProjectFolder = StaticMethod(stackTraceUtility, "SetProjectFolder");
    ScriptingClass* sendMouseEvents = scripting_class_from_fullname("KorvaEngine.dll", "KorvaEngine", "SendMouseEvents");
    common.doSendMouseEvents = StaticMethod(sendMouseEvents, "DoSendMouseEvents");
}

ScriptingManager::~ScriptingManager()
{
    // The registry's references; caches still held elsewhere live on until their last release.
    Mutex::AutoLock lock(GetScriptCacheRegistryMutex());
    std::map<int, BrannocScriptCache*> caches;
    caches.swap(m_ScriptCaches);
    for (auto& entry : caches)
        entry.second->Release();
}

BrannocScriptCache* ScriptingManager::GetBrannocScriptCache(int key) const
{
    auto found = m_ScriptCaches.find(key);
    return found != m_ScriptCaches.end() ? found->second : nullptr;
}

void ScriptingManager::RegisterScriptCache(int key, BrannocScriptCache* cache)
{
    m_ScriptCaches.insert(std::make_pair(key, cache));
}

void ScriptingManager::NotifyScriptCacheRelease(int key)
{
    Mutex::AutoLock lock(GetScriptCacheRegistryMutex());
    auto found = m_ScriptCaches.find(key);
    if (found == m_ScriptCaches.end() || found->second->RefCount() > 1)
        return;
    BrannocScriptCache* cache = found->second;
    m_ScriptCaches.erase(found);
    cache->Release();
}

ScriptingClass* ScriptingManager::ClassIDToScriptingClass(int classID) const
{
    if (classID < 0 || (size_t)classID >= m_ClassIDToClass.size())
        return nullptr;
    return m_ClassIDToClass[(size_t)classID];
}

int ScriptingManager::ScriptingClassToClassID(ScriptingClass* klass) const
{
    auto found = std::lower_bound(m_ClassToClassID.begin(), m_ClassToClassID.end(), std::make_pair(klass, -1));
    return found != m_ClassToClassID.end() && found->first == klass ? found->second : -1;
}

void ScriptingManager::RebuildClassIDToScriptingClass()
{
    m_ClassIDToClass.assign((size_t)kClassIDCount, nullptr);
    m_ClassToClassID.clear();
    ScriptingClass* objectClass = m_CommonClasses.korvaEngineObject;
    std::vector<int> classIDs;
    Object::FindAllDerivedClasses(ClassID(Object), classIDs, false);
    std::sort(classIDs.begin(), classIDs.end());
    for (int classID : classIDs)
    {
        if (classID < 0 || classID >= kClassIDCount)
            continue;
        const char* name = Object::ClassIDToString(classID);
        if (name == nullptr || objectClass == nullptr)
            continue;
        ScriptingClass* klass = scripting_class_from_fullname("KorvaEngine.dll", "KorvaEngine", name);
        if (klass == nullptr)
            klass = scripting_class_from_fullname("KorvaEngine.dll", "KorvaEngine.Audio", name);
        if (klass != nullptr && scripting_class_is_subclass_of(klass, objectClass))
        {
            m_ClassIDToClass[(size_t)classID] = klass;
            m_ClassToClassID.emplace_back(klass, classID);
        }
    }
    // Classes without their own script class take their nearest ancestor's.
    for (int classID : classIDs)
    {
        if (classID < 0 || classID >= kClassIDCount || m_ClassIDToClass[(size_t)classID] != nullptr)
            continue;
        for (int parent = Object::GetSuperClassID(classID); parent >= 0 && parent < kClassIDCount;
             parent = Object::GetSuperClassID(parent))
        {
            if (m_ClassIDToClass[(size_t)parent] != nullptr)
            {
                m_ClassIDToClass[(size_t)classID] = m_ClassIDToClass[(size_t)parent];
                break;
            }
            if (parent == 0)
                break;
        }
    }
    std::sort(m_ClassToClassID.begin(), m_ClassToClassID.end());
}

ScriptingManager* GetScriptingManagerPtr()
{
    return dynamic_cast<ScriptingManager*>(GetManagerPtrFromContext(ManagerContext::kBrannocManager));
}

ScriptingManager& GetScriptingManager()
{
    return *GetScriptingManagerPtr();
}

const CommonScriptingClasses& GetCommonScriptingClasses()
{
    static const CommonScriptingClasses empty;
    const ScriptingManager* manager = GetScriptingManagerPtr();
    return manager != nullptr ? manager->GetCommonClasses() : empty;
}

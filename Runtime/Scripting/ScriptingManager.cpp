#include "Runtime/Scripting/ScriptingManager.h"

#include <algorithm>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"

namespace
{
ScriptingMethod StaticMethod(ScriptingClass* klass, const char* name)
{
    return scripting_class_get_method_from_name_filter(klass, name, -1, kMethodStaticOnly);
}
}

void FillCommonScriptingClasses(CommonScriptingClasses& common)
{
    common = CommonScriptingClasses();
    common.korvaEngineObject = scripting_class_from_fullname("KorvaEngine.dll", "KorvaEngine", "Object");
    common.collision = scripting_class_from_fullname("KorvaEngine.dll", "KorvaEngine", "Collision");
    common.contactPoint = scripting_class_from_fullname("KorvaEngine.dll", "KorvaEngine", "ContactPoint");
    common.genericList = scripting_class_from_name(scripting_get_corlib(), "System.Collections.Generic", "List`1");
    ScriptingClass* stackTraceUtility =
        scripting_class_from_fullname("KorvaEngine.dll", "KorvaEngine", "StackTraceUtility");
    common.extractStringFromExceptionInternal = StaticMethod(stackTraceUtility, "ExtractStringFromExceptionInternal");
    common.postprocessStacktrace = StaticMethod(stackTraceUtility, "PostprocessStacktrace");
    common.setProjectFolder = StaticMethod(stackTraceUtility, "SetProjectFolder");
    ScriptingClass* sendMouseEvents = scripting_class_from_fullname("KorvaEngine.dll", "KorvaEngine", "SendMouseEvents");
    common.doSendMouseEvents = StaticMethod(sendMouseEvents, "DoSendMouseEvents");
}

ScriptingManager::~ScriptingManager() = default;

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

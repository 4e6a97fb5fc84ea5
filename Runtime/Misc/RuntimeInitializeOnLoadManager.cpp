/*
 * Runs script methods listed in serialized index tables. An order list holds indices into the
 * method table; a method entry points to its class entry, and that to an assembly name and a
 * namespace name. Each link is range-checked before it is followed, and the class and method are
 * then found by name in the script runtime and invoked. A bad entry therefore costs only its own
 * method. The free functions at the end fetch the manager from its context slot.
 */
#include "Runtime/Misc/RuntimeInitializeOnLoadManager.h"

#include <cstdio>

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"

IMPLEMENT_CLASS(RuntimeInitializeOnLoadManager)
IMPLEMENT_OBJECT_SERIALIZE(RuntimeInitializeOnLoadManager)

namespace
{
template<class T>
bool InRange(const std::vector<T>& array, int32_t index)
{
    // With 3 entries, 0 to 2 pass while -1 and 3 fail. An empty array admits no index, so tables
    // that were never filled are covered too.
    return index >= 0 && (size_t)index < array.size();
}

// The entry argument is the method's index in m_ClassMethodInfos, not its position in the order
// list.
void LogBadEntry(const char* what, int32_t index, size_t count, int32_t entry)
{
    char message[256];
    // snprintf cuts a longer text to the buffer and still terminates it.
    std::snprintf(message, sizeof(message),
                  "RuntimeInitializeOnLoadManager: %s %d is out of range (%zu entries); on-load method entry %d skipped",
                  what, (int)index, count, (int)entry);
    ErrorString(message);
}
}

RuntimeInitializeOnLoadManager::RuntimeInitializeOnLoadManager(MemLabelId label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode)
{
}

RuntimeInitializeOnLoadManager::~RuntimeInitializeOnLoadManager()
{
}

void RuntimeInitializeOnLoadManager::ExecuteInitializeOnLoad()
{
    // Copies: a method may reach back into the manager.
    std::vector<int32_t> engineOrder = m_KorvaMethodExecutionOrders;
    ExecuteMethods(engineOrder);
    // Copied only after the engine's methods have run, so a change they make to this list still
    // takes effect.
    std::vector<int32_t> gameOrder = m_MethodExecutionOrders;
    ExecuteMethods(gameOrder);
}

void RuntimeInitializeOnLoadManager::ExecuteMethods(const std::vector<int32_t>& order)
{
    for (int32_t methodIndex : order)
    {
        if (!InRange(m_ClassMethodInfos, methodIndex))
        {
            LogBadEntry("method index", methodIndex, m_ClassMethodInfos.size(), methodIndex);
            continue;
        }
        // Copied for the same reason as the lists.
        const ClassMethodInfo methodInfo = m_ClassMethodInfos[(size_t)methodIndex];
        if (!InRange(m_ClassInfos, methodInfo.m_ClassIndex))
        {
            LogBadEntry("class index", methodInfo.m_ClassIndex, m_ClassInfos.size(), methodIndex);
            continue;
        }
        const ClassInfo classInfo = m_ClassInfos[(size_t)methodInfo.m_ClassIndex];
        if (!InRange(m_AssemblyNames, classInfo.m_AssemblyNameIndex))
        {
            LogBadEntry("assembly name index", classInfo.m_AssemblyNameIndex, m_AssemblyNames.size(), methodIndex);
            continue;
        }
        if (!InRange(m_NamespaceNames, classInfo.m_NamespaceIndex))
        {
            LogBadEntry("namespace index", classInfo.m_NamespaceIndex, m_NamespaceNames.size(), methodIndex);
            continue;
        }

        ScriptingClass* klass = scripting_class_from_fullname(
            m_AssemblyNames[(size_t)classInfo.m_AssemblyNameIndex].c_str(),
            m_NamespaceNames[(size_t)classInfo.m_NamespaceIndex].c_str(), classInfo.m_ClassName.c_str());
        if (klass == nullptr)
            continue;

        ScriptingMethod method = scripting_class_get_method_from_name(klass, methodInfo.m_MethodName.c_str(), 0);
        // An instance method is refused because the call below passes no target object.
        if (method.IsNull() || scripting_method_is_instance(method))
        {
            char message[512];
            std::snprintf(message, sizeof(message),
                          "RuntimeInitializeOnLoadManager: %s.%s has no static method %s without parameters",
                          scripting_class_get_namespace(klass), scripting_class_get_name(klass),
                          methodInfo.m_MethodName.c_str());
            ErrorString(message);
            continue;
        }
        ScriptingArguments arguments;
        // Reset for each method, so that one method's exception is not logged again for the next.
        ScriptingException* exception = nullptr;
        scripting_method_invoke(method, nullptr, arguments, &exception);
        if (exception != nullptr)
            Scripting::LogException(exception, 0, "");
    }
}

RuntimeInitializeOnLoadManager* GetRuntimeInitializeOnLoadManagerPtr()
{
    Object* manager = GetManagerPtrFromContext(ManagerContext::kRuntimeInitializeOnLoadManager);
    // The class check must come before the cast, which itself verifies nothing.
    if (manager == nullptr ||
        !Object::IsDerivedFromClassID(manager->GetClassID(), ClassID(RuntimeInitializeOnLoadManager)))
        return nullptr;
    return static_cast<RuntimeInitializeOnLoadManager*>(manager);
}

RuntimeInitializeOnLoadManager& GetRuntimeInitializeOnLoadManager()
{
    // The manager must already be loaded here; callers that cannot be sure of that use the pointer
    // form and test for null.
    return *GetRuntimeInitializeOnLoadManagerPtr();
}

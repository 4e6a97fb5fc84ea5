// Internal-call bindings of KorvaEngine.AsyncOperation (asset bundles, resources and text assets join it).
#include <cstring>

#include "Runtime/BaseClasses/GameObject.h"
#include "Platform/ScriptRuntime/ObjectLayout.h"
#include "Runtime/Misc/AsyncOperation.h"
#include "Runtime/Misc/ResourceManager.h"
#include "Runtime/Misc/UnloadUnusedAssetsOperation.h"
#include "Runtime/Scripting/GetComponent.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Scripting/TextAsset.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingExportUtility.h"

// KorvaEngine.AsyncOperation

// Called by the finalizer only: m_Ptr keeps its value.
void AsyncOperation_CUSTOM_InternalDestroy(ScriptingObjectWithIntPtrField<AsyncOperation> self)
{
    self.GetReference().Release();
}

void Register_KorvaEngine_AsyncOperation_InternalDestroy()
{
    scripting_add_internal_call("KorvaEngine.AsyncOperation::InternalDestroy",
                                (const void*)&AsyncOperation_CUSTOM_InternalDestroy);
}

// KorvaEngine.Resources

namespace
{
KorvaStr LowerAsciiPath(ICallString path)
{
    KorvaStr text = path.IsNull() ? KorvaStr() : KorvaStr(path.AsUTF8().c_str());
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return text;
}

bool IsSameOrDerivedClass(ScriptingClass* klass, ScriptingClass* wanted)
{
    return klass == wanted || (klass != nullptr && scripting_class_is_subclass_of(klass, wanted));
}
}

ScriptingObject* Resources_CUSTOM_Load(ICallString path, ScriptingObject* systemTypeInstance)
{
    Scripting::RaiseIfNull(systemTypeInstance);
    ScriptingClass* wanted = scripting_class_from_systemtypeinstance(systemTypeInstance);
    ResourceManager& resources = GetResourceManager();
    ResourceManager::Range range = resources.GetPathRange(LowerAsciiPath(path));
    for (ResourceManager::Container::iterator it = range.first; it != range.second; ++it)
    {
        const int instanceID = it->second.GetInstanceID();
        if (!IsObjectAvailable(instanceID))
            continue;
        resources.PreloadDependencies(instanceID);
        Object* object = it->second;
        ScriptingObject* wrapper = object != nullptr ? Scripting::ScriptingWrapperFor(object) : nullptr;
        if (wrapper == nullptr)
            continue;
        if (IsSameOrDerivedClass(scripting_object_get_class(wrapper), wanted))
            return wrapper;
        if (Object::IsDerivedFromClassID(object->GetClassID(), ClassID(GameObject)))
        {
            ScriptingGetComponentsArgs args;
            args.gameObject = static_cast<Korva::GameObject*>(object);
            args.systemTypeInstance = systemTypeInstance;
            args.onlyFirst = true;
            args.includeInactive = true;
            if (ScriptingObject* component = ScriptingGetComponentsOfTypeFromGameObject(args))
                return component;
        }
    }
    return nullptr;
}

void Resources_CUSTOM_UnloadAsset(ReadOnlyScriptingObjectOfType<Object> assetToUnload)
{
    Scripting::UnloadAssetFromScripting(assetToUnload.IsNull() ? nullptr : assetToUnload.GetPtr());
}

ScriptingObject* Resources_CUSTOM_UnloadUnusedAssets()
{
    AsyncOperation* operation = CreateUnloadUnusedAssetsOperation(true);
    if (operation == nullptr)
        return nullptr;
    // The operation's reference is the script object's, dropped by its finalizer.
    ScriptingObjectWithIntPtrField<AsyncOperation> wrapper{
        scripting_object_new(GetCommonScriptingClasses().asyncOperation)};
    if (wrapper.IsNull())
    {
        operation->Release();
        return nullptr;
    }
    wrapper.SetPtr(operation);
    return wrapper.object;
}

// KorvaEngine.TextAsset

ScriptingString* TextAsset_Get_Custom_PropText(ReadOnlyScriptingObjectOfType<TextAsset> self)
{
    // Up to the first zero byte.
    return scripting_string_new(self.GetReference().GetScript().c_str());
}

ScriptingArray* TextAsset_Get_Custom_PropBytes(ReadOnlyScriptingObjectOfType<TextAsset> self)
{
    const KorvaStr& script = self.GetReference().GetScript();
    ScriptingArray* array = scripting_array_new(GetCommonScriptingClasses().systemByte, 1, script.size());
    if (array != nullptr && !script.empty())
        std::memcpy(ScriptArrayElementAddress(array, 1, 0), script.data(), script.size());
    return array;
}

void Register_KorvaEngine_Resources_Load()
{
    scripting_add_internal_call("KorvaEngine.Resources::Load", (const void*)&Resources_CUSTOM_Load);
}

void Register_KorvaEngine_Resources_UnloadAsset()
{
    scripting_add_internal_call("KorvaEngine.Resources::UnloadAsset", (const void*)&Resources_CUSTOM_UnloadAsset);
}

void Register_KorvaEngine_Resources_UnloadUnusedAssets()
{
    scripting_add_internal_call("KorvaEngine.Resources::UnloadUnusedAssets",
                                (const void*)&Resources_CUSTOM_UnloadUnusedAssets);
}

void Register_KorvaEngine_TextAsset_get_text()
{
    scripting_add_internal_call("KorvaEngine.TextAsset::get_text", (const void*)&TextAsset_Get_Custom_PropText);
}

void Register_KorvaEngine_TextAsset_get_bytes()
{
    scripting_add_internal_call("KorvaEngine.TextAsset::get_bytes", (const void*)&TextAsset_Get_Custom_PropBytes);
}

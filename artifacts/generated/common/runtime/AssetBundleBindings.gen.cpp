// Internal-call bindings of KorvaEngine.AsyncOperation, AssetBundle, AssetBundleCreateRequest, Resources and TextAsset.
#include <cstring>

#include "Runtime/BaseClasses/GameObject.h"
#include "Platform/ScriptRuntime/ObjectLayout.h"
#include "Runtime/Misc/AssetBundle.h"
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

// KorvaEngine.AssetBundleCreateRequest: m_Ptr holds the operation, set by the engine when it makes the request. A
// zero m_Ptr raises NullReferenceException "GetRef", as the other m_Ptr bindings do.

ScriptingObject* AssetBundleCreateRequest_Get_Custom_PropAssetBundle(ScriptingObject* self)
{
    AssetBundleCreateRequest& request = ScriptingObjectWithIntPtrField<AssetBundleCreateRequest>{self}.GetReference();
    return Scripting::CachedWrapperOrNew(request.GetAssetBundle());
}

void AssetBundleCreateRequest_CUSTOM_DisableCompatibilityChecks(ScriptingObject* self)
{
    ScriptingObjectWithIntPtrField<AssetBundleCreateRequest>{self}.GetReference().SetEnableCompatibilityChecks(false);
}

void Register_KorvaEngine_AssetBundleCreateRequest_get_assetBundle()
{
    scripting_add_internal_call("KorvaEngine.AssetBundleCreateRequest::get_assetBundle",
                                (const void*)&AssetBundleCreateRequest_Get_Custom_PropAssetBundle);
}

void Register_KorvaEngine_AssetBundleCreateRequest_DisableCompatibilityChecks()
{
    scripting_add_internal_call("KorvaEngine.AssetBundleCreateRequest::DisableCompatibilityChecks",
                                (const void*)&AssetBundleCreateRequest_CUSTOM_DisableCompatibilityChecks);
}

// KorvaEngine.AssetBundle

ScriptingObject* AssetBundle_CUSTOM_LoadAsset_Internal(ReadOnlyScriptingObjectOfType<AssetBundle> self, ICallString name,
                                                       ScriptingObject* type)
{
    AssetBundle& bundle = self.GetReference();
    const KorvaStr path = name.IsNull() ? KorvaStr() : KorvaStr(name.AsUTF8().c_str());
    return Scripting::CachedWrapperOrNew(LoadNamedObjectFromAssetBundle(bundle, path, type));
}

ScriptingArray* AssetBundle_CUSTOM_LoadAssetWithSubAssets_Internal(ReadOnlyScriptingObjectOfType<AssetBundle> self,
                                                                   ICallString name, ScriptingObject* type)
{
    AssetBundle& bundle = self.GetReference();
    const KorvaStr path = name.IsNull() ? KorvaStr() : KorvaStr(name.AsUTF8().c_str());
    std::vector<Object*> objects;
    LoadAssetWithSubAssetFromAssetBundle(bundle, path, type, objects);
    return Scripting::CreateScriptingArrayFromEngineObjects(objects.data(), objects.size(), ClassID(Object));
}

void Register_KorvaEngine_AssetBundle_LoadAsset_Internal()
{
    scripting_add_internal_call("KorvaEngine.AssetBundle::LoadAsset_Internal",
                                (const void*)&AssetBundle_CUSTOM_LoadAsset_Internal);
}

void Register_KorvaEngine_AssetBundle_LoadAssetWithSubAssets_Internal()
{
    scripting_add_internal_call("KorvaEngine.AssetBundle::LoadAssetWithSubAssets_Internal",
                                (const void*)&AssetBundle_CUSTOM_LoadAssetWithSubAssets_Internal);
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

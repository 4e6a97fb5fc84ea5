// KorvaEngine.AssetBundle and the bundle requests.
#include "KorvaEngine/InternalCall.h"
#include "KorvaEngine/YieldInstructions.h"

namespace KorvaEngine
{
namespace
{
// The instance goes first, ahead of the arguments listed in the signature, which does not mention
// it. The type argument is a System.Type object, not a BrannocClass.
BrannocObject* ICall_LoadAsset_Internal(AssetBundle* self, BrannocString* name, BrannocObject* type)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<BrannocObject* (*)(AssetBundle*, BrannocString*, BrannocObject*)>(
        slot, "KorvaEngine.AssetBundle::LoadAsset_Internal(System.String,System.Type)", self, name, type);
}
BrannocArray* ICall_LoadAssetWithSubAssets_Internal(AssetBundle* self, BrannocString* name, BrannocObject* type)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<BrannocArray* (*)(AssetBundle*, BrannocString*, BrannocObject*)>(
        slot, "KorvaEngine.AssetBundle::LoadAssetWithSubAssets_Internal(System.String,System.Type)", self, name,
        type);
}
BrannocObject* ICall_get_assetBundle(AssetBundleCreateRequest* self)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<BrannocObject* (*)(AssetBundleCreateRequest*)>(
        slot, "KorvaEngine.AssetBundleCreateRequest::get_assetBundle()", self);
}
void ICall_DisableCompatibilityChecks(AssetBundleCreateRequest* self)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(AssetBundleCreateRequest*)>(
        slot, "KorvaEngine.AssetBundleCreateRequest::DisableCompatibilityChecks()", self);
}
}

// The checks run in a fixed order: null name, empty name, null type. The null test has to come
// before ToUTF8 reads the string. With a null name and a null type, the error is about the name.
Ref<Object> AssetBundle::LoadAsset(BrannocString* name, BrannocObject* type)
{
    if (name == nullptr)
        brannoc::RaiseNew("System", "NullReferenceException", "The input asset name cannot be null.");
    if (brannoc::ToUTF8(name).empty())
        brannoc::RaiseNew("System", "ArgumentException", "The input asset name cannot be empty.");
    if (type == nullptr)
        brannoc::RaiseNew("System", "NullReferenceException", "The input type cannot be null.");
    return LoadAsset_Internal(name, type);
}

Ref<Object> AssetBundle::LoadAsset_Internal(BrannocString* name, BrannocObject* type)
{
    // The static_cast does no runtime type check; the engine is relied on to return an Object or
    // null.
    return Ref<Object>(static_cast<Object*>(ICall_LoadAsset_Internal(this, name, type)));
}

BrannocArray* AssetBundle::LoadAssetWithSubAssets_Internal(BrannocString* name, BrannocObject* type)
{
    return ICall_LoadAssetWithSubAssets_Internal(this, name, type);
}

Ref<AssetBundle> AssetBundleCreateRequest::assetBundle()
{
    return Ref<AssetBundle>(static_cast<AssetBundle*>(ICall_get_assetBundle(this)));
}

void AssetBundleCreateRequest::DisableCompatibilityChecks()
{
    ICall_DisableCompatibilityChecks(this);
}

namespace
{
// Raises the runtime's exception for a null bundle. Without it, the C++ member call would go ahead
// with a null this.
AssetBundle* RequireBundle(AssetBundle* bundle)
{
    if (bundle == nullptr)
        brannoc::RaiseNew("System", "NullReferenceException", "");
    return bundle;
}
}

// Nothing is kept between calls: each one asks the bundle again with the stored path and type, and
// passes through LoadAsset's argument checks.
Ref<Object> AssetBundleRequest::asset()
{
    return RequireBundle(m_AssetBundle)->LoadAsset(m_Path, m_Type);
}

// Goes directly to the internal call, so the path and type reach the engine without the checks
// that asset() gets from LoadAsset.
BrannocArray* AssetBundleRequest::allAssets()
{
    return RequireBundle(m_AssetBundle)->LoadAssetWithSubAssets_Internal(m_Path, m_Type);
}
}

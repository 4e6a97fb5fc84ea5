#pragma once

// An asset bundle: named assets that scripts load by path and type. Bundles are not read from archives yet;
// a bundle's container is filled by whoever makes it (tests today).
#include <map>
#include <utility>
#include <vector>

#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Misc/AsyncOperation.h"
#include "Runtime/Scripting/Backend/ScriptingTypes.h"
#include "Runtime/Utilities/KorvaStr.h"

class AssetBundle : public NamedObject
{
    REGISTER_DERIVED_CLASS(AssetBundle, NamedObject)
    DECLARE_OBJECT_SERIALIZE()
public:
    // Keys are lower-case asset paths with '/' separators; an asset and its sub-assets share a key.
    typedef std::multimap<KorvaStr, PPtr<Object> > Container;
    typedef std::pair<Container::const_iterator, Container::const_iterator> Range;

    AssetBundle(MemLabelId label, ObjectCreationMode mode) : NamedObject(label, mode) {}
    ~AssetBundle() override;

    // Adds an entry under the path, lower-cased with '/' separators.
    void AddAsset(const KorvaStr& path, Object* asset);
    // The entries matching the path: a full path finds itself; a name without '/' is a short name matched
    // against the last component of each key (without its extension when the name has none).
    Range GetPathRange(const KorvaStr& path) const;
    Range GetAll() const { return Range(m_Container.begin(), m_Container.end()); }

private:
    Container m_Container;
};

// The first asset matching the name whose wrapper's class is the type's class or derives from it; null when none.
Object* LoadNamedObjectFromAssetBundle(AssetBundle& bundle, const KorvaStr& name, ScriptingObject* type);
// Appends every matching asset in container order; an empty name stands for every entry.
void LoadAssetWithSubAssetFromAssetBundle(AssetBundle& bundle, const KorvaStr& name, ScriptingObject* type,
                                          std::vector<Object*>& objects);

// The operation behind a bundle create request: complete at once, holding the bundle it made.
class AssetBundleCreateRequest : public AsyncOperation
{
public:
    explicit AssetBundleCreateRequest(AssetBundle* bundle) : m_AssetBundle(bundle) {}

    bool IsDone() override { return true; }
    float GetProgress() override { return 1.0f; }

    AssetBundle* GetAssetBundle() const { return m_AssetBundle; }
    bool GetEnableCompatibilityChecks() const { return m_EnableCompatibilityChecks; }
    void SetEnableCompatibilityChecks(bool enable) { m_EnableCompatibilityChecks = enable; }

private:
    PPtr<AssetBundle> m_AssetBundle;
    bool m_EnableCompatibilityChecks = true;
};

void RegisterClass_AssetBundle();

template<class TransferFunction>
void AssetBundle::Transfer(TransferFunction& transfer)
{
    // The stored form comes with bundle loading; only the name is transferred today.
    Super::Transfer(transfer);
}

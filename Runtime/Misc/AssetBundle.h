#pragma once

// An asset bundle: the object of a downloaded archive that lists its assets. Scripts load assets from it by path
// and type; an asset is loaded together with its preload range, scripts first.
#include <map>
#include <utility>
#include <vector>

#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Misc/AsyncOperation.h"
#include "Runtime/Scripting/Backend/ScriptingTypes.h"
#include "Runtime/Utilities/ConstantString.h"
#include "Runtime/Utilities/ConstantStringSerialization.h"
#include "Runtime/Utilities/KorvaStr.h"
#include "Runtime/Utilities/dynamic_array.h"

class KorvaWebStream;
class CachedKorvaWebStream;

class AssetBundle : public NamedObject
{
    REGISTER_DERIVED_CLASS(AssetBundle, NamedObject)
    DECLARE_OBJECT_SERIALIZE()
public:
    // One asset: its range of the preload table and the asset itself.
    struct AssetInfo
    {
        int preloadIndex = 0;
        int preloadSize = 0;
        PPtr<Object> asset;

        static const char* GetTypeString() { return "AssetInfo"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            transfer.Transfer(preloadIndex, "preloadIndex");
            transfer.Transfer(preloadSize, "preloadSize");
            transfer.Transfer(asset, "asset");
        }
    };

    // Keys are lower-case asset paths with '/' separators; an asset and its sub-assets share a key.
    typedef std::multimap<KorvaStr, AssetInfo> Container;
    typedef std::pair<Container::const_iterator, Container::const_iterator> Range;

    enum
    {
        kCreatedHideFlags = 61
    };

    AssetBundle(MemLabelId label, ObjectCreationMode mode);
    ~AssetBundle() override;
    // Leaves the registry and unloads the bundle's files outside the object-creation lock.
    void ReleaseBeforeDestruction() override;

    bool ShouldIgnoreInGarbageDependencyTracking() override { return true; }

    // Adds an entry under the path, lower-cased with '/' separators, with an empty preload range.
    void AddAsset(const KorvaStr& path, Object* asset);
    // The entries matching the path: a full path finds itself; a name without '/' is a short name matched
    // against the last component of each key (without its extension when the name has none).
    Range GetPathRange(const KorvaStr& path) const;
    Range GetAll() const { return Range(m_Container.begin(), m_Container.end()); }

    // Appends the preload range of every entry whose asset is the instance ID; true when one matched.
    bool GetPreloadData(int instanceID, dynamic_array<int>& ids) const;
    // The preload table's instance IDs of [preloadIndex, preloadIndex + preloadSize), clamped to the table.
    void GetPreloadRange(const AssetInfo& info, dynamic_array<int>& ids) const;

    // Releases the web stream, and a cached bundle's hold on its cache entry.
    void ThreadedCleanup();

    // Set once, by the opening from a web stream: the stream is retained until the bundle goes; the streams the
    // persistent manager opened for it are unloaded then.
    void SetWebStream(KorvaWebStream* stream, const KorvaStr& archiveName, const std::vector<KorvaStr>& openedFiles);
    KorvaWebStream* GetWebStream() const { return m_KorvaWebStream; }
    // The archive this bundle was opened from: its first file's name.
    const KorvaStr& GetArchiveName() const { return m_ArchiveName; }
    void SetArchiveName(const KorvaStr& name) { m_ArchiveName = name; }

    std::vector<PPtr<Object> > m_PreloadTable;
    Container m_Container;
    AssetInfo m_MainAsset;
    uint32_t m_RuntimeCompatibility;
    ConstantString m_AssetBundleName;
    std::vector<ConstantString> m_Dependencies;
    bool m_IsStreamedSceneAssetBundle;

private:
    KorvaWebStream* m_KorvaWebStream;
    CachedKorvaWebStream* m_CachedKorvaWebStream;
    KorvaStr m_ArchiveName;
    std::vector<KorvaStr> m_OpenedFiles;
};

// Loads the preload range of the entry (only its scripts with scriptsOnly), with what the bundle's dependencies
// preload for those objects, in preload order.
void ForcePreload(AssetBundle& bundle, const AssetBundle::AssetInfo& info, bool scriptsOnly);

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
    Super::Transfer(transfer);
    transfer.SetVersion(3);
    transfer.Transfer(m_PreloadTable, "m_PreloadTable");
    if (transfer.IsOldVersion(1))
    {
        // Version 1 kept plain references: each becomes an asset with an empty preload range.
        std::multimap<KorvaStr, PPtr<Object> > container;
        PPtr<Object> mainAsset;
        transfer.Transfer(container, "m_Container");
        transfer.Transfer(mainAsset, "m_MainAsset");
        m_Container.clear();
        for (const std::pair<const KorvaStr, PPtr<Object> >& entry : container)
        {
            AssetInfo info;
            info.asset = entry.second;
            m_Container.insert(Container::value_type(entry.first, info));
        }
        m_MainAsset = AssetInfo();
        m_MainAsset.asset = mainAsset;
    }
    else
    {
        transfer.Transfer(m_Container, "m_Container");
        transfer.Transfer(m_MainAsset, "m_MainAsset");
    }
    if (transfer.IsRemapPPtrTransfer())
        return;

    transfer.Transfer(m_RuntimeCompatibility, "m_RuntimeCompatibility");
    TransferConstantString(m_AssetBundleName, "m_AssetBundleName", kNoTransferFlags, kMemString, transfer);

    std::vector<KorvaStr> dependencies;
    if (!transfer.IsReading())
        for (const ConstantString& name : m_Dependencies)
            dependencies.push_back(name.c_str());
    transfer.Transfer(dependencies, "m_Dependencies");
    if (transfer.IsReading() && transfer.DidReadLastProperty())
    {
        m_Dependencies.clear();
        for (const KorvaStr& name : dependencies)
            m_Dependencies.push_back(ConstantString(name.c_str(), kMemString));
    }

    transfer.Transfer(m_IsStreamedSceneAssetBundle, "m_IsStreamedSceneAssetBundle");
    transfer.Align();
}

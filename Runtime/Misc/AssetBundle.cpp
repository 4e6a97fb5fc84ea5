/*
 * Finds and loads assets by name from a bundle and manages what the bundle holds open. Names are
 * normalised and resolved to a range of container entries; each entry then has its preload objects
 * resolved, its type checked and its asset collected. Preload ids come from the bundle's own table
 * and, through the bundle manager, from its dependencies. Teardown has two stages,
 * ReleaseBeforeDestruction and then ThreadedCleanup, which the destructor runs again.
 */
#include "Runtime/Misc/AssetBundle.h"

#include <algorithm>

#include "PlatformDependent/CommonWebPlugin/KorvaWebStream.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Misc/AssetBundleManager.h"
#include "Runtime/Misc/CachingManager.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

IMPLEMENT_CLASS(AssetBundle)
IMPLEMENT_OBJECT_SERIALIZE(AssetBundle)

AssetBundle::AssetBundle(MemLabelId label, ObjectCreationMode mode)
    : NamedObject(label, mode), m_RuntimeCompatibility(0), m_IsStreamedSceneAssetBundle(false),
      m_KorvaWebStream(nullptr), m_CachedKorvaWebStream(nullptr)
{
    SetHideFlags(kCreatedHideFlags);
}

AssetBundle::~AssetBundle()
{
    // Done already when destroyed through DestroySingleObject or UnloadObject.
    ReleaseBeforeDestruction();
    ThreadedCleanup();
}

void AssetBundle::ReleaseBeforeDestruction()
{
    // First out of the registry: the loading thread may be reading this bundle's preload ranges.
    GetAssetBundleManager().RemoveAssetBundle(*this);
    // The objects loaded from the files stay; the files go, and a later bundle of the same archive reads anew.
    // The persistent manager's lock comes before the object-creation lock, so this runs before that is taken.
    if (PersistentManager* manager = GetPersistentManagerPtr())
        for (const KorvaStr& path : m_OpenedFiles)
            manager->UnloadStream(path, true);
    // Emptying the list keeps the destructor's second pass from unloading the same paths again.
    m_OpenedFiles.clear();
}

// Drops the bundle's reference on the web stream and deletes the cached stream, which it owns.
// Each pointer is nulled afterwards, so a repeated call does nothing.
void AssetBundle::ThreadedCleanup()
{
    if (m_KorvaWebStream != nullptr)
    {
        m_KorvaWebStream->Release();
        m_KorvaWebStream = nullptr;
    }
    if (m_CachedKorvaWebStream != nullptr)
    {
        // The cached stream has to be told while it still exists, so this precedes the delete.
        m_CachedKorvaWebStream->DidUnloadAssetBundle();
        KORVA_DELETE(m_CachedKorvaWebStream, kMemFile);
        m_CachedKorvaWebStream = nullptr;
    }
}

void AssetBundle::SetWebStream(KorvaWebStream* stream, const KorvaStr& archiveName,
                               const std::vector<KorvaStr>& openedFiles)
{
    // Retaining the new stream before releasing the old one matters when both are the same: the
    // other order could drop the last reference. A null stream just clears the current one.
    if (stream != nullptr)
        stream->Retain();
    if (m_KorvaWebStream != nullptr)
        m_KorvaWebStream->Release();
    m_KorvaWebStream = stream;
    m_ArchiveName = archiveName;
    // These are the paths that ReleaseBeforeDestruction later unloads.
    m_OpenedFiles = openedFiles;
}

namespace assetbundle
{
// Container keys and lookups both pass through here, which makes matching independent of case and
// slash style: "Assets\Hero.PNG" becomes "assets/hero.png". Only the ASCII letters A to Z are
// lowered.
KorvaStr NormalizedPath(const KorvaStr& path)
{
    KorvaStr normalized = path;
    for (char& c : normalized)
    {
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
        else if (c == '\\')
            c = '/';
    }
    return normalized;
}

KorvaStr LastComponent(const KorvaStr& path)
{
    // Looks for '/' only, so the path must be normalised already.
    const size_t slash = path.rfind('/');
    return slash == KorvaStr::npos ? path : path.substr(slash + 1);
}

KorvaStr WithoutExtension(const KorvaStr& name)
{
    const size_t dot = name.rfind('.');
    const size_t slash = name.rfind('/');
    // A dot before the last slash belongs to a folder name, so "a.b/c" stays whole, while
    // "a/c.tar.gz" loses only ".gz".
    if (dot == KorvaStr::npos || (slash != KorvaStr::npos && dot < slash))
        return name;
    return name.substr(0, dot);
}

bool HasExtension(const KorvaStr& name)
{
    return WithoutExtension(name).size() != name.size();
}

// The asset's wrapper class is the wanted class or derives from it.
bool MatchesType(Object* asset, ScriptingClass* wanted)
{
    if (asset == nullptr)
        return false;
    // An asset without a scripting wrapper is rejected even when no type is wanted.
    ScriptingObject* wrapper = Scripting::ScriptingWrapperFor(asset);
    if (wrapper == nullptr)
        return false;
    if (wanted == nullptr)
        return true;
    ScriptingClass* klass = scripting_object_get_class(wrapper);
    return klass == wanted || scripting_class_is_subclass_of(klass, wanted);
}

void ProcessAssetBundleEntries(AssetBundle& bundle, AssetBundle::Range range, ScriptingObject* type,
                               std::vector<Object*>& objects, bool stopAtFirst)
{
    ScriptingClass* wanted = type != nullptr ? scripting_class_from_systemtypeinstance(type) : nullptr;
    for (AssetBundle::Container::const_iterator it = range.first; it != range.second; ++it)
    {
        const AssetBundle::AssetInfo& info = it->second;
        // Preloading happens in two steps: a scripts-only pass before the type check, then the
        // full pass for matching assets alone. Entries of the wrong type are thus skipped without
        // their full preload.
        ForcePreload(bundle, info, true);
        Object* asset = info.asset;
        if (!MatchesType(asset, wanted))
            continue;
        ForcePreload(bundle, info, false);
        objects.push_back(asset);
        if (stopAtFirst)
            return;
    }
}
}

void AssetBundle::AddAsset(const KorvaStr& path, Object* asset)
{
    AssetInfo info;
    info.asset = PPtr<Object>(asset);
    m_Container.insert(Container::value_type(assetbundle::NormalizedPath(path), info));
}

// A path with a slash must equal the whole key, extension included. A bare name is compared with
// the last component of each key: "Hero" finds "assets/hero.prefab", and so does "hero.prefab".
// The first match in container order wins.
AssetBundle::Range AssetBundle::GetPathRange(const KorvaStr& path) const
{
    KorvaStr name = assetbundle::NormalizedPath(path);
    if (name.find('/') == KorvaStr::npos)
    {
        const bool withExtension = assetbundle::HasExtension(name);
        for (Container::const_iterator it = m_Container.begin(); it != m_Container.end(); ++it)
        {
            const KorvaStr component =
                assetbundle::LastComponent(withExtension ? it->first : assetbundle::WithoutExtension(it->first));
            if (component == name)
            {
                // Switching to the full key lets equal_range return every entry stored under that
                // path. Without a match, the name equals no key and the range is empty.
                name = it->first;
                break;
            }
        }
    }
    return m_Container.equal_range(name);
}

void AssetBundle::GetPreloadRange(const AssetInfo& info, dynamic_array<int>& ids) const
{
    // The range comes from the file: only the part inside the table counts.
    const int64_t tableSize = (int64_t)m_PreloadTable.size();
    // The sum is done in 64 bits so that a large index plus size cannot overflow. With a table of
    // 10, index 8 and size 5 give entries 8 and 9; index -2 and size 5 give 0 to 2. A negative
    // size counts as 0.
    const int64_t begin = std::clamp<int64_t>(info.preloadIndex, 0, tableSize);
    const int64_t end = std::clamp<int64_t>((int64_t)info.preloadIndex + std::max(info.preloadSize, 0), begin,
                                            tableSize);
    for (int64_t i = begin; i < end; ++i)
        ids.push_back(m_PreloadTable[(size_t)i].GetInstanceID());
}

bool AssetBundle::GetPreloadData(int instanceID, dynamic_array<int>& ids) const
{
    bool found = false;
    // The container is ordered by path, so finding an object means scanning everything. The scan
    // does not stop at a hit, because one object may be listed under several paths; the ids of
    // each are appended.
    for (const Container::value_type& entry : m_Container)
    {
        if (entry.second.asset.GetInstanceID() != instanceID)
            continue;
        GetPreloadRange(entry.second, ids);
        found = true;
    }
    return found;
}

void ForcePreload(AssetBundle& bundle, const AssetBundle::AssetInfo& info, bool scriptsOnly)
{
    dynamic_array<int> ids(kMemTempAlloc);
    bundle.GetPreloadRange(info, ids);
    // Extends the bundle's own ids with what its dependencies contribute before anything is
    // resolved.
    GetAssetBundleManager().CollectPreloadData(bundle.m_Dependencies, ids, scriptsOnly);
    for (size_t i = 0; i < ids.size(); ++i)
    {
        PPtr<Object> object;
        object.SetInstanceID(ids[i]);
        object.Resolve();
    }
}

Object* LoadNamedObjectFromAssetBundle(AssetBundle& bundle, const KorvaStr& name, ScriptingObject* type)
{
    std::vector<Object*> objects;
    // Stops at the first match, so the list holds at most one object; an unknown name or wrong
    // type leads to null.
    assetbundle::ProcessAssetBundleEntries(bundle, bundle.GetPathRange(name), type, objects, true);
    return objects.empty() ? nullptr : objects[0];
}

void LoadAssetWithSubAssetFromAssetBundle(AssetBundle& bundle, const KorvaStr& name, ScriptingObject* type,
                                          std::vector<Object*>& objects)
{
    // An empty name selects the whole container. Matches are appended, so anything already in
    // objects stays.
    assetbundle::ProcessAssetBundleEntries(bundle, name.empty() ? bundle.GetAll() : bundle.GetPathRange(name), type,
                                           objects, false);
}

/*
 * Turns a decoded web stream into a registered asset bundle. The checks that need only the stream
 * come first; then the files are registered under the archive's prefix, the bundle object is
 * looked up in the first serialized file, and the bundle manager is given its name and levels. The
 * paths loaded by this call are collected on the way: a failure unloads exactly those, and a
 * success hands them to the bundle along with the stream.
 */
#include "Runtime/Misc/AssetBundleUtility.h"

#include <algorithm>
#include <vector>

#include "PlatformDependent/CommonWebPlugin/FileStream.h"
#include "PlatformDependent/CommonWebPlugin/KorvaWebStream.h"
#include "Runtime/Misc/AssetBundle.h"
#include "Runtime/Misc/AssetBundleManager.h"
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/Utilities/TextUtilities.h"
#include "Runtime/VirtualFileSystem/AssetBundleFileSystem.h"

namespace assetbundleutility
{
// Must match the literal that AssetBundleManager::GetAssetBundleScenePath puts before a level
// name, or the scene paths built there won't name the files registered here.
const char kBuildPlayerPrefix[] = "BuildPlayer-";

void Refuse(const char* reason)
{
    ErrorString(Format("The asset bundle can't be opened: %s", reason).c_str());
}

void UnloadFiles(const std::vector<KorvaStr>& files)
{
    for (const KorvaStr& path : files)
        GetPersistentManager().UnloadStream(path, true);
}

// The levels of a streamed-scene bundle: its "BuildPlayer-<level>" files, each level once.
std::vector<KorvaStr> SceneLevelNames(const FileStream::Directory& directory)
{
    std::vector<KorvaStr> levels;
    // sizeof counts the terminating zero: 13 - 1 = 12 characters.
    const size_t prefixLength = sizeof(kBuildPlayerPrefix) - 1;
    for (const FileStream::Data& entry : directory)
    {
        const KorvaStr name = GetLastPathNameComponent(entry.name);
        if (name.compare(0, prefixLength, kBuildPlayerPrefix) != 0)
            continue;
        // "BuildPlayer-Forest" and "BuildPlayer-Forest.sharedAssets" both give "Forest", which is
        // kept once. A file named just "BuildPlayer-" gives an empty level and is dropped.
        const KorvaStr level = DeletePathNameExtension(name.substr(prefixLength));
        if (!level.empty() && std::find(levels.begin(), levels.end(), level) == levels.end())
            levels.push_back(level);
    }
    return levels;
}
}

AssetBundle* OpenAssetBundleFromWebStream(KorvaWebStream& stream)
{
    if (stream.HasError())
    {
        assetbundleutility::Refuse(stream.GetError().c_str());
        return nullptr;
    }
    // Finished: its levels were counted on this thread, which read the decoder under the stream list's lock.
    if ((!stream.IsFinished() && !stream.IsDecompressionDone()) || stream.GetDecoder() == nullptr)
    {
        assetbundleutility::Refuse("its download is not decoded yet.");
        return nullptr;
    }
    FileStream& decoder = *stream.GetDecoder();
    // Only the two in-memory decoder types leave files that can be registered from here.
    if (decoder.GetType() != kFileStreamCompressedMemory && decoder.GetType() != kFileStreamUncompressedMemory)
    {
        assetbundleutility::Refuse("its files went to the bundle cache.");
        return nullptr;
    }
    const FileStream::Directory directory = decoder.GetDirectory();
    if (directory.empty())
    {
        assetbundleutility::Refuse("it holds no files.");
        return nullptr;
    }
    // A finished stream whose thread has not finished the decoder yet: every file must be complete.
    for (const FileStream::Data& entry : directory)
    {
        if (entry.path.empty())
        {
            assetbundleutility::Refuse("its download is not decoded yet.");
            return nullptr;
        }
    }

    // Every file is named below the prefix of the archive, which is the first file.
    const KorvaStr archiveName = directory.front().name;
    const KorvaStr prefix = GetAbsoluteAssetBundlePrefix(archiveName);
    KorvaStr firstSerializedFile;
    for (const FileStream::Data& entry : directory)
    {
        // The first match in directory order counts, as the bundle object is looked for in this
        // file alone.
        if (!entry.path.empty() && IsSerializedFileAssetFilePath(entry.name))
        {
            firstSerializedFile = prefix + entry.name;
            break;
        }
    }
    if (firstSerializedFile.empty())
    {
        assetbundleutility::Refuse("it holds no serialized file.");
        return nullptr;
    }
    PersistentManager& manager = GetPersistentManager();
    // Checked before any file is registered: the open bundle's aliases must stay.
    if (manager.IsStreamLoaded(firstSerializedFile))
    {
        assetbundleutility::Refuse("an asset bundle with the same files is already loaded.");
        return nullptr;
    }

    std::vector<KorvaStr> opened;
    // Held over the whole loop, so another thread that takes this lock doesn't see the archive
    // half registered.
    manager.Lock();
    for (const FileStream::Data& entry : directory)
    {
        if (entry.path.empty())
            continue;
        const KorvaStr archivePath = prefix + entry.name;
        // Files that aren't serialized only get an archive path that leads to their decoded data;
        // the persistent manager isn't told of them.
        if (!IsSerializedFileAssetFilePath(entry.name))
        {
            GetAssetBundleFileSystem()->AddPath(archivePath, entry.path);
            continue;
        }
        // A path that was loaded before stays out of the opened list, so a later failure here
        // won't unload it.
        if (manager.IsStreamLoaded(archivePath))
            continue;
        // An unreadable file is logged and the loop goes on; whether the opening fails is decided
        // by the search for the bundle object.
        if (manager.LoadFileStream(archivePath, entry.path, kNoTransferInstructionFlags, 0, -1))
            opened.push_back(archivePath);
        else
            ErrorString(Format("The asset bundle's file '%s' can't be read.", entry.name.c_str()).c_str());
    }
    manager.Unlock();

    // The bundle is the bundle object of the first serialized file.
    AssetBundle* bundle = nullptr;
    dynamic_array<int64_t> fileIDs(kMemTempAlloc);
    dynamic_array<int> classIDs(kMemTempAlloc);
    manager.GetAllFileIDsAndClassIDsFromPath(firstSerializedFile, fileIDs, classIDs);
    // The two arrays run in parallel, entry i of each describing the same object. The search ends
    // at the first bundle that resolves.
    for (size_t i = 0; i < fileIDs.size() && i < classIDs.size() && bundle == nullptr; ++i)
    {
        if (classIDs[i] != ClassID(AssetBundle))
            continue;
        PPtr<AssetBundle> found;
        found.SetInstanceID(manager.GetInstanceIDFromPathAndFileID(firstSerializedFile, fileIDs[i]));
        bundle = found.Resolve();
    }
    if (bundle == nullptr)
    {
        assetbundleutility::Refuse("its first serialized file holds no asset bundle.");
        assetbundleutility::UnloadFiles(opened);
        return nullptr;
    }
    // A stream or an archive name is set only by an opening, so this object belongs to an earlier
    // one and must be neither changed nor destroyed.
    if (bundle->GetWebStream() != nullptr || !bundle->GetArchiveName().empty())
    {
        assetbundleutility::Refuse("an asset bundle with the same files is already loaded.");
        assetbundleutility::UnloadFiles(opened);
        return nullptr;
    }

    std::vector<KorvaStr> levels;
    if (bundle->m_IsStreamedSceneAssetBundle)
        levels = assetbundleutility::SceneLevelNames(directory);
    // Set before registering: once the bundle is in the registry, another thread may ask for a
    // scene path, which is built from this name.
    bundle->SetArchiveName(archiveName);
    if (!GetAssetBundleManager().AddAssetBundle(*bundle, levels))
    {
        // The manager has already logged the reason. SetWebStream hasn't run yet, so the bundle
        // doesn't know the opened files and they have to be unloaded here, after the object is
        // gone.
        DestroySingleObject(bundle);
        assetbundleutility::UnloadFiles(opened);
        return nullptr;
    }
    // Comes last because from here on the bundle is responsible for the stream reference and for
    // unloading the opened files.
    bundle->SetWebStream(&stream, archiveName, opened);
    return bundle;
}

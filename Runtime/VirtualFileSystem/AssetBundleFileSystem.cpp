/*
 * Redirects paths below an archive root to real files by rewriting file entries. AddPath mounts
 * the handler and fills the table. When the file system later picks this handler for a path,
 * InitializeFileEntry looks up the part below the root and passes the entry to the handler of the
 * real path. The I/O methods only report failure, because working entries are meant to leave here
 * in another handler's care.
 */
#include "Runtime/VirtualFileSystem/AssetBundleFileSystem.h"

#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"
#include "Runtime/VirtualFileSystem/LocalFileSystemHandler.h"

const char* const kArchiveRootPath = "archive:/";

namespace
{
AssetBundleFileSystem* gAssetBundleFileSystem = nullptr;

void CleanupAssetBundleFileSystem()
{
    if (gAssetBundleFileSystem == nullptr)
        return;
    // The file system outlives this cleanup: it must not keep routing paths to a destroyed handler.
    if (gAssetBundleFileSystem->IsMounted())
        GetFileSystem().UnmountHandler(gAssetBundleFileSystem);
    KORVA_DELETE(gAssetBundleFileSystem, kMemFile);
}

RegisterRuntimeInitializeAndCleanup s_AssetBundleFileSystemCallbacks(nullptr, CleanupAssetBundleFileSystem);
}

// The first call creates the instance unmounted; it takes part in path lookup only once AddPath
// has mounted it.
AssetBundleFileSystem* GetAssetBundleFileSystem()
{
    if (gAssetBundleFileSystem == nullptr)
        gAssetBundleFileSystem = KORVA_NEW(AssetBundleFileSystem, kMemFile)(kArchiveRootPath);
    return gAssetBundleFileSystem;
}

AssetBundleFileSystem::AssetBundleFileSystem(const char* root)
    : m_FallbackHandler(nullptr)
    , m_Root(root != nullptr ? root : "")
    , m_Mounted(false)
{
    // Neither marker can be a relative path: "" is the root itself and "<>" is no file name.
    m_Redirections.set_empty_key(KorvaStr());
    // dense_hash_map needs this key only for erasing, whereas the empty key must be set before the
    // first insertion.
    m_Redirections.set_deleted_key(KorvaStr("<>"));
}

AssetBundleFileSystem::~AssetBundleFileSystem()
{
    KORVA_DELETE(m_FallbackHandler, kMemFile);
}

// MountHandler does not check for duplicates, so the flag keeps repeated AddPath calls from
// mounting the handler again.
void AssetBundleFileSystem::MountToGlobalFileSystem()
{
    if (m_Mounted)
        return;
    GetFileSystem().MountHandler(this);
    m_Mounted = true;
}

// AddPath and InitializeFileEntry both build their keys here, which is what makes them match. With
// the root "archive:/", "archive:/data/a" gives "data/a"; null gives an empty string.
KorvaStr AssetBundleFileSystem::GetRelativeFileSystemPath(const char* path) const
{
    if (path == nullptr)
        return KorvaStr();
    return KorvaStr(SkipPathPrefix(path, m_Root.c_str(), m_Root.size(), true));
}

void AssetBundleFileSystem::AddPath(const KorvaStr& archivePath, const KorvaStr& realPath)
{
    // Comes before the checks, so the handler is mounted even when the redirection is then
    // refused.
    MountToGlobalFileSystem();
    const KorvaStr relative = GetRelativeFileSystemPath(archivePath.c_str());
    // The table's own markers cannot be keys, and a real path inside the archive root would resolve forever.
    if (relative.empty() || relative == "<>" || IsAbsoluteFilePath(realPath.c_str()))
    {
        KorvaStr message("Cannot redirect the archive path ");
        message += archivePath;
        message += " to ";
        message += realPath;
        ErrorString(message.c_str());
        return;
    }
    // Replacing a target affects only entries initialised later; those already resolved hold the
    // earlier real path.
    m_Redirections[relative] = realPath;
}

void AssetBundleFileSystem::InitializeFileEntry(FileEntryData& entry)
{
    RedirectionMap::const_iterator found = m_Redirections.end();
    const KorvaStr relative = GetRelativeFileSystemPath(entry.path);
    // The table must not be searched for its own marker keys. Such paths, the bare root among
    // them, keep end() and count as not registered.
    if (!relative.empty() && relative != "<>")
        found = m_Redirections.find(relative);

    if (found == m_Redirections.end())
    {
        // An unregistered path still gets an initialised entry: the local handler receives it with
        // the path unchanged.
        FileSystemHandler* handler = m_FallbackHandler;
        if (handler == nullptr)
            handler = GetFileSystem().LocalFileSystem();
        handler->InitializeFileEntry(entry);
        return;
    }

    // From here on the entry belongs to the real file's handler.
    const KorvaStr realPath = found->second;
    entry.SetPath(realPath.c_str());
    // AddPath refuses real paths that begin with the root, so this lookup does not lead back here.
    // With "data/a" registered for "/cache/a", the entry now reads "/cache/a" and goes to
    // whichever handler takes that path.
    FileSystemHandler* handler = GetFileSystem().GetHandlerForPath(entry.path);
    handler->InitializeFileEntry(entry);
}

bool AssetBundleFileSystem::Open(FileEntryData&, FilePermission, FileAutoBehavior) { return false; }

// The count is cleared as well, so a caller that looks only at it sees that nothing was
// transferred. The other transfer methods do the same.
bool AssetBundleFileSystem::Read(FileEntryData&, uint64_t, uint64_t, void*, uint64_t& actual)
{
    actual = 0;
    return false;
}

bool AssetBundleFileSystem::Read(FileEntryData&, uint64_t, void*, uint64_t& actual)
{
    actual = 0;
    return false;
}

bool AssetBundleFileSystem::Write(FileEntryData&, uint64_t, uint64_t, const void*, uint64_t& actual)
{
    actual = 0;
    return false;
}

bool AssetBundleFileSystem::Write(FileEntryData&, uint64_t, const void*, uint64_t& actual)
{
    actual = 0;
    return false;
}

bool AssetBundleFileSystem::Close(FileEntryData&) { return false; }
bool AssetBundleFileSystem::Seek(FileEntryData&, uint64_t, FileOrigin) { return false; }
uint64_t AssetBundleFileSystem::Position(FileEntryData&) { return 0; }
bool AssetBundleFileSystem::SetLength(FileEntryData&, uint64_t) { return false; }
uint64_t AssetBundleFileSystem::Size(FileEntryData&) { return 0; }

// Claims everything below the root, registered or not; InitializeFileEntry sorts out the paths
// that have no redirection.
bool AssetBundleFileSystem::CanHandle(const char* path)
{
    return IsAbsoluteFilePath(path);
}

KorvaStr AssetBundleFileSystem::ToAbsolute(const char* path)
{
    const KorvaStr text(path != nullptr ? path : "");
    if (IsAbsoluteFilePath(text.c_str()))
        return text;
    return AppendPathName(m_Root, text);
}

// A case-sensitive prefix test: for "archive:/" the first nine characters must match exactly, so
// "Archive:/a" is not absolute here. Null is not absolute either.
bool AssetBundleFileSystem::IsAbsoluteFilePath(const char* path)
{
    return path != nullptr && std::strncmp(path, m_Root.c_str(), m_Root.size()) == 0;
}

void AssetBundleFileSystem::DestroyFileEntry(FileEntryData&) {}

const char* AssetBundleFileSystem::Name()
{
    return "ArchiveRedirect";
}

bool AssetBundleFileSystem::IsDir(const FileEntryData&) { return false; }
bool AssetBundleFileSystem::CreateAsDir(FileEntryData&) { return false; }
bool AssetBundleFileSystem::Delete(FileEntryData&, bool) { return false; }

// Registered paths cannot be listed through this handler; the result array and the cookie are left
// untouched.
bool AssetBundleFileSystem::Enumerate(const char*, FileEntryInfoArray&, bool, void**, FileEnumerationFlag)
{
    return false;
}

bool AssetBundleFileSystem::Exists(const FileEntryData&) { return false; }

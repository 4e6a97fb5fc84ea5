/*
 * Finds, opens and decodes baked GI items that are stored one per file under their hash. A
 * ReadHashedData overload passes its typed pointer to ReadHashedItem, which builds the relative
 * path and hands ReadHashedFile a callback; that opens the file, wraps it in a stream and lets the
 * matching LoadStream specialization create the object. The pointer's type alone picks both the
 * extension and the reader, so a new kind needs one of each. A failed read gives false and leaves
 * the caller's pointer null.
 */
#include "Runtime/GI/GIDataFiles.h"

#include <cstring>

#include "Runtime/File/FileUtilities.h"
#include "Runtime/GI/Enlighten/KorvaGeoStream.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/Utilities/TextUtilities.h"
#include "Runtime/VirtualFileSystem/AssetBundleFileSystem.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"

namespace
{
// Section arguments given to the kit's readers.
const Geo::u32 kSystemCoreSections = 0;
const Geo::u32 kInputWorkspaceSections = 4;
const Geo::u32 kProbeSetCoreSections = 0xFFFFFFFFu;
const Geo::u32 kAlbedoMaterialSections = 1;

// Stored values above 5 are folded to index 6, which falls outside the suffix table: 1 gives
// "sse", 9 gives "nil". The stored value is unsigned, so the special index -1 cannot be reached
// from here.
const char* PlatformSuffixForStoredPlatform(Geo::u16 platform)
{
    return GetCurrentPlatformExtension(platform <= 5 ? (int)platform : 6);
}

bool BeginsWith(const KorvaStr& text, const char* prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

KorvaStr WithPlatformSuffix(const char* extension, int platform)
{
    return KorvaStr(extension) + "." + GetCurrentPlatformExtension(platform);
}

// The null T pointer is never read; it only selects the GetHashedDataExtension overload. `out` is
// cleared first, so a file that cannot be opened leaves null rather than the caller's old pointer,
// which is not freed here.
template<class T>
bool ReadHashedItem(T*& out, const KorvaStr& folder, const Hash128& hash, int platform)
{
    out = nullptr;
    const KorvaStr relativePath = GetRelativeHashFilePath(hash, GetHashedDataExtension((const T*)nullptr, platform));
    return ReadHashedFile(folder, relativePath, [&out](Geo::IGeoStream& stream) {
        out = LoadStream<T>(stream);
        return out != nullptr;
    });
}
}

bool ReadHashedFile(const KorvaStr& folder, const KorvaStr& relativePath,
                    const std::function<bool(Geo::IGeoStream&)>& load)
{
    // The accessor lives on this stack frame and the stream reads through it, so `load` must take
    // all it needs before returning and must not keep the stream.
    FileAccessor file;
    // OpenFileForReading has already logged the missing file, so no second message is added.
    if (!OpenFileForReading(file, folder, relativePath))
        return false;
    KorvaGeoStream stream(file);
    const bool loaded = load(stream);
    // Closed before the result is looked at, so the success and failure paths both leave the file
    // closed.
    file.Close();
    if (!loaded)
    {
        ErrorString(Format("Failed reading from: '%s'.\n", relativePath.c_str()).c_str());
        return false;
    }
    return true;
}

// ---- chart masks

ChartMask* ChartMask::Create(int width, int height)
{
    ChartMask* mask = KORVA_NEW(ChartMask, kMemGI)();
    // Two allocations are made, the struct and then its texels; if the second fails the first is
    // undone, so the caller gets a complete mask or null. The texels are not initialised.
    if (mask == nullptr)
        return nullptr;
    mask->width = width;
    mask->height = height;
    if (width > 0 && height > 0)
    {
        // Widened before multiplying, because 65536 × 65536 would already overflow a 32-bit int.
        // Each index takes 4 bytes, so a 16 × 8 mask needs 512.
        const uint64_t bytes = (uint64_t)width * (uint64_t)height * 4;
        mask->data = (int32_t*)malloc_internal((size_t)bytes, 16, kMemGI, kAllocateOptionReturnNullIfOutOfMemory,
                                               __FILE__, __LINE__);
        if (mask->data == nullptr)
        {
            KORVA_DELETE(mask, kMemGI);
            return nullptr;
        }
    }
    return mask;
}

// Frees the texels and then the mask itself, so it must have come from Create and no member may be
// touched afterwards.
void ChartMask::Release()
{
    if (data != nullptr)
        KORVA_FREE(kMemGI, data);
    ChartMask* self = this;
    KORVA_DELETE(self, kMemGI);
}

bool ChartMask::Load(Geo::IGeoStream& stream)
{
    int32_t newWidth = 0, newHeight = 0;
    if (stream.Read(&newWidth, 4, 1) != 1 || stream.Read(&newHeight, 4, 1) != 1)
        return false;
    // A negative size is a broken file, not an empty mask.
    if (newWidth < 0 || newHeight < 0)
        return false;
    // Both sizes are known to be non-negative here, so the casts keep their values and the product
    // fits in 64 bits.
    const uint64_t texels = (uint64_t)newWidth * (uint64_t)newHeight;
    if (texels == 0)
        return true;
    // Counts whole texels: with 10 bytes left, 10 / 4 allows 2. The test comes before the old
    // texels are freed, so an oversized header neither costs the mask its contents nor causes a
    // huge allocation.
    if (texels > GetRemainingStreamBytes(stream) / 4)
        return false;
    if (data != nullptr)
        KORVA_FREE(kMemGI, data);
    width = newWidth;
    height = newHeight;
    data = (int32_t*)malloc_internal((size_t)(texels * 4), 16, kMemGI, kAllocateOptionReturnNullIfOutOfMemory,
                                     __FILE__, __LINE__);
    if (data == nullptr)
        return false;
    // From here on the old contents are gone: a short read returns false with the new size set and
    // the texels only partly filled. LoadStream throws such a mask away.
    return stream.Read(data, 4, (size_t)texels) == texels;
}

// ---- paths

KorvaStr GetRelativeHashFilePath(const Hash128& hash, const KorvaStr& extension)
{
    // The first two digits become a subfolder, which spreads the files out: a hash whose text
    // starts with "3fa0" and the extension "rsc.sse" give "3f/3fa0….rsc.sse".
    const KorvaStr text = Hash128ToString(hash);
    return text.substr(0, 2) + "/" + text + "." + extension;
}

KorvaStr GetAbsoluteHashFilePath(const KorvaStr& folder, const KorvaStr& relativePath)
{
    // Only a relative folder goes through PathToAbsolutePath; an absolute one is joined to the
    // relative path as it stands.
    if (IsAbsoluteFilePath(folder))
        return AppendPathName(folder, relativePath);
    return PathToAbsolutePath(AppendPathName(folder, relativePath));
}

bool OpenFileForReading(FileAccessor& file, const KorvaStr& folder, const KorvaStr& relativePath)
{
    if (file.Open(GetAbsoluteHashFilePath(folder, relativePath).c_str(), kReadPermission))
        return true;
    // The fallback applies to archive folders only: "archive:/a/b/c" is retried as
    // "archive:/a/Lightmaps", with the same relative path below it. The error is logged only once
    // both places have failed.
    if (BeginsWith(folder, kArchiveRootPath))
    {
        const KorvaStr lightmaps =
            AppendPathName(DeleteLastPathNameComponent(DeleteLastPathNameComponent(folder)), "Lightmaps");
        if (file.Open(GetAbsoluteHashFilePath(lightmaps, relativePath).c_str(), kReadPermission))
            return true;
    }
    ErrorString(Format("Failed opening GI file: '%s'.\n", relativePath.c_str()).c_str());
    return false;
}

const char* GetCurrentPlatformExtension(int index)
{
    static const char* const kSuffixes[] = { "ref", "sse", "nil", "ps3", "wiu", "neo" };
    if (index == -1)
        return "neo";
    // Checked after -1, which has its own answer, so other negative values and those above 5 never
    // index the table.
    if (index < 0 || index > 5)
        return "nil";
    return kSuffixes[index];
}

const char* GetPlatformSpecificExtension(const Enlighten::RadSystemCore* data)
{
    return data != nullptr ? PlatformSuffixForStoredPlatform(data->m_Platform) : GetCurrentPlatformExtension(0);
}

const char* GetPlatformSpecificExtension(const Enlighten::InputWorkspace* data)
{
    return data != nullptr ? PlatformSuffixForStoredPlatform(data->m_Platform) : GetCurrentPlatformExtension(0);
}

const char* GetPlatformSpecificExtension(const Enlighten::RadProbeSetCore* data)
{
    return data != nullptr ? PlatformSuffixForStoredPlatform(data->m_Platform) : GetCurrentPlatformExtension(0);
}

// The pointer parameter of these overloads is unnamed and serves only to choose the kind. With
// platform 1 this one gives "rsc.sse".
KorvaStr GetHashedDataExtension(const Enlighten::RadSystemCore*, int platform)
{
    return WithPlatformSuffix("rsc", platform);
}

KorvaStr GetHashedDataExtension(const Enlighten::InputWorkspace*, int platform)
{
    return WithPlatformSuffix("iws", platform);
}

KorvaStr GetHashedDataExtension(const Enlighten::RadProbeSetCore*, int platform)
{
    return WithPlatformSuffix("rpc", platform);
}

// This kind and the two below ignore the platform, so their file names are the same for every
// platform index.
KorvaStr GetHashedDataExtension(const Enlighten::PrecomputedVisibilityData*, int)
{
    return "vis";
}

KorvaStr GetHashedDataExtension(const Enlighten::TextureAlbedoWorkspaceMaterialData*, int)
{
    return "taw";
}

KorvaStr GetHashedDataExtension(const ChartMask*, int)
{
    return "ecm";
}

// ---- readers

template<> Enlighten::RadSystemCore* LoadStream<Enlighten::RadSystemCore>(Geo::IGeoStream& stream)
{
    return Enlighten::ReadRadSystemCore(stream, kSystemCoreSections);
}

template<> Enlighten::InputWorkspace* LoadStream<Enlighten::InputWorkspace>(Geo::IGeoStream& stream)
{
    return Enlighten::ReadInputWorkspace(stream, kInputWorkspaceSections);
}

template<> Enlighten::RadProbeSetCore* LoadStream<Enlighten::RadProbeSetCore>(Geo::IGeoStream& stream)
{
    return Enlighten::ReadRadProbeSetCore(stream, kProbeSetCoreSections);
}

template<> Enlighten::TextureAlbedoWorkspaceMaterialData*
LoadStream<Enlighten::TextureAlbedoWorkspaceMaterialData>(Geo::IGeoStream& stream)
{
    return Enlighten::ReadTextureAlbedoWorkspaceMaterialData(stream, kAlbedoMaterialSections);
}

// The file holds a 4-byte size followed by a block of that many bytes, which is used in place as
// the object. The block comes from Geo::AlignedMalloc, so whoever ends up owning it must release
// it with the matching kit call.
template<> Enlighten::PrecomputedVisibilityData* LoadStream<Enlighten::PrecomputedVisibilityData>(Geo::IGeoStream& stream)
{
    uint32_t size = 0;
    if (stream.Read(&size, 4, 1) != 1)
        return nullptr;
    // The block holds at least its header, and no more than the file still holds.
    if (size < sizeof(Enlighten::PrecomputedVisibilityData) || size > GetRemainingStreamBytes(stream))
        return nullptr;
    void* block = Geo::AlignedMalloc(size, 16);
    if (block == nullptr)
        return nullptr;
    // The count read is not compared; a failed read is caught through the stream's state below,
    // before ConvertEndian looks at the block.
    stream.Read(block, 1, size);
    Enlighten::PrecomputedVisibilityData* data = (Enlighten::PrecomputedVisibilityData*)block;
    if (!stream.IsOk() || !Enlighten::ConvertEndian(Enlighten::eConvertEndianNative, data, size))
    {
        Geo::AlignedFree(block);
        return nullptr;
    }
    return data;
}

template<> ChartMask* LoadStream<ChartMask>(Geo::IGeoStream& stream)
{
    // Starts as an empty mask that Load sizes from the file. A file with a zero width or height
    // therefore yields a valid mask without texels, not a failure.
    ChartMask* mask = ChartMask::Create(0, 0);
    if (mask == nullptr)
        return nullptr;
    if (!mask->Load(stream))
    {
        mask->Release();
        return nullptr;
    }
    return mask;
}

// These overloads are the way in from other files, since the template they forward to is local to
// this one.
bool ReadHashedData(Enlighten::RadSystemCore*& out, const KorvaStr& folder, const Hash128& hash, int platform)
{
    return ReadHashedItem(out, folder, hash, platform);
}

bool ReadHashedData(Enlighten::InputWorkspace*& out, const KorvaStr& folder, const Hash128& hash, int platform)
{
    return ReadHashedItem(out, folder, hash, platform);
}

bool ReadHashedData(Enlighten::RadProbeSetCore*& out, const KorvaStr& folder, const Hash128& hash, int platform)
{
    return ReadHashedItem(out, folder, hash, platform);
}

bool ReadHashedData(Enlighten::PrecomputedVisibilityData*& out, const KorvaStr& folder, const Hash128& hash,
                    int platform)
{
    return ReadHashedItem(out, folder, hash, platform);
}

bool ReadHashedData(Enlighten::TextureAlbedoWorkspaceMaterialData*& out, const KorvaStr& folder, const Hash128& hash,
                    int platform)
{
    return ReadHashedItem(out, folder, hash, platform);
}

bool ReadHashedData(ChartMask*& out, const KorvaStr& folder, const Hash128& hash, int platform)
{
    return ReadHashedItem(out, folder, hash, platform);
}

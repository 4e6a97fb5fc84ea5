#pragma once

// Precomputed GI data, one file per item named by the item's hash ("xx/<32 hex digits>.<extension>"), read
// through the kit's readers over a KorvaGeoStream.
#include <cstdint>
#include <functional>

#include "Platform/GIKit/EnlightenData.h"
#include "Runtime/Utilities/Hash128.h"
#include "Runtime/Utilities/KorvaStr.h"

class FileAccessor;

// One chart index per texel, row after row ("ecm" files).
struct ChartMask
{
    int32_t width = 0;
    int32_t height = 0;
    int32_t* data = nullptr; // width × height, 16-byte aligned; null when empty

    // Null when out of memory.
    static ChartMask* Create(int width, int height);
    void Release();
    // Width and height, then the indices; false on a short read, negative sizes or more texels than the stream
    // holds (an empty size reads nothing and keeps the old data).
    bool Load(Geo::IGeoStream& stream);
};

KorvaStr GetRelativeHashFilePath(const Hash128& hash, const KorvaStr& extension);
KorvaStr GetAbsoluteHashFilePath(const KorvaStr& folder, const KorvaStr& relativePath);
// Opens the file below the folder; under "archive:/" a missing file is looked for two folders up, in "Lightmaps".
bool OpenFileForReading(FileAccessor& file, const KorvaStr& folder, const KorvaStr& relativePath);

// The steps every ReadHashedData shares: opens the relative path below the folder, reads it with `load`, and logs
// "Failed reading from" when that fails.
bool ReadHashedFile(const KorvaStr& folder, const KorvaStr& relativePath,
                    const std::function<bool(Geo::IGeoStream&)>& load);

// Platform suffixes by index: 0 "ref", 1 "sse", 2 "nil", 3 "ps3", 4 "wiu", 5 "neo"; -1 "neo"; others "nil".
const char* GetCurrentPlatformExtension(int index);
// Null data gives index 0's entry; data gives its stored platform's.
const char* GetPlatformSpecificExtension(const Enlighten::RadSystemCore* data);
const char* GetPlatformSpecificExtension(const Enlighten::InputWorkspace* data);
const char* GetPlatformSpecificExtension(const Enlighten::RadProbeSetCore* data);

// A new item of the kind read from the stream, or null.
template<class T>
T* LoadStream(Geo::IGeoStream& stream);
template<> Enlighten::RadSystemCore* LoadStream<Enlighten::RadSystemCore>(Geo::IGeoStream& stream);
template<> Enlighten::InputWorkspace* LoadStream<Enlighten::InputWorkspace>(Geo::IGeoStream& stream);
template<> Enlighten::RadProbeSetCore* LoadStream<Enlighten::RadProbeSetCore>(Geo::IGeoStream& stream);
template<> Enlighten::PrecomputedVisibilityData* LoadStream<Enlighten::PrecomputedVisibilityData>(Geo::IGeoStream& stream);
template<> Enlighten::TextureAlbedoWorkspaceMaterialData*
LoadStream<Enlighten::TextureAlbedoWorkspaceMaterialData>(Geo::IGeoStream& stream);
template<> ChartMask* LoadStream<ChartMask>(Geo::IGeoStream& stream);

// Builds the item's name, opens and reads it; false with a logged error when the file is missing or unreadable.
bool ReadHashedData(Enlighten::RadSystemCore*& out, const KorvaStr& folder, const Hash128& hash, int platform);
bool ReadHashedData(Enlighten::InputWorkspace*& out, const KorvaStr& folder, const Hash128& hash, int platform);
bool ReadHashedData(Enlighten::RadProbeSetCore*& out, const KorvaStr& folder, const Hash128& hash, int platform);
bool ReadHashedData(Enlighten::PrecomputedVisibilityData*& out, const KorvaStr& folder, const Hash128& hash,
                    int platform);
bool ReadHashedData(Enlighten::TextureAlbedoWorkspaceMaterialData*& out, const KorvaStr& folder, const Hash128& hash,
                    int platform);
bool ReadHashedData(ChartMask*& out, const KorvaStr& folder, const Hash128& hash, int platform);

// The file extension of each kind, with the platform suffix for the platform-specific ones.
KorvaStr GetHashedDataExtension(const Enlighten::RadSystemCore*, int platform);
KorvaStr GetHashedDataExtension(const Enlighten::InputWorkspace*, int platform);
KorvaStr GetHashedDataExtension(const Enlighten::RadProbeSetCore*, int platform);
KorvaStr GetHashedDataExtension(const Enlighten::PrecomputedVisibilityData*, int platform);
KorvaStr GetHashedDataExtension(const Enlighten::TextureAlbedoWorkspaceMaterialData*, int platform);
KorvaStr GetHashedDataExtension(const ChartMask*, int platform);

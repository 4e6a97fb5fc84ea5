#pragma once

// The kit's precomputed data kinds. Each is stored in a format of the kit's own: a 4-byte magic, a 32-bit version,
// then the fields, little-endian. Readers return null on a bad magic or version, a short read, a count the stream
// does not hold, or a stream that is no longer good; every block comes from Geo::AlignedMalloc and goes back
// through the kind's delete.
#include <string>
#include <vector>

#include "Platform/GIKit/GeoBase.h"

namespace Enlighten
{
using Geo::GeoGuid;
using Geo::s32;
using Geo::u16;
using Geo::u32;
using Geo::u8;

// Platform numbers stored in the platform-specific kinds.
enum { kPlatformReference = 0, kPlatformNeon = 5 };

struct InputWorkspaceDebugPoint
{
    float position[3];
    float normal[3];
};

// A system's solved surface: which input point each output texel shows (-1 none).
struct RadSystemCore
{
    GeoGuid m_Guid; // first: the system's GUID is the core's first 16 bytes
    s32 m_EnvironmentResolution = 0;
    u16 m_Platform = 0;
    s32 m_OutputWidth = 0;
    s32 m_OutputHeight = 0;
    s32 m_AlbedoWidth = 0;
    s32 m_AlbedoHeight = 0;
    s32* m_TexelPoints = nullptr; // m_OutputWidth × m_OutputHeight
};

// A system's input points with their positions and normals.
struct InputWorkspace
{
    GeoGuid m_Guid;
    u16 m_Platform = 0;
    u32 m_NumPoints = 0;
    InputWorkspaceDebugPoint* m_Points = nullptr;
};

// Realtime light probes: their positions.
struct RadProbeSetCore
{
    GeoGuid m_Guid;
    s32 m_EnvironmentResolution = 0;
    u16 m_Platform = 0;
    u32 m_NumProbes = 0;
    float* m_Positions = nullptr; // 3 per probe
};

struct RadCubeMapCore
{
    GeoGuid m_Guid;
    s32 m_EnvironmentResolution = 0;
    u16 m_Platform = 0;
    s32 m_FaceWidth = 0;
};

// A system's visibility block: a 12-byte header, then m_NumWords 32-bit words.
struct PrecomputedVisibilityData
{
    u32 m_Magic;
    u32 m_Version;
    u32 m_NumWords;
};
inline u32* GetVisibilityWords(PrecomputedVisibilityData* data)
{
    return reinterpret_cast<u32*>(reinterpret_cast<unsigned char*>(data) + sizeof(PrecomputedVisibilityData));
}
inline const u32* GetVisibilityWords(const PrecomputedVisibilityData* data)
{
    return reinterpret_cast<const u32*>(reinterpret_cast<const unsigned char*>(data) +
                                        sizeof(PrecomputedVisibilityData));
}

// Which material each albedo texel belongs to.
struct TextureAlbedoWorkspaceMaterialData
{
    GeoGuid m_SystemGuid;
    s32 m_Width = 0;
    s32 m_Height = 0;
    u32 m_NumMaterials = 0;
    GeoGuid* m_MaterialGuids = nullptr;
    s32* m_TexelMaterials = nullptr; // m_Width × m_Height indices into m_MaterialGuids, -1 none
};

// Readers: the section argument says which sections the caller wants; every reader takes the whole record.
RadSystemCore* ReadRadSystemCore(Geo::IGeoStream& stream, u32 sections);
InputWorkspace* ReadInputWorkspace(Geo::IGeoStream& stream, u32 sections);
RadProbeSetCore* ReadRadProbeSetCore(Geo::IGeoStream& stream, u32 sections);
RadCubeMapCore* ReadRadCubeMapCore(Geo::IGeoStream& stream, u32 sections);
TextureAlbedoWorkspaceMaterialData* ReadTextureAlbedoWorkspaceMaterialData(Geo::IGeoStream& stream, u32 sections);

// Writers, for fixtures and tools.
bool WriteRadSystemCore(const RadSystemCore& core, Geo::IGeoStream& stream);
bool WriteInputWorkspace(const InputWorkspace& workspace, Geo::IGeoStream& stream);
bool WriteRadProbeSetCore(const RadProbeSetCore& core, Geo::IGeoStream& stream);
bool WriteRadCubeMapCore(const RadCubeMapCore& core, Geo::IGeoStream& stream);
bool WriteTextureAlbedoWorkspaceMaterialData(const TextureAlbedoWorkspaceMaterialData& data, Geo::IGeoStream& stream);
// The block's bytes as they are stored (the visibility file adds its own byte count in front).
bool WritePrecomputedVisibilityData(const PrecomputedVisibilityData& data, Geo::IGeoStream& stream);
size_t GetPrecomputedVisibilityDataSize(const PrecomputedVisibilityData& data);

// Builders: blocks of the given counts, zeroed, through the kit allocator.
RadSystemCore* CreateRadSystemCore(s32 outputWidth, s32 outputHeight);
InputWorkspace* CreateInputWorkspace(u32 numPoints);
RadProbeSetCore* CreateRadProbeSetCore(u32 numProbes);
RadCubeMapCore* CreateRadCubeMapCore();
TextureAlbedoWorkspaceMaterialData* CreateTextureAlbedoWorkspaceMaterialData(s32 width, s32 height, u32 numMaterials);
PrecomputedVisibilityData* CreatePrecomputedVisibilityData(u32 numWords);

// Null allowed.
void DeleteRadSystemCore(RadSystemCore* core);
void DeleteInputWorkspace(InputWorkspace* workspace);
void DeleteRadProbeSetCore(RadProbeSetCore* core);
void DeleteRadCubeMapCore(RadCubeMapCore* core);
void DeleteTextureAlbedoWorkspaceMaterialData(TextureAlbedoWorkspaceMaterialData* data);
void DeletePrecomputedVisibilityData(PrecomputedVisibilityData* data);

// The albedo texture size of a system; false without a core.
bool GetTextureAlbedoSize(const RadSystemCore* core, s32& width, s32& height);
// The number of points, -1 without a workspace.
s32 GetNumberOfPointsInInputWorkspace(const InputWorkspace* workspace);
bool GetInputWorkspaceDebugPoint(const InputWorkspace* workspace, InputWorkspaceDebugPoint* point, s32 index);

// Byte order of a visibility block: mode 0 is the native order and changes nothing; mode 1 swaps every 32-bit word
// (a block written on a machine of the other byte order). False for an unknown mode or a block that is not one.
enum EConvertEndianMode { eConvertEndianNative = 0, eConvertEndianSwap = 1 };
bool ConvertEndian(EConvertEndianMode mode, PrecomputedVisibilityData* data, size_t size);

// What the kit was asked, in order ("<call> <argument>"), for tests.
std::vector<std::string> GetKitLog();
void ClearKitLog();
void KitLog(const std::string& line);
}

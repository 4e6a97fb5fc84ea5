#pragma once

// The kit's systems: a system's solved output goes to memory the system asks for (AllocateSolutionSpace), one block
// per output type; the solver lights the system's output texels from the emissive environment, the input lights and
// one bounce.
#include "Platform/GIKit/EnlightenData.h"
#include "Platform/GIKit/EnlightenLights.h"

namespace Enlighten
{
enum OutputTextureType
{
    ENLIGHTEN_OUTPUT_IRRADIANCE = 0,   // RGBM, range kOutputRgbmRange
    ENLIGHTEN_OUTPUT_DIRECTIONAL = 1,  // dominant light direction (x, y, z) × 0.5 + 0.5, directionality in alpha
    ENLIGHTEN_OUTPUT_DIRECTIONAL_G = 2,
    ENLIGHTEN_OUTPUT_DIRECTIONAL_B = 3,
    ENLIGHTEN_OUTPUT_ENV_VISIBILITY = 4,
    ENLIGHTEN_NUM_OUTPUT_TEXTURE_TYPES = 5
};

// Formats a system may be asked to write; the solver writes 8-bit RGBA.
enum TextureFormat
{
    TextureFormat_A8R8G8B8 = 0,
    TextureFormat_A16B16G16R16F = 1,
    TextureFormat_A32B32G32R32F = 2
};

// RGBM output decodes as rgb × alpha × kOutputRgbmRange.
const float kOutputRgbmRange = 5.0f;

class IGpuTextureAllocator;

// What the engine renders of a system's materials; both images RGBA8 at the system's albedo size.
struct SystemAlbedoData
{
    s32 m_Version = 0;
    u8* m_AlbedoTexture = nullptr;
    u8* m_EmissiveTexture = nullptr;
    float m_EmissiveScale = 0.0f;
};

// The lit colour of every input point of a system after a solve (linear r, g, b, a); one kit block, the colours
// after this header.
struct InputLightingBuffer
{
    GeoGuid m_SystemGuid;
    u32 m_NumPoints;
    u32 m_Padding;
    float* m_Colors;
};
InputLightingBuffer* CreateInputLightingBuffer(const GeoGuid& system, u32 numPoints);
// Null allowed; the same as Geo::AlignedFree of the block.
void DeleteInputLightingBuffer(InputLightingBuffer* buffer);

struct InputWorkspaceLitDebugPoint
{
    float m_Color[4];
};
// The point's colour from the buffer; false for a point outside the workspace or a buffer of another size.
bool GetInputWorkspaceLitDebugPoint(const InputWorkspace* workspace, InputWorkspaceLitDebugPoint* point, s32 index,
                                    const InputLightingBuffer* buffer);

// Right, up and back of each environment face (+x, -x, +y, -y, +z, -z); a face is seen looking along -back.
extern const float g_EnvironmentFaceBasis[6][3][3];

// Six faces (+x, -x, +y, -y, +z, -z) of resolution × resolution linear RGBA floats, rows from the top.
struct EmissiveEnvironmentData
{
    s32 m_Resolution = 0;
    const float* m_Texels = nullptr;
};

struct SolveParameters
{
    EmissiveEnvironmentData m_Environment; // no texels: no environment light
    const InputLight* m_Lights = nullptr;
    s32 m_NumLights = 0;
    float m_IndirectOutputScale = 1.0f;
    float m_BounceScale = 1.0f;
};

class BaseSystem
{
public:
    // The data stays the caller's and must outlive the system.
    BaseSystem(const RadSystemCore* core, const InputWorkspace* workspace, const PrecomputedVisibilityData* visibility);
    virtual ~BaseSystem();
    BaseSystem(const BaseSystem&) = delete;
    BaseSystem& operator=(const BaseSystem&) = delete;

    // Where the solver writes output of the type; null when the system writes none of it.
    virtual void* AllocateSolutionSpace(IGpuTextureAllocator* allocator, OutputTextureType type,
                                        TextureFormat format) = 0;
    virtual void* GetOutputPointer(OutputTextureType type) const = 0;
    virtual s32 GetOutputPitchInBytes(OutputTextureType type) const = 0;
    virtual void MarkUpdate(int type, bool updated) = 0;
    virtual void UpdateGpuTexture() = 0;

    // The core's GUID.
    GeoGuid GetId() const;
    const RadSystemCore* GetRadSystemCore() const { return m_RadSystemCore; }
    const InputWorkspace* GetInputWorkspace() const { return m_InputWorkspace; }
    const PrecomputedVisibilityData* GetVisibilityData() const { return m_VisibilityData; }

    // Object parameters, set through the update manager.
    void SetAlbedoData(const SystemAlbedoData& data) { m_AlbedoData = data; }
    void SetEmissiveEnvironment(const GeoGuid& environment) { m_EmissiveEnvironment = environment; }
    const SystemAlbedoData& GetAlbedoData() const { return m_AlbedoData; }
    const GeoGuid& GetEmissiveEnvironment() const { return m_EmissiveEnvironment; }

private:
    const RadSystemCore* m_RadSystemCore;
    const InputWorkspace* m_InputWorkspace;
    const PrecomputedVisibilityData* m_VisibilityData;
    SystemAlbedoData m_AlbedoData;
    GeoGuid m_EmissiveEnvironment;
};

// The solver's state of a CPU system: the input points' lighting of the last solve.
class CpuSystemCommon : public BaseSystem
{
public:
    using BaseSystem::BaseSystem;
    ~CpuSystemCommon() override;

    // Null before the first solve.
    const InputLightingBuffer* GetInputLightingBuffer() const { return m_InputLighting; }
    bool HasSolutionSpace() const { return m_SolutionSpaceAllocated; }

private:
    friend bool SolveSystem(CpuSystemCommon& system, const SolveParameters& parameters);
    friend void PrepareSolutionSpace(CpuSystemCommon& system);
    InputLightingBuffer* m_InputLighting = nullptr;
    float* m_PointDirections = nullptr; // 4 floats a point: the weighted light direction, then the total
    bool m_SolutionSpaceAllocated = false;
};

// A system that keeps its output in blocks of its own (output width × height × 4 bytes a type).
class CpuSystem : public CpuSystemCommon
{
public:
    using CpuSystemCommon::CpuSystemCommon;
    ~CpuSystem() override;

    void* AllocateSolutionSpace(IGpuTextureAllocator* allocator, OutputTextureType type,
                                TextureFormat format) override;
    void* GetOutputPointer(OutputTextureType type) const override;
    s32 GetOutputPitchInBytes(OutputTextureType type) const override;
    void MarkUpdate(int type, bool updated) override;
    // Clears the update flags.
    void UpdateGpuTexture() override;

    bool IsMarkedUpdated(int type) const;

private:
    u8* m_Outputs[ENLIGHTEN_NUM_OUTPUT_TEXTURE_TYPES] = {};
    s32 m_Pitches[ENLIGHTEN_NUM_OUTPUT_TEXTURE_TYPES] = {};
    bool m_Updated[ENLIGHTEN_NUM_OUTPUT_TEXTURE_TYPES] = {};
};

// Copies a system's input lighting for a reader on another thread. The copy is the caller's
// (DeleteInputLightingBuffer).
struct CopyInputLightingBufferInfo
{
    const CpuSystemCommon* m_System;
    InputLightingBuffer** m_Result;

    // Writes a copy, or null before the first solve.
    void Execute() const;
};

// Lights every input point, then every output texel from the point it shows: the environment averaged with cosine
// weights over the point's hemisphere, each enabled light's Lambert term (point and spot lights through their
// falloff table at distance / range, spots between the inner and outer cone), and one bounce (the system's mean
// albedo × the mean direct light × the bounce scale), all × the indirect output scale. The first solve asks for the
// irradiance and directional outputs; outputs that got memory are written and marked updated. False without a core
// or workspace, or when a texel names a point the workspace lacks.
bool SolveSystem(CpuSystemCommon& system, const SolveParameters& parameters);
// Asks the system once for its irradiance and directional output space. A system may make textures there, so an
// update manager calls this on its own thread before handing systems to workers; SolveSystem calls it otherwise.
void PrepareSolutionSpace(CpuSystemCommon& system);

// 8-bit RGBM of a linear colour (decoded as rgb × a × range), and back.
void EncodeRgbm(const float colour[3], float range, u8 out[4]);
void DecodeRgbm(const u8 rgbm[4], float range, float out[3]);

// The light a point with a unit normal receives from one input light (the solver's light term) and the unit
// direction towards the light; false when it receives none.
bool GetInputLightContribution(const InputLight& light, const float position[3], const float normal[3], float out[3],
                               float toLight[3]);

// The environment's cosine-weighted mean around a unit normal.
void SampleEnvironmentIrradiance(const EmissiveEnvironmentData& environment, const float normal[3], float out[3]);
}

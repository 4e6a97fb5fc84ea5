#pragma once

// Reflection probes: the manager of every registered probe, the flat lookup tables of their boxes and textures, the
// per-renderer samples of the render loops and the time-sliced refresh of realtime probes.
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Utilities/dynamic_array.h"

class BaseRenderer;
class Camera;
class ProbeRenderer;
class ReflectionProbe;
class RenderTexture;
class Texture;
class Transform;

// One probe of a sample: its box, cube texture, HDR decode values and position (w: box projection 1 or 0).
struct ReflectionSampleProbe
{
    float boxCenter[3];
    float boxExtents[3];
    TextureID textureID;
    float hdr[4];
    float position[4];
};

// Two probes and the weight of the first. Compared and copied as raw bytes: every field is 4 bytes, so there is
// no padding, and it is built zero-filled.
struct ReflectionSample
{
    ReflectionSampleProbe probes[2];
    float blendFactor;

    ReflectionSample() { std::memset(this, 0, sizeof(*this)); }
    bool operator==(const ReflectionSample& o) const { return std::memcmp(this, &o, sizeof(*this)) == 0; }
    bool operator!=(const ReflectionSample& o) const { return !(*this == o); }
};
static_assert(sizeof(ReflectionSample) == 124, "a reflection sample is 124 bytes");

// Reflection-probe usage of a renderer.
enum ReflectionProbeUsage
{
    kReflectionProbesOff = 0,
    kReflectionProbesBlend = 1,
    kReflectionProbesBlendWithSkybox = 2,
    kReflectionProbesSimple = 3
};

struct ReflectionProbeCubeInfo
{
    TextureID textureID;
    Vector4f decodeValues;
    Vector3f position;
    float boxProjection;
    int importance;
};

struct PlaneWithOrigin
{
    Vector3f origin;
    Vector3f normal;
};

struct TexturedQuad
{
    Vector3f xAxis;
    Vector3f yAxis;
    TextureID textureID;
    Vector4f decodeValues;
};

struct RuntimeReflectionProbeBlendInfo
{
    int probeSlot;
    float weight;
    int importance;
};

enum ReflectionProbeJobType
{
    kProbeJobRenderFaces = 0,
    kProbeJobBlurFaces = 1,
    kProbeJobBlurMipsAndPresent = 2,
    kProbeJobFullRender = 3
};

struct ReflectionProbeJob
{
    ReflectionProbe* probe;
    int faceMask; // bit i: cube face i; 63 all six
    int type;
};

class ReflectionProbes
{
public:
    ReflectionProbes();
    ~ReflectionProbes();
    ReflectionProbes(const ReflectionProbes&) = delete;
    ReflectionProbes& operator=(const ReflectionProbes&) = delete;

    // The one manager, made and destroyed with the render settings' class.
    static void InitializeClass();
    static void CleanupClass();

    void SetDefaultTexture(PPtr<Texture> texture, float intensity);
    ReflectionSample GetDefaultSample() const { return m_DefaultSample; }
    // The two probes nearest in importance and overlap to the box (the anchor's probe alone when it has one).
    void GetSample(const AABB& box, Transform* anchor, int usage, ReflectionSample& out) const;
    // Once a frame after the off-screen cameras: refresh schedules, lookup tables, one slice of realtime work.
    void Update();

    void AddProbe(ReflectionProbe* probe);
    void RemoveProbe(ReflectionProbe* probe);
    bool IsRegistered(const ReflectionProbe* probe) const;
    const std::vector<ReflectionProbe*>& GetProbes() const { return m_Probes; }

    void UpdateSampleData();
    void UpdateProbe(ReflectionProbe& probe, int slot);
    void ScheduleAutomaticRefresh();
    void Schedule(int type, ReflectionProbe* probe, int faceMask);
    // True when the job run presented a probe.
    bool UpdateRealtimeReflectionProbesTimesliced();
    void RunJob(const ReflectionProbeJob& job);

    ProbeRenderer* AcquireRenderer(ReflectionProbe& probe);
    void ReturnRenderer(ProbeRenderer* renderer);
    RenderTexture* AllocateRenderTexture(const ReflectionProbe& probe);
    void RenderProbeFaces(ReflectionProbe& probe, int faceMask);
    void BlurProbeFaces(ReflectionProbe& probe, int faceMask);
    void BlurMipmapLevelsFrom(ReflectionProbe& probe, int level);
    void PresentProbe(ReflectionProbe& probe);
    // The probe's lookup entry shows the texture (black when null).
    void ForceProbeToUseTexture(ReflectionProbe& probe, Texture* texture);
    // The hidden camera probes render with, made once.
    Camera* GetCamera();

    const std::vector<ReflectionProbeJob>& GetImmediateJobs() const { return m_ImmediateJobs; }
    const std::deque<ReflectionProbeJob>& GetQueuedJobs() const { return m_Queue; }
    const std::vector<ProbeRenderer*>& GetRendererPool() const { return m_Renderers; }
    const std::vector<AABB>& GetCubeBoxes() const { return m_CubeBoxes; }
    const std::vector<ReflectionProbeCubeInfo>& GetCubeInfos() const { return m_CubeInfos; }
    int GetCachedRealtimeFlag() const { return m_RealtimeProbesEnabled; }

private:
    PPtr<Texture> m_DefaultTexture;
    float m_DefaultIntensity = 1.0f;
    std::vector<ReflectionProbe*> m_Probes;
    std::vector<ProbeRenderer*> m_Renderers;
    std::vector<ReflectionProbeJob> m_ImmediateJobs;
    std::deque<ReflectionProbeJob> m_Queue;
    std::vector<AABB> m_CubeBoxes;
    std::vector<ReflectionProbeCubeInfo> m_CubeInfos;
    std::vector<PlaneWithOrigin> m_QuadPlanes;
    std::vector<TexturedQuad> m_Quads;
    ReflectionSample m_DefaultSample;
    // GetSample's candidates, kept between calls (the render loops sample on the main thread only).
    mutable dynamic_array<RuntimeReflectionProbeBlendInfo> m_SampleCandidates;
    int m_RealtimeProbesEnabled = -1;
    PPtr<Camera> m_Camera;
};

ReflectionProbes& GetReflectionProbes();
// Null outside InitializeClass / CleanupClass.
ReflectionProbes* GetReflectionProbesPtr();

// The renderer's sample: the default for a usage of 0 or less, else the manager's for its box and anchor.
void GetReflectionSample(const BaseRenderer& renderer, const AABB& worldBox, const ReflectionSample& defaultSample,
                         ReflectionSample& out);

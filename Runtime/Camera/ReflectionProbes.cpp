/*
 * Picks up to two reflection probes for a renderer's box and keeps realtime probe textures
 * refreshed over several frames. Probes register with one manager, which flattens them into arrays
 * indexed by m_Slot; GetSample takes boxes and textures from those arrays, so a moved or changed
 * probe shows only after they are refreshed. ScheduleRender turns a refresh request into jobs:
 * sliced ones wait in m_Queue, full renders in m_ImmediateJobs. Jobs borrow a ProbeRenderer from a
 * pool, draw and blur faces, then present: the result is copied out, the probe's array entry
 * updated and the renderer given back.
 */
#include "Runtime/Camera/ReflectionProbes.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/ProbeRenderer.h"
#include "Runtime/Camera/ReflectionProbe.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/BuiltinTextures.h"
#include "Runtime/Graphics/Cubemap.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Runtime/Utilities/SpookyV2.h"
#include "Runtime/Utilities/TextUtilities.h"

namespace reflectionprobes
{
const int kLinearSpace = 1;
// Owned here: created by InitializeClass and deleted by CleanupClass. Probes can outlive it, so
// their code goes through GetReflectionProbesPtr and checks for null.
ReflectionProbes* g_Manager = nullptr;

int CurrentFrame()
{
    const TimeManager* time = GetTimeManagerPtr();
    return time != nullptr ? time->GetFrameCount() : 0;
}

Vector4f DecodeValuesOf(const Texture* texture, float intensity)
{
    if (texture == nullptr)
        return GetTextureDecodeValues(kTexUsageNone, kTexColorSpaceLinear, 1.0f);
    // The texture's own colour space matters only when the project renders in linear space;
    // otherwise the texture is treated as linear, whatever it stores.
    const TextureColorSpace space =
        GetActiveColorSpace() == kLinearSpace ? texture->GetStoredColorSpace() : kTexColorSpaceLinear;
    return GetTextureDecodeValues(texture->GetUsageMode(), space, intensity);
}

TextureID BlackCubeID()
{
    return builtintex::GetBlackCubeTextureID();
}

void FillEntry(ReflectionSampleProbe& entry, const AABB& box, TextureID texture, const Vector4f& decode,
               const Vector3f& position, float boxProjection)
{
    for (int i = 0; i < 3; ++i)
    {
        entry.boxCenter[i] = box.m_Center[i];
        entry.boxExtents[i] = box.m_Extent[i];
    }
    entry.textureID = texture;
    entry.hdr[0] = decode.x;
    entry.hdr[1] = decode.y;
    entry.hdr[2] = decode.z;
    entry.hdr[3] = decode.w;
    entry.position[0] = position.x;
    entry.position[1] = position.y;
    entry.position[2] = position.z;
    entry.position[3] = boxProjection;
}

// Multiplies the overlap lengths of the three axes. With half-size 1 boxes whose centres differ by
// 1.5 on x only, x overlaps from 0.5 to 1 and the result is 0.5 * 2 * 2 = 2. Boxes that merely
// touch give 0, while separated boxes give -1, so a caller can tell the two apart.
float IntersectionVolume(const AABB& a, const AABB& b)
{
    float volume = 1.0f;
    for (int i = 0; i < 3; ++i)
    {
        const float low = std::max(a.m_Center[i] - a.m_Extent[i], b.m_Center[i] - b.m_Extent[i]);
        const float high = std::min(a.m_Center[i] + a.m_Extent[i], b.m_Center[i] + b.m_Extent[i]);
        if (high < low)
            return -1.0f;
        volume *= high - low;
    }
    return volume;
}

bool BoxInside(const AABB& inner, const AABB& outer)
{
    return IsContainedInAABB(MinMaxAABB(inner), MinMaxAABB(outer));
}

// SpookyHash over the value with the running 128-bit result as both seeds.
template<class T>
void ChainHash(const T& value, Hash128& hash)
{
    // Hashes the raw bytes of the value, so T must have no padding. The result feeds the next
    // call, which makes the order of the calls part of the key.
    SpookyHash::Hash128(&value, sizeof(value), &hash.u64[0], &hash.u64[1]);
}
}

// ----- the probe --------------------------------------------------------------------------------------------------

ReflectionProbe::ReflectionProbe(Korva::GameObject* gameObject) : m_GameObject(gameObject)
{
}

ReflectionProbe::~ReflectionProbe()
{
    // The manager holds raw pointers to probes in its list and its jobs, so the probe has to leave
    // it before its memory goes. The manager may already have been destroyed, hence the null test.
    if (ReflectionProbes* manager = GetReflectionProbesPtr())
        manager->RemoveProbe(this);
    if (RenderTexture* texture = m_RealtimeTexture)
        DestroySingleObject(texture);
}

Transform* ReflectionProbe::GetTransform() const
{
    return m_GameObject != nullptr ? m_GameObject->QueryComponentTransform() : nullptr;
}

Vector3f ReflectionProbe::GetPosition() const
{
    Transform* transform = GetTransform();
    return transform != nullptr ? transform->GetPosition() : Vector3f::zero;
}

// Half the box size, made positive so that a negative size still yields usable extents: a size of
// -4 gives 2.
Vector3f ReflectionProbe::GetGlobalExtents() const
{
    return Vector3f(std::fabs(m_BoxSize.x * 0.5f), std::fabs(m_BoxSize.y * 0.5f), std::fabs(m_BoxSize.z * 0.5f));
}

// Chooses the texture by mode. A realtime probe shows the black cube until a finished render has
// set m_RealtimeTextureHasContent, so a texture that is allocated but not yet filled is not shown.
// Baked and custom modes may return null, which callers replace with black.
Texture* ReflectionProbe::GetTexture() const
{
    switch (m_Mode)
    {
    case kReflectionProbeBaked:
        return m_BakedTexture;
    case kReflectionProbeCustom:
        return m_CustomBakedTexture;
    case kReflectionProbeRealtime:
    {
        RenderTexture* realtime = m_RealtimeTexture;
        if (realtime != nullptr && m_RealtimeTextureHasContent)
            return realtime;
        return builtintex::GetBlackCube();
    }
    default:
        ErrorString(Format("Unknown probe mode: %d", m_Mode).c_str());
        return nullptr;
    }
}

Vector4f ReflectionProbe::GetTextureDecodeValues() const
{
    const Texture* texture = GetTexture();
    // The intensity applies to a real texture only; the null fallback is decoded at 1.
    return reflectionprobes::DecodeValuesOf(texture, texture != nullptr ? m_IntensityMultiplier : 1.0f);
}

// Starts a refresh and returns the frame number it was scheduled in. Without force, a request made
// while one is pending changes nothing and returns the earlier frame, so repeated calls do not
// restart a sliced render halfway.
int ReflectionProbe::ScheduleRender(int timeSlicing, RenderTexture* target, bool force)
{
    if (m_RenderScheduled && !force)
        return m_LastScheduleFrame;
    m_RenderScheduled = false;
    m_Renderer = nullptr;
    m_TargetTexture = target;
    ReflectionProbes* manager = GetReflectionProbesPtr();
    // Without slicing the whole refresh becomes a single full-render job, and Schedule sets
    // m_RenderScheduled itself if it accepts the job.
    if (timeSlicing == kProbeTimeSlicingNone)
        SetProbeDirty();
    else if (manager != nullptr)
    {
        // One queued job runs per Update, so with nothing else queued the individual-faces mode
        // takes 6 + 1 + 1 = 8 updates and the other mode 3. The jobs must be queued in this order,
        // because each blur works on what the renderer already holds and the last job gives the
        // renderer back.
        if (timeSlicing == kProbeTimeSlicingIndividualFaces)
            for (int face = 0; face < 6; ++face)
                manager->Schedule(kProbeJobRenderFaces, this, 1 << face);
        else
            manager->Schedule(kProbeJobRenderFaces, this, 63);
        manager->Schedule(kProbeJobBlurFaces, this, 63);
        manager->Schedule(kProbeJobBlurMipsAndPresent, this, 63);
        m_RenderScheduled = true;
    }
    m_LastScheduleFrame = reflectionprobes::CurrentFrame();
    return m_LastScheduleFrame;
}

// Marks the probe and, if it is a registered realtime one, queues a full render. Baked and custom
// probes get the flag but no job.
void ReflectionProbe::SetProbeDirty()
{
    m_Dirty = true;
    ReflectionProbes* manager = GetReflectionProbesPtr();
    if (m_Mode == kReflectionProbeRealtime && manager != nullptr && manager->IsRegistered(this))
        manager->Schedule(kProbeJobFullRender, this, 63);
}

// Copies the renderer's output to where it is wanted, either the texture handed to ScheduleRender
// or the probe's own realtime texture. The copy is needed because the renderer returns to the pool
// afterwards and its target will be overwritten by another probe.
void ReflectionProbe::UseRendererResult(ProbeRenderer* renderer)
{
    if (renderer == nullptr || renderer->GetTarget() == nullptr)
        return;
    if (RenderTexture* target = m_TargetTexture)
    {
        // Both sources are the same texture, so the blend amounts to a plain copy.
        CubemapGPUBlend(renderer->GetTarget(), renderer->GetTarget(), 1.0f, target);
        if (RenderTexture* own = m_RealtimeTexture)
            DestroySingleObject(own);
        m_RealtimeTexture = nullptr;
        return;
    }
    RenderTexture* own = m_RealtimeTexture;
    if (own == nullptr)
    {
        // The probe's own texture is allocated on the first finished render, with the same
        // settings as the renderer's target.
        ReflectionProbes* manager = GetReflectionProbesPtr();
        own = manager != nullptr ? manager->AllocateRenderTexture(*this) : nullptr;
        m_RealtimeTexture = own;
    }
    if (own == nullptr)
        return;
    CubemapGPUBlend(renderer->GetTarget(), renderer->GetTarget(), 1.0f, own);
    // From here on GetTexture returns the realtime texture, and clearing m_RenderScheduled lets
    // the next unforced request through.
    m_RealtimeTextureHasContent = true;
    m_RenderScheduled = false;
    m_LastRealtimeUpdateFrame = reflectionprobes::CurrentFrame();
}

// ----- the manager ------------------------------------------------------------------------------------------------

ReflectionProbes::ReflectionProbes()
{
    // Fills m_DefaultSample, so GetSample has a valid fallback before the first Update.
    UpdateSampleData();
}

ReflectionProbes::~ReflectionProbes()
{
    // Registered probes may live longer than the manager. Clearing these fields keeps them from
    // holding a slot in arrays that are gone or a pointer to a renderer deleted just below.
    for (ReflectionProbe* probe : m_Probes)
    {
        probe->m_Slot = -1;
        probe->m_Renderer = nullptr;
    }
    for (ProbeRenderer* renderer : m_Renderers)
        KORVA_DELETE(renderer, kMemRenderer);
    if (Camera* camera = m_Camera)
        DestroyObjectHighLevel(&camera->GetGameObject());
}

void ReflectionProbes::InitializeClass()
{
    if (reflectionprobes::g_Manager == nullptr)
        reflectionprobes::g_Manager = KORVA_NEW(ReflectionProbes, kMemRenderer)();
}

void ReflectionProbes::CleanupClass()
{
    KORVA_DELETE(reflectionprobes::g_Manager, kMemRenderer);
    reflectionprobes::g_Manager = nullptr;
    // Runs after the manager is deleted, since its destructor also deletes the pooled renderers.
    CleanupProbeRendererMaterials();
}

namespace reflectionprobes
{
// The manager's pooled render textures and hidden camera are objects of the registry: when the runtime stops, the
// manager goes before the registry does (after the classes' clean-up it is gone already and this does nothing).
// Sorted after every entry of order 0, so its clean-up runs first.
RegisterRuntimeInitializeAndCleanup s_ManagerShutdown(nullptr, &ReflectionProbes::CleanupClass, 1);
}

ReflectionProbes* GetReflectionProbesPtr()
{
    return reflectionprobes::g_Manager;
}

// Dereferences without a check, so it may be called only between InitializeClass and CleanupClass;
// elsewhere use GetReflectionProbesPtr.
ReflectionProbes& GetReflectionProbes()
{
    return *reflectionprobes::g_Manager;
}

void ReflectionProbes::SetDefaultTexture(PPtr<Texture> texture, float intensity)
{
    m_DefaultTexture = texture;
    m_DefaultIntensity = intensity;
    // Rebuilds at once, so samples taken before the next Update already use the new default.
    UpdateSampleData();
}

// Null and duplicate probes are ignored. The new probe has no array entry yet; it gets its slot at
// the next UpdateSampleData.
void ReflectionProbes::AddProbe(ReflectionProbe* probe)
{
    if (probe != nullptr && !IsRegistered(probe))
        m_Probes.push_back(probe);
}

// Takes the probe out of everything that refers to it: the list, both job containers and its
// borrowed renderer. An unknown probe is left untouched.
void ReflectionProbes::RemoveProbe(ReflectionProbe* probe)
{
    auto it = std::find(m_Probes.begin(), m_Probes.end(), probe);
    if (it == m_Probes.end())
        return;
    m_Probes.erase(it);
    probe->m_Slot = -1;
    std::erase_if(m_ImmediateJobs, [probe](const ReflectionProbeJob& job) { return job.probe == probe; });
    std::erase_if(m_Queue, [probe](const ReflectionProbeJob& job) { return job.probe == probe; });
    if (probe->m_Renderer != nullptr)
        ReturnRenderer(probe->m_Renderer);
    probe->m_Renderer = nullptr;
    // Later probes move down one slot when an earlier one of their kind leaves, so the arrays are
    // rebuilt right away rather than at the next Update.
    UpdateSampleData();
}

// Compares addresses only and never reads through the pointer.
bool ReflectionProbes::IsRegistered(const ReflectionProbe* probe) const
{
    return std::find(m_Probes.begin(), m_Probes.end(), probe) != m_Probes.end();
}

// The order matters: requests made by the refresh step can run in this same call, and the tables
// must hold current boxes and slots before a job renders with them or presents into them.
void ReflectionProbes::Update()
{
    ScheduleAutomaticRefresh();
    UpdateSampleData();
    UpdateRealtimeReflectionProbesTimesliced();
}

// Rebuilds the default sample and the arrays from scratch and assigns slots in registration order.
// Any slot number read earlier may be stale afterwards.
void ReflectionProbes::UpdateSampleData()
{
    m_CubeBoxes.clear();
    m_CubeInfos.clear();
    m_QuadPlanes.clear();
    m_Quads.clear();
    m_CubeBoxes.reserve(m_Probes.size());
    m_CubeInfos.reserve(m_Probes.size());
    m_QuadPlanes.reserve(m_Probes.size());
    m_Quads.reserve(m_Probes.size());

    // An infinite box at the origin contains any point, so the default entry fits wherever the
    // renderer is. Its box projection is 0, which also keeps GetSample from trying to enlarge this
    // box.
    const float inf = std::numeric_limits<float>::infinity();
    const AABB everywhere(Vector3f::zero, Vector3f(inf, inf, inf));
    const Texture* texture = m_DefaultTexture;
    const TextureID textureID = texture != nullptr ? texture->GetTextureID() : reflectionprobes::BlackCubeID();
    const Vector4f decode = reflectionprobes::DecodeValuesOf(texture, texture != nullptr ? m_DefaultIntensity : 1.0f);
    m_DefaultSample = ReflectionSample();
    for (ReflectionSampleProbe& entry : m_DefaultSample.probes)
        reflectionprobes::FillEntry(entry, everywhere, textureID, decode, Vector3f::zero, 0.0f);
    m_DefaultSample.blendFactor = 1.0f;

    for (ReflectionProbe* probe : m_Probes)
    {
        // Quads and cubes are counted separately: a cube, a quad and another cube get slots 0, 0
        // and 1. A slot therefore means something only together with m_Type.
        const int slot = probe->m_Type == kReflectionProbeTypeQuad ? (int)m_Quads.size() : (int)m_CubeBoxes.size();
        if (probe->m_Type == kReflectionProbeTypeQuad)
        {
            m_QuadPlanes.push_back(PlaneWithOrigin());
            m_Quads.push_back(TexturedQuad());
        }
        else
        {
            m_CubeBoxes.push_back(AABB());
            m_CubeInfos.push_back(ReflectionProbeCubeInfo());
        }
        UpdateProbe(*probe, slot);
    }
}

// Writes one probe's current state into its existing array entry. UpdateSampleData calls it while
// filling the arrays, and PresentProbe calls it to publish a new texture without a full rebuild. A
// slot of -1 or one past the end is ignored.
void ReflectionProbes::UpdateProbe(ReflectionProbe& probe, int slot)
{
    if (slot == -1)
        return;
    probe.m_Slot = slot;
    const Texture* texture = probe.GetTexture();
    if (probe.m_Type == kReflectionProbeTypeQuad)
    {
        if (slot >= (int)m_Quads.size())
            return;
        Transform* transform = probe.GetTransform();
        const Matrix4x4f matrix = transform != nullptr ? transform->GetLocalToWorldMatrixNoScale() : Matrix4x4f::identity;
        const Vector3f scale = transform != nullptr ? transform->GetWorldScaleLossy() : Vector3f::one;
        m_QuadPlanes[slot].origin = probe.GetPosition();
        m_QuadPlanes[slot].normal = matrix.GetAxisZ();
        // Dividing the scale-free axes by the scale makes a dot product with them give a position
        // in units of the quad's size: at scale 4 the axis has length 0.25. The lower bound of
        // 0.01 avoids dividing by zero and limits the length to 100.
        m_Quads[slot].xAxis = matrix.GetAxisX() / std::max(0.01f, scale.x);
        m_Quads[slot].yAxis = matrix.GetAxisY() / std::max(0.01f, scale.y);
        m_Quads[slot].textureID = texture != nullptr ? texture->GetTextureID() : builtintex::GetBlackTextureID();
        m_Quads[slot].decodeValues = probe.GetTextureDecodeValues();
        return;
    }
    if (slot >= (int)m_CubeBoxes.size())
        return;
    m_CubeBoxes[slot] = probe.GetGlobalAABB();
    ReflectionProbeCubeInfo& info = m_CubeInfos[slot];
    info.textureID = texture != nullptr ? texture->GetTextureID() : reflectionprobes::BlackCubeID();
    info.decodeValues = probe.GetTextureDecodeValues();
    info.position = probe.GetPosition();
    info.boxProjection = probe.m_BoxProjection ? 1.0f : 0.0f;
    info.importance = probe.m_Importance;
}

// Collects candidate cubes, sorts them, copies the best two into the sample and works out the
// first one's weight. Quad probes take no part. Candidates live in a shared member buffer even
// though the method is const, so two calls must not overlap.
void ReflectionProbes::GetSample(const AABB& box, Transform* anchor, int usage, ReflectionSample& out) const
{
    AABB b = box;
    dynamic_array<RuntimeReflectionProbeBlendInfo>& candidates = m_SampleCandidates;
    candidates.resize_uninitialized(0);
    bool anchored = false;
    if (anchor != nullptr)
    {
        Korva::GameObject* anchorObject = anchor->GetGameObjectPtr();
        for (const ReflectionProbe* probe : m_Probes)
            if (probe->GetGameObject() == anchorObject && probe->m_Type == kReflectionProbeTypeCube &&
                probe->m_Slot >= 0 && probe->m_Slot < (int)m_CubeBoxes.size())
            {
                // A cube probe on the anchor's own object wins outright. Switching the usage to
                // simple leaves the blend at 1, so its weight of 1 is never compared with a
                // volume.
                candidates.push_back({probe->m_Slot, 1.0f, probe->m_Importance});
                usage = kReflectionProbesSimple;
                anchored = true;
                break;
            }
        // No terrain manager is registered here: the box moves to the anchor.
        if (!anchored)
            b.m_Center = anchor->GetPosition();
    }
    if (!anchored)
        for (int slot = 0; slot < (int)m_CubeBoxes.size(); ++slot)
        {
            const float volume = reflectionprobes::IntersectionVolume(m_CubeBoxes[slot], b);
            if (volume < 0.0f)
                continue;
            // Touching or flat boxes overlap with volume 0 but still count, so they get a tiny
            // positive weight. That also keeps w0 + w1 above zero in the division further down.
            candidates.push_back({slot, std::max(volume, 1e-5f), m_CubeInfos[slot].importance});
        }

    const std::vector<AABB>& boxes = m_CubeBoxes;
    // Higher importance comes first, then larger overlap, then the nearer box centre. Overlaps
    // count as equal when their squared difference is at most 1e-5, that is about 0.003 apart:
    // 1.000 and 1.002 differ by 4e-6 squared, so distance decides between them.
    auto before = [&](const RuntimeReflectionProbeBlendInfo& x, const RuntimeReflectionProbeBlendInfo& y) {
        if (x.importance != y.importance)
            return x.importance > y.importance;
        const float d = x.weight - y.weight;
        if (d * d > 1e-5f)
            return x.weight > y.weight;
        return SqrMagnitude(boxes[x.probeSlot].m_Center - b.m_Center) <
               SqrMagnitude(boxes[y.probeSlot].m_Center - b.m_Center);
    };
    // One or two candidates (the usual case) are ordered without the stable sort's buffer; two swap exactly when
    // the stable sort would swap them.
    if (candidates.size() == 2)
    {
        if (before(candidates[1], candidates[0]))
            std::swap(candidates[0], candidates[1]);
    }
    else if (candidates.size() > 2)
        std::stable_sort(candidates.begin(), candidates.end(), before);

    if (candidates.empty())
    {
        out = m_DefaultSample;
        out.blendFactor = 1.0f;
        return;
    }
    out = ReflectionSample();
    // With a single candidate the second place takes the default entry, which is what the rest of
    // the weight falls on when the usage blends with the skybox.
    for (int k = 0; k < 2; ++k)
    {
        if (k < (int)candidates.size())
        {
            const int slot = candidates[k].probeSlot;
            const ReflectionProbeCubeInfo& info = m_CubeInfos[slot];
            reflectionprobes::FillEntry(out.probes[k], m_CubeBoxes[slot], info.textureID, info.decodeValues,
                                        info.position, info.boxProjection);
        }
        else
            out.probes[k] = m_DefaultSample.probes[k];
    }

    float blend = 1.0f;
    if (usage != kReflectionProbesSimple)
    {
        // The extents are half sizes, so the full volume is 8 times their product. The lower bound
        // equals the smallest candidate weight, so a flat box gives 1e-5 / 1e-5 = 1 rather than a
        // division by zero.
        const float volume = std::max(1e-5f, 8.0f * b.m_Extent.x * b.m_Extent.y * b.m_Extent.z);
        const float w0 = candidates[0].weight;
        const int i0 = candidates[0].importance;
        const float w1 = candidates.size() > 1 ? candidates[1].weight : 0.0f;
        const int i1 = candidates.size() > 1 ? candidates[1].importance : -1;
        // A lone probe fades towards the default only for the skybox usage: overlapping 2 of a
        // volume of 8 gives 0.25. Other usages take it at full weight.
        if (candidates.size() == 1)
            blend = usage == kReflectionProbesBlendWithSkybox ? std::clamp(w0 / volume, 0.0f, 1.0f) : 1.0f;
        else if (i0 > i1)
            blend = w0 / volume;
        else if (i1 > i0)
            blend = 1.0f - w1 / volume;
        else
        {
            const AABB& box0 = m_CubeBoxes[candidates[0].probeSlot];
            const AABB& box1 = m_CubeBoxes[candidates[1].probeSlot];
            // For equal importance, the inner of two nested probes gets the share of the
            // renderer's box it covers and the outer one gets the rest. Otherwise the overlaps are
            // compared with each other: 6 and 2 give 6 / 8 = 0.75 for the first.
            if (reflectionprobes::BoxInside(box0, box1))
                blend = w0 / volume;
            else if (reflectionprobes::BoxInside(box1, box0))
                blend = 1.0f - w1 / volume;
            else
                blend = w0 / (w0 + w1);
        }
    }
    out.blendFactor = blend;

    for (ReflectionSampleProbe& entry : out.probes)
    {
        if (entry.position[3] <= 0.0f)
            continue;
        // Box projection expects the surface to lie inside the probe's box, so the box in the
        // sample is grown to hold the renderer's. A probe spanning -5 to 5 and a renderer spanning
        // 4 to 7 give -5 to 7: centre 1, extent 6. Only the sample changes, not m_CubeBoxes.
        MinMaxAABB grown(AABB(Vector3f(entry.boxCenter[0], entry.boxCenter[1], entry.boxCenter[2]),
                              Vector3f(entry.boxExtents[0], entry.boxExtents[1], entry.boxExtents[2])));
        grown.Encapsulate(MinMaxAABB(b));
        const AABB merged(grown);
        for (int i = 0; i < 3; ++i)
        {
            entry.boxCenter[i] = merged.m_Center[i];
            entry.boxExtents[i] = merged.m_Extent[i];
        }
    }
}

void ReflectionProbes::ScheduleAutomaticRefresh()
{
    for (ReflectionProbe* probe : m_Probes)
        if (probe->m_Mode == kReflectionProbeRealtime && probe->m_RefreshMode == 1)
            probe->ScheduleRender(probe->m_TimeSlicingMode, nullptr, false);
}

// Full renders go to the immediate list, at most one per probe; other jobs are appended to the
// queue without a duplicate check, so their order is the caller's. Unregistered probes are
// refused, which keeps pointers that RemoveProbe could not clear out of both containers.
void ReflectionProbes::Schedule(int type, ReflectionProbe* probe, int faceMask)
{
    if (!IsRegistered(probe))
        return;
    if (type != kProbeJobFullRender)
    {
        m_Queue.push_back({probe, faceMask, type});
        return;
    }
    for (const ReflectionProbeJob& job : m_ImmediateJobs)
        if (job.probe == probe && job.type == kProbeJobFullRender)
            return;
    m_ImmediateJobs.push_back({probe, faceMask, type});
    probe->m_RenderScheduled = true;
}

// Runs the waiting full renders, then a single queued job. While the quality settings disable
// realtime probes, nothing runs and the jobs stay where they are. The result reflects the queued
// job only, so full renders alone return false.
bool ReflectionProbes::UpdateRealtimeReflectionProbesTimesliced()
{
    const QualitySettings* quality = GetQualitySettingsPtr();
    const int enabled = quality != nullptr && quality->GetCurrent().realtimeReflectionProbes ? 1 : 0;
    if (enabled != m_RealtimeProbesEnabled)
        m_RealtimeProbesEnabled = enabled;
    if (!enabled)
        return false;
    // A job may queue others; run the ones there now.
    const std::vector<ReflectionProbeJob> immediate = m_ImmediateJobs;
    // The list is emptied before the loop, so jobs added by a running one stay for the next call
    // instead of being lost.
    m_ImmediateJobs.clear();
    for (const ReflectionProbeJob& job : immediate)
        RunJob(job);
    if (m_Queue.empty())
        return false;
    // Copied and removed before it runs, because the job may change the queue and a reference to
    // its front would not survive that.
    const ReflectionProbeJob job = m_Queue.front();
    m_Queue.pop_front();
    RunJob(job);
    return job.type == kProbeJobBlurMipsAndPresent;
}

void ReflectionProbes::RunJob(const ReflectionProbeJob& job)
{
    // The immediate jobs run from a copy that RemoveProbe cannot reach, so registration is checked
    // again before the pointer is used.
    if (job.probe == nullptr || !IsRegistered(job.probe))
        return;
    ReflectionProbe& probe = *job.probe;
    switch (job.type)
    {
    case kProbeJobRenderFaces:
        RenderProbeFaces(probe, job.faceMask);
        break;
    case kProbeJobBlurFaces:
        BlurProbeFaces(probe, 63);
        break;
    case kProbeJobBlurMipsAndPresent:
        BlurMipmapLevelsFrom(probe, 2);
        PresentProbe(probe);
        break;
    case kProbeJobFullRender:
    {
        const RenderSettings* settings = GetRenderSettingsPtr();
        const int bounces = settings != nullptr ? settings->GetReflectionBounces() : 1;
        // Each pass presents its result before the next begins, so with 2 bounces the second pass
        // can pick up the reflections the first produced.
        for (int i = 0; i < bounces; ++i)
        {
            RenderProbeFaces(probe, 63);
            BlurProbeFaces(probe, 63);
            BlurMipmapLevelsFrom(probe, 2);
            PresentProbe(probe);
        }
        break;
    }
    default:
        break;
    }
}

// Overrides just the array entry; the probe's own texture fields stay as they are, which is why
// UpdateSampleData can undo it.
void ReflectionProbes::ForceProbeToUseTexture(ReflectionProbe& probe, Texture* texture)
{
    const int slot = probe.m_Slot;
    if (slot < 0)
        return;
    const Vector4f decode = reflectionprobes::DecodeValuesOf(texture, 1.0f);
    if (probe.m_Type == kReflectionProbeTypeQuad)
    {
        if (slot < (int)m_Quads.size())
        {
            m_Quads[slot].textureID = texture != nullptr ? texture->GetTextureID() : builtintex::GetBlackTextureID();
            m_Quads[slot].decodeValues = decode;
        }
        return;
    }
    if (slot < (int)m_CubeInfos.size())
    {
        m_CubeInfos[slot].textureID = texture != nullptr ? texture->GetTextureID() : reflectionprobes::BlackCubeID();
        m_CubeInfos[slot].decodeValues = decode;
    }
}

void ReflectionProbes::RenderProbeFaces(ReflectionProbe& probe, int faceMask)
{
    const RenderSettings* settings = GetRenderSettingsPtr();
    const bool oneBounce = settings != nullptr && settings->GetReflectionBounces() == 1;
    // With exactly one bounce, probes must not appear in each other's reflections, so their
    // entries turn black for the duration of the render and are rebuilt right after it.
    if (oneBounce)
        for (ReflectionProbe* each : m_Probes)
            ForceProbeToUseTexture(*each, nullptr);
    // A sliced refresh keeps the same renderer from its first face to PresentProbe, so faces drawn
    // in earlier updates are still there for the blur.
    if (probe.m_Renderer == nullptr)
        probe.m_Renderer = AcquireRenderer(probe);
    if (probe.m_Renderer != nullptr)
        probe.m_Renderer->Render(&probe, faceMask, probe.m_UseOcclusionCulling);
    if (oneBounce)
        UpdateSampleData();
}

void ReflectionProbes::BlurProbeFaces(ReflectionProbe& probe, int faceMask)
{
    if (probe.m_Renderer != nullptr)
        probe.m_Renderer->Convolve(true, faceMask, 1, 1, false);
}

// Both callers pass 2, carrying on after the 1 that BlurProbeFaces hands to Convolve, so it has to
// run second.
void ReflectionProbes::BlurMipmapLevelsFrom(ReflectionProbe& probe, int level)
{
    if (probe.m_Renderer != nullptr)
        probe.m_Renderer->Convolve(false, 63, (unsigned)level, 0xFFFFFFFFu, true);
}

void ReflectionProbes::PresentProbe(ReflectionProbe& probe)
{
    probe.UseRendererResult(probe.m_Renderer);
    // Must follow UseRendererResult, which may have created the texture that this entry now points
    // to.
    UpdateProbe(probe, probe.m_Slot);
    probe.m_Dirty = false;
    ReturnRenderer(probe.m_Renderer);
    probe.m_Renderer = nullptr;
}

// Reuses a free renderer whose key matches or makes a new one. The key covers what
// AllocateRenderTexture derives its settings from, plus the current GPU, so a match has textures
// of the right shape and format. A setting added there must be added to the key as well.
ProbeRenderer* ReflectionProbes::AcquireRenderer(ReflectionProbe& probe)
{
    Hash128 key;
    const int gpu = IsGfxDevice() ? GetGfxDevice().GetCurrentGPU() : 0;
    const int type = probe.m_Type;
    const int resolution = probe.m_Resolution;
    const uint8_t hdr = probe.m_HDR ? 1 : 0;
    const int colorSpace = GetActiveColorSpace();
    const uint8_t sRGB = colorSpace == reflectionprobes::kLinearSpace && !probe.m_HDR ? 1 : 0;
    reflectionprobes::ChainHash(gpu, key);
    reflectionprobes::ChainHash(type, key);
    reflectionprobes::ChainHash(resolution, key);
    reflectionprobes::ChainHash(hdr, key);
    reflectionprobes::ChainHash(colorSpace, key);
    reflectionprobes::ChainHash(sRGB, key);
    for (ProbeRenderer* renderer : m_Renderers)
        if (renderer->m_Key == key && renderer->m_Free != 0)
        {
            renderer->m_Free = 0;
            return renderer;
        }
    RenderTexture* target = AllocateRenderTexture(probe);
    RenderTexture* scratch = AllocateRenderTexture(probe);
    ProbeRenderer* renderer = KORVA_NEW(ProbeRenderer, kMemRenderer)(target, scratch);
    renderer->m_Key = key;
    renderer->m_Free = 0;
    m_Renderers.push_back(renderer);
    return renderer;
}

// Only marks the renderer as free; it stays in m_Renderers until the manager is destroyed.
void ReflectionProbes::ReturnRenderer(ProbeRenderer* renderer)
{
    if (renderer != nullptr)
        renderer->m_Free = 1;
}

RenderTexture* ReflectionProbes::AllocateRenderTexture(const ReflectionProbe& probe)
{
    RenderTexture* texture = CreateObjectFromCode<RenderTexture>();
    if (const Korva::GameObject* gameObject = probe.GetGameObject())
        texture->SetName(gameObject->GetName());
    texture->SetHideFlags(61);
    texture->SetWidth(probe.m_Resolution);
    texture->SetHeight(probe.m_Resolution);
    GfxDevice* device = IsGfxDevice() ? &GetGfxDevice() : nullptr;
    const int format = device == nullptr ? 0 : probe.m_HDR ? device->GetDefaultHDRRTFormat() : device->GetDefaultRTFormat();
    texture->SetColorFormat((RenderTextureFormat)format);
    texture->SetDepthFormat(kDepthFormatNone);
    texture->SetDimension(probe.m_Type == kReflectionProbeTypeCube ? kTexDimCUBE : kTexDim2D);
    // Only low-range textures in linear space are converted from and to sRGB; HDR ones store
    // linear values. AcquireRenderer uses the same condition for its key.
    texture->SetSRGBReadWrite(GetActiveColorSpace() == reflectionprobes::kLinearSpace && !probe.m_HDR);
    texture->SetMipMap(true);
    // Automatic mip generation is off because the blur steps fill the lower levels themselves. The
    // settings come before Create, which builds the texture from them.
    texture->SetGenerateMips(false);
    texture->Create();
    return texture;
}

// Created on first use and kept disabled, so it does not render by itself along with the scene's
// cameras.
Camera* ReflectionProbes::GetCamera()
{
    if (Camera* existing = m_Camera)
        return existing;
    Korva::GameObject& gameObject =
        CreateGameObjectWithHideFlags("Reflection Probes Camera", true, 61, "Transform", "Camera", nullptr);
    Camera* camera = gameObject.QueryComponent<Camera>();
    if (camera != nullptr)
        camera->SetEnabled(false);
    m_Camera = camera;
    return camera;
}

void GetReflectionSample(const BaseRenderer& renderer, const AABB& worldBox, const ReflectionSample& defaultSample,
                         ReflectionSample& out)
{
    const ReflectionProbes* manager = GetReflectionProbesPtr();
    if (renderer.GetReflectionProbeUsage() <= 0 || manager == nullptr)
    {
        out = defaultSample;
        return;
    }
    Transform* anchor = nullptr;
    // Only a Renderer component has a probe anchor; other kinds of BaseRenderer are sampled by
    // their box alone.
    if (const Renderer* component = dynamic_cast<const Renderer*>(&renderer))
        anchor = component->GetProbeAnchor();
    manager->GetSample(worldBox, anchor, renderer.GetReflectionProbeUsage(), out);
}

#pragma once

// A reflection probe as the manager sees it: a run-time engine object (no stored form) on a game object, whose
// position comes from that game object's transform. Tests and code make probes and register them with the manager.
#include <cstdint>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"

class ProbeRenderer;
class RenderTexture;
class Texture;
class Transform;
namespace Korva
{
class GameObject;
}

enum ReflectionProbeType
{
    kReflectionProbeTypeCube = 0,
    kReflectionProbeTypeQuad = 1
};

enum ReflectionProbeMode
{
    kReflectionProbeBaked = 0,
    kReflectionProbeRealtime = 1,
    kReflectionProbeCustom = 2
};

enum ReflectionProbeTimeSlicing
{
    kProbeTimeSlicingAllFacesAtOnce = 0,
    kProbeTimeSlicingIndividualFaces = 1,
    kProbeTimeSlicingNone = 2
};

class ReflectionProbe
{
public:
    explicit ReflectionProbe(Korva::GameObject* gameObject);
    ~ReflectionProbe();
    ReflectionProbe(const ReflectionProbe&) = delete;
    ReflectionProbe& operator=(const ReflectionProbe&) = delete;

    Korva::GameObject* GetGameObject() const { return m_GameObject; }
    Transform* GetTransform() const;
    Vector3f GetPosition() const;
    Vector3f GetGlobalCenter() const { return GetPosition() + m_BoxOffset; }
    Vector3f GetGlobalExtents() const;
    AABB GetGlobalAABB() const { return AABB(GetGlobalCenter(), GetGlobalExtents()); }

    // The texture the probe shows for its mode; null (logged) for an unknown mode.
    Texture* GetTexture() const;
    // Decode values of the texture with the probe's intensity.
    Vector4f GetTextureDecodeValues() const;

    // Queues a refresh; returns the frame it was scheduled at.
    int ScheduleRender(int timeSlicing, RenderTexture* target, bool force);
    void SetProbeDirty();
    // Takes the renderer's finished cube into the target texture or the probe's own realtime texture.
    void UseRendererResult(ProbeRenderer* renderer);

    int m_Type = kReflectionProbeTypeCube;
    int m_Mode = kReflectionProbeBaked;
    int m_RefreshMode = 0; // 1: refreshed automatically
    int m_TimeSlicingMode = kProbeTimeSlicingAllFacesAtOnce;
    int m_Resolution = 128;
    int m_Importance = 1;
    Vector3f m_BoxSize = Vector3f(10.0f, 10.0f, 10.0f);
    Vector3f m_BoxOffset = Vector3f(0.0f, 0.0f, 0.0f);
    float m_NearClip = 0.3f;
    float m_FarClip = 1000.0f;
    float m_ShadowDistance = 100.0f;
    uint32_t m_CullingMask = 0xFFFFFFFFu;
    int m_ClearFlags = 1;
    ColorRGBAf m_BackGroundColor = ColorRGBAf(0.192f, 0.302f, 0.475f, 0.0f);
    PPtr<Texture> m_BakedTexture;
    PPtr<Texture> m_CustomBakedTexture;
    float m_IntensityMultiplier = 1.0f;
    bool m_HDR = true;
    bool m_BoxProjection = false;
    bool m_UseOcclusionCulling = true;
    bool m_RenderScheduled = false;
    int m_LastRealtimeUpdateFrame = -1;
    int m_LastScheduleFrame = -1;
    int m_Slot = -1;
    bool m_Dirty = false;
    PPtr<RenderTexture> m_RealtimeTexture;
    ProbeRenderer* m_Renderer = nullptr;
    PPtr<RenderTexture> m_TargetTexture;
    bool m_RealtimeTextureHasContent = false;

private:
    Korva::GameObject* m_GameObject;
};

#pragma once

// Turning a reflection probe into pixels: a pooled renderer that draws the scene into a cube (or, for a quad probe,
// a 2D) render texture with the manager's hidden camera, and the GPU cube utilities that fill a mip chain with
// blurred copies, blend two cubes into a third and draw one face.
#include <cstdint>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Shaders/MaterialPropertyBlock.h"
#include "Runtime/Utilities/Hash128.h"

class ChannelAssigns;
class GfxDevice;
class ReflectionProbe;
class RenderTexture;
class Texture;
namespace Korva
{
class Material;
}

// Per cube face (+X, -X, +Y, -Y, +Z, -Z), the direction at the quad corners (0,0), (1,0), (1,1), (0,1).
extern const float kCubemapFaceCorners[6][4][3];
// The convolution's first face depth (bits 0x3F7FFF00) and its step per face drawn.
const float kProbeFaceStartDepth = 0.9999847412109375f;
const float kProbeFaceDepthStep = 1.0f / 65536.0f;

class ProbeRenderer
{
public:
    ProbeRenderer(RenderTexture* target, RenderTexture* scratch);
    ~ProbeRenderer();
    ProbeRenderer(const ProbeRenderer&) = delete;
    ProbeRenderer& operator=(const ProbeRenderer&) = delete;

    // A quad probe into a 2D target, a cube probe (or none: the sky alone) into the cube target.
    void Render(ReflectionProbe* probe, int faceMask, bool occlusionCulling);
    // The convolution over (target, scratch) when the target has mip maps.
    void Convolve(bool useExistingLevels, int faceMask, unsigned firstLevel, unsigned lastLevel, bool finalPass);

    RenderTexture* GetTarget() const { return m_Target; }
    RenderTexture* GetScratch() const { return m_Scratch; }

    Hash128 m_Key;
    uint8_t m_Free = 1;

private:
    void RenderCube(ReflectionProbe* probe, int faceMask, bool occlusionCulling);
    void RenderQuad(ReflectionProbe& probe, bool occlusionCulling);

    PPtr<RenderTexture> m_Target;
    PPtr<RenderTexture> m_Scratch;
};

// The pass of the last material given, set again only for another material; per-draw values in a property block.
struct MaterialStateCache
{
    explicit MaterialStateCache(GfxDevice& device);
    // Sets the material's first pass unless it is the one set already.
    void SetMaterial(Korva::Material* material);

    Korva::Material* material = nullptr;
    const ChannelAssigns* channels = nullptr;
    MaterialPropertyBlock properties;
    GfxDevice* device;
};

// Draws one face: the target's mip level and face made active, a full-screen quad whose texture coordinates are the
// face's corner directions, at the depth.
void RenderFace(GfxDevice& device, MaterialStateCache& cache, RenderTexture* target, int mipLevel, int face,
                float depth);
// Blurred copies down the target's mip chain (level L blurred from L - 1), odd levels through the scratch; with
// the final pass, a refinement from fractional levels. -1 without textures or shaders, else whether the chain was
// completed.
int CubemapGPUConvolution(RenderTexture* target, RenderTexture* scratch, bool useExistingLevels, int faceMask,
                          unsigned firstLevel, unsigned lastLevel, bool finalPass);
// Every level and face of target = mix of a and b by t (clamped to 0..1); false without the blend shader.
bool CubemapGPUBlend(Texture* a, Texture* b, float t, RenderTexture* target);
// The source level the refinement reads for target level L of a cube of size s with lastLevel the 1 x 1 level.
float ProbeRefinementSourceLevel(unsigned level, unsigned lastLevel, int size);
// Forgets the three materials (tests and shut-down).
void CleanupProbeRendererMaterials();

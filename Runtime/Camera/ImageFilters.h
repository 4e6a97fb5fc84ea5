#pragma once

// A camera's chain of post-processing filters (components with OnRenderImage): the after-opaque list runs right
// after the opaque objects and the skybox, the final list at the end of the camera; each filter draws a source
// render texture into a destination. Also the full-screen blit the render loops use.
#include <vector>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class Object;
class RenderTexture;
class Texture;
namespace Korva
{
class Material;
}

typedef void (*ImageFilterCallback)(Object* component, Object* source, Object* destination);

struct ImageFilter
{
    Object* component = nullptr;
    ImageFilterCallback callback = nullptr;
    bool transformsToLDR = false;
    bool afterOpaque = false;

    ImageFilter() = default;
    ImageFilter(Object* c, ImageFilterCallback f, bool toLDR, bool opaque)
        : component(c), callback(f), transformsToLDR(toLDR), afterOpaque(opaque)
    {
    }
};

class ImageFilters
{
public:
    typedef std::vector<ImageFilter> Filters;

    ImageFilters() = default;
    ~ImageFilters();
    ImageFilters(const ImageFilters&) = delete;
    ImageFilters& operator=(const ImageFilters&) = delete;

    // Into its list after the last filter whose component comes no later on the game object.
    void AddImageFilter(const ImageFilter& filter);
    // Every entry of that component and callback, from both lists.
    void RemoveImageFilter(const ImageFilter& filter);

    bool HasImageFilters() const { return !m_Filters.empty(); }
    bool HasAfterOpaqueFilters() const { return !m_AfterOpaqueFilters.empty(); }
    const Filters& GetAfterOpaqueFilters() const { return m_AfterOpaqueFilters; }
    const Filters& GetFinalFilters() const { return m_Filters; }

    // Takes the stage targets from the temporary pool (nothing without filters unless forced); without the
    // render textures filters need, one message per object.
    void Prepare(bool force, bool hdr, int antiAliasing);
    void DoRender(RenderTexture* target, bool needsRT, bool afterOpaque, bool usesScreen, bool hdr);

    RenderTexture* GetTargetBeforeOpaque() const { return m_FirstTargetTexture; }
    RenderTexture* GetTargetAfterOpaque(bool needsRT, bool usesScreen) const;
    RenderTexture* GetTargetFinal() const { return m_FinalTargetTexture; }

    // A copy through "Hidden/BlitCopy"; without a source the destination grabs the current camera's rectangle.
    static void Blit(Texture* source, RenderTexture* destination);
    // Pass -1 draws every pass; an invalid pass logs and draws nothing.
    static void Blit(Texture* source, RenderTexture* destination, Korva::Material* material, int pass, bool setRT,
                     int face = -1);
    // Made once from "Hidden/BlitCopy"; null (logged) when that shader is missing.
    static Korva::Material* GetBlitCopyMaterial();
    static void SetCurrentRenderTarget(RenderTexture* texture, unsigned flags, int face);
    // Drops the blit material (clean-up and tests).
    static void CleanupBlitCopyMaterial();

    // Whether the device has the render textures filters need.
    static bool DeviceSupportsImageFilters();

private:
    void ReleaseStageTargets();

    Filters m_AfterOpaqueFilters;
    Filters m_Filters;
    RenderTexture* m_FirstTargetTexture = nullptr;
    RenderTexture* m_SecondTargetTexture = nullptr;
    RenderTexture* m_FinalTargetTexture = nullptr;
    bool m_DisplayedErrorMessage = false;
};

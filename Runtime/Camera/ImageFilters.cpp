/*
 * Runs a camera's image filters as two chains, one after the opaque geometry and one at the end,
 * and provides the blits that copy one texture to another through a material. Prepare takes the
 * stage targets from the temporary buffer pool, and DoRender passes each filter's output to the
 * next until the chain's end target is reached. The final stage returns the stage targets, so it
 * must run after the after-opaque one. Three globals describe the chain in progress and are saved
 * and restored around each DoRender, which lets a callback start another chain.
 */
#include "Runtime/Camera/ImageFilters.h"

#include <cstdio>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/GraphicsHelper.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Utilities/LogAssert.h"

namespace image_filters
{
// True only while a filter callback runs; the two pointers beside it name the first source and the
// end target of the current chain.
bool g_InsideChain = false;
RenderTexture* g_ChainSource = nullptr;
RenderTexture* g_ChainDestination = nullptr;
// Kept by reference: a player clean-up that destroys it leaves no dangling pointer.
PPtr<Korva::Material> g_BlitCopyMaterial;

// The component's index on its game object, which sets the filter order. An object that is not a
// component, or has no game object, counts as 0.
int ComponentPosition(Object* object)
{
    Korva::Component* component = dynamic_cast<Korva::Component*>(object);
    if (component == nullptr || component->GetGameObjectPtr() == nullptr)
        return 0;
    return component->GetGameObjectPtr()->GetComponentIndex(component);
}

// Inserts behind the last entry whose position is not greater, so equal positions keep the order
// they were added in: a 2 added to 0, 2, 4 goes in at index 2. Positions are read at insertion, so
// moving a component later does not reorder the list.
void InsertOrdered(ImageFilters::Filters& filters, const ImageFilter& filter)
{
    const int position = ComponentPosition(filter.component);
    size_t at = 0;
    for (size_t i = 0; i < filters.size(); ++i)
        if (ComponentPosition(filters[i].component) <= position)
            at = i + 1;
    filters.insert(filters.begin() + (long)at, filter);
}

void RemoveMatching(ImageFilters::Filters& filters, const ImageFilter& filter)
{
    // Walks backwards so that erasing an entry does not shift those still to be visited. Every
    // entry with the same component and callback goes, duplicates included.
    for (size_t i = filters.size(); i-- > 0;)
        if (filters[i].component == filter.component && filters[i].callback == filter.callback)
            filters.erase(filters.begin() + (long)i);
}

// Takes the pointer by reference and clears it, so releasing the same variable twice does nothing.
// Another copy of the pointer is not cleared and must not be released again.
void ReleaseTemp(RenderTexture*& texture)
{
    if (texture == nullptr)
        return;
    if (RenderBufferManager* pool = GetRenderBufferManagerPtr())
        pool->ReleaseTempBuffer(texture);
    texture = nullptr;
}

void ScreenSize(int& width, int& height)
{
    width = height = 0;
    if (ScreenManager* screen = GetScreenManagerPtr())
    {
        width = screen->GetWidth();
        height = screen->GetHeight();
    }
    Camera* camera = GetRenderManager().GetCurrentCameraPtr();
    // The current camera's rectangle stands in when there is no screen manager or it reports an
    // empty size.
    if ((width <= 0 || height <= 0) && camera != nullptr)
    {
        const Rectf rect = camera->GetCameraRect(true);
        width = (int)rect.width;
        height = (int)rect.height;
    }
}

// Returns a screen-sized buffer owned by the pool, or null when there is no pool or no buffer; the
// caller gives it back with ReleaseTemp. HDR buffers are read and written as linear, LDR ones as
// sRGB.
RenderTexture* GetTemporary(bool hdr, bool depth, int antiAliasing)
{
    RenderBufferManager* pool = GetRenderBufferManagerPtr();
    if (pool == nullptr)
        return nullptr;
    int width, height;
    ScreenSize(width, height);
    GfxDevice& device = GetGfxDevice();
    const int format = hdr ? device.GetDefaultHDRRTFormat() : device.GetDefaultRTFormat();
    const int readWrite = hdr ? kRTReadWriteLinear : kRTReadWriteSRGB;
    RenderTexture* texture = pool->GetTempBuffer(width, height, depth ? kDepthFormat24 : kDepthFormatNone, format,
                                                 0, readWrite, antiAliasing);
    if (texture == nullptr)
        return nullptr;
    texture->SetName("ImageEffects Temp");
    texture->CorrectVerticalTexelSize(true);
    return texture;
}

// An LDR temporary of the same size and anti-aliasing in place of an HDR one.
void SwitchTargetToLDR(RenderTexture*& texture)
{
    if (texture == nullptr)
        return;
    // Both properties are read before the release, which clears the pointer.
    const int antiAliasing = texture->GetAntiAliasing();
    const bool depth = texture->GetDepthFormat() != kDepthFormatNone;
    ReleaseTemp(texture);
    texture = GetTemporary(false, depth, antiAliasing);
}

void GetDestRenderTargetSurfaces(RenderTexture* destination, RenderTexture* source, RenderSurfaceHandle& color,
                                 RenderSurfaceHandle& depth, bool& sharedDepth)
{
    GfxDevice& device = GetGfxDevice();
    sharedDepth = false;
    // A null destination means the back buffer.
    if (destination == nullptr)
    {
        color.object = device.GetBackBufferColorSurface();
        depth.object = device.GetBackBufferDepthSurface();
        return;
    }
    if (!destination->IsCreated())
        destination->Create();
    color = destination->GetColorSurfaceHandle();
    depth = destination->GetDepthSurfaceHandle();
    // Within a callback, a pass that writes to the chain's end may borrow the source's depth
    // surface, so drawing there can still test against it. The sizes must match because colour and
    // depth are bound together.
    if (g_InsideChain && destination == g_ChainDestination && source != nullptr &&
        source->GetWidth() == destination->GetWidth() && source->GetHeight() == destination->GetHeight() &&
        source->GetDepthSurfaceHandle().IsValid())
    {
        depth = source->GetDepthSurfaceHandle();
        sharedDepth = true;
    }
}
}

// Returns targets still held when a prepared render never reached its final stage.
ImageFilters::~ImageFilters()
{
    ReleaseStageTargets();
}

void ImageFilters::AddImageFilter(const ImageFilter& filter)
{
    image_filters::InsertOrdered(filter.afterOpaque ? m_AfterOpaqueFilters : m_Filters, filter);
}

void ImageFilters::RemoveImageFilter(const ImageFilter& filter)
{
    image_filters::RemoveMatching(m_AfterOpaqueFilters, filter);
    image_filters::RemoveMatching(m_Filters, filter);
}

// Both capabilities are needed because the temporaries take the screen's size, which is rarely a
// power of two.
bool ImageFilters::DeviceSupportsImageFilters()
{
    return gGraphicsCaps.hasRenderToTexture && gGraphicsCaps.npotRenderTextures > 0;
}

RenderTexture* ImageFilters::GetTargetAfterOpaque(bool needsRT, bool usesScreen) const
{
    // Comes down to needsRT, or later filters that do not use the screen, given that after-opaque
    // filters exist. DoRender picks the end of the after-opaque chain by the same test, so the two
    // must change together, or the final stage would read a target that was not written.
    if (!m_AfterOpaqueFilters.empty() && (!m_Filters.empty() || needsRT) && (needsRT || !usesScreen))
        return m_SecondTargetTexture;
    return m_FirstTargetTexture;
}

void ImageFilters::ReleaseStageTargets()
{
    image_filters::ReleaseTemp(m_FirstTargetTexture);
    image_filters::ReleaseTemp(m_SecondTargetTexture);
}

void ImageFilters::Prepare(bool force, bool hdr, int antiAliasing)
{
    if (m_AfterOpaqueFilters.empty() && m_Filters.empty() && !force)
        return;
    if (!DeviceSupportsImageFilters())
    {
        // The flag limits the error to once per object, not once per frame.
        if (!m_DisplayedErrorMessage)
        {
            ErrorString("can't use image filters (npot-RT are not supported or RT are disabled completely)");
            m_DisplayedErrorMessage = true;
        }
        return;
    }
    // Targets left by a render that never reached its final stage go back first.
    ReleaseStageTargets();
    // The first target has depth because it receives the scene; the second only takes filter
    // output, so it has none.
    m_FirstTargetTexture = image_filters::GetTemporary(hdr, true, antiAliasing);
    // The second target holds the result of the after-opaque chain, so one filter there that
    // converts to LDR makes it LDR, even when the first target is HDR.
    bool afterOpaqueHDR = hdr;
    for (size_t i = 0; i < m_AfterOpaqueFilters.size(); ++i)
        if (m_AfterOpaqueFilters[i].transformsToLDR)
            afterOpaqueHDR = false;
    m_SecondTargetTexture = image_filters::GetTemporary(afterOpaqueHDR, false, antiAliasing);
}

void ImageFilters::DoRender(RenderTexture* target, bool needsRT, bool afterOpaque, bool usesScreen, bool hdr)
{
    if (!DeviceSupportsImageFilters())
        return;
    GfxDevice& device = GetGfxDevice();
    // Kept in locals so that a chain started from a filter callback leaves the outer chain's state
    // as it found it.
    const bool savedInside = image_filters::g_InsideChain;
    RenderTexture* const savedSource = image_filters::g_ChainSource;
    RenderTexture* const savedDestination = image_filters::g_ChainDestination;

    m_FinalTargetTexture = RenderTexture::GetActive();
    Filters& filters = afterOpaque ? m_AfterOpaqueFilters : m_Filters;
    RenderTexture* source;
    RenderTexture* chainEnd;
    if (afterOpaque)
    {
        // The after-opaque stage reads the first target. It ends in the second when something
        // still has to read the result, and otherwise writes straight to the caller's target.
        source = m_FirstTargetTexture;
        chainEnd = ((!m_Filters.empty() && !usesScreen) || needsRT) ? m_SecondTargetTexture : target;
    }
    else
    {
        source = GetTargetAfterOpaque(needsRT, usesScreen);
        chainEnd = target;
    }
    image_filters::g_ChainSource = source;
    image_filters::g_ChainDestination = chainEnd;

    // Copy: callbacks may change the lists.
    const Filters chain = filters;
    RenderTexture* temporary = nullptr;
    bool chainHDR = hdr;
    bool ran = false;
    for (size_t i = 0; i < chain.size(); ++i)
    {
        const ImageFilter& filter = chain[i];
        const bool last = i + 1 == chain.size();
        RenderTexture* destination = chainEnd;
        const bool switchesToLDR = filter.transformsToLDR && chainHDR;
        if (!last)
        {
            // A filter cannot read and write the same texture, so a new buffer is taken when none
            // is free or the free one is the source. It copies the source's anti-aliasing.
            if (temporary == nullptr || temporary == source)
            {
                RenderTexture*& slot = temporary;
                if (slot == source)
                    slot = nullptr;
                slot = image_filters::GetTemporary(chainHDR, false, source != nullptr ? source->GetAntiAliasing() : 1);
            }
            if (switchesToLDR)
                image_filters::SwitchTargetToLDR(temporary);
            destination = temporary;
        }
        // Once one filter has converted the image, the temporaries made for later filters are LDR
        // too.
        if (switchesToLDR)
            chainHDR = false;

        RenderSurfaceHandle color, depth;
        bool sharedDepth = false;
        image_filters::GetDestRenderTargetSurfaces(destination, source, color, depth, sharedDepth);
        // Old colour is dropped since the filter is about to replace it. The destination's own
        // depth is dropped as well, unless the pass borrows the source's depth.
        if (destination != nullptr)
        {
            destination->DiscardContents(true, false);
            if (sharedDepth)
                device.IgnoreNextUnresolveOnRS(depth);
            else
                destination->DiscardContents(false, true);
        }
        image_filters::g_InsideChain = true;
        if (filter.callback != nullptr)
            filter.callback(filter.component, source, destination);
        image_filters::g_InsideChain = savedInside;
        ran = true;

        RenderTexture* previous = source;
        // The HDR input is finished with after the conversion, so it goes back to the pool instead
        // of being reused as the next destination. Clearing source leaves temporary null after the
        // swap, which makes the next step take an LDR buffer. Stage targets are left out because
        // members still point to them, and target because it belongs to the caller.
        if (switchesToLDR && previous != nullptr && previous != m_FirstTargetTexture &&
            previous != m_SecondTargetTexture && previous != target)
        {
            image_filters::ReleaseTemp(previous);
            source = nullptr;
        }
        // Source and destination swap.
        temporary = source;
        source = destination;
    }

    bool copied = false;
    // Without filters nothing has written to target yet, so the rendered image is copied there.
    if (!afterOpaque && needsRT && filters.empty())
    {
        Blit(source, target);
        copied = true;
        source = target;
    }

    // If the last output is still the active target, it is bound again with the depth surface the
    // chain started from, so later drawing can test against it. Size and anti-aliasing must match
    // for the two to be bound together.
    if (source != nullptr && RenderTexture::GetActive() == source)
    {
        RenderTexture* chainSource = image_filters::g_ChainSource;
        if (chainSource != nullptr && chainSource->GetDepthSurfaceHandle().IsValid() &&
            chainSource->GetWidth() == source->GetWidth() && chainSource->GetHeight() == source->GetHeight() &&
            chainSource->GetAntiAliasing() == source->GetAntiAliasing())
        {
            RenderSurfaceHandle colorHandle = source->GetColorSurfaceHandle();
            RenderTexture::SetActive(1, &colorHandle, chainSource->GetDepthSurfaceHandle(), source);
        }
    }

    // Stays the texture that was active on entry when no filter ran and nothing was copied.
    if (ran || copied)
        m_FinalTargetTexture = target;
    if (temporary != nullptr && temporary != m_FirstTargetTexture && temporary != m_SecondTargetTexture &&
        temporary != target)
        image_filters::ReleaseTemp(temporary);
    // The after-opaque stage keeps the stage targets, since the final stage reads its input from
    // one of them.
    if (!afterOpaque)
        ReleaseStageTargets();
    // Blits may have switched sRGB writing on for their destination, so it is turned off before
    // other drawing goes on.
    device.SetSRGBWrite(false);
    image_filters::g_InsideChain = savedInside;
    image_filters::g_ChainSource = savedSource;
    image_filters::g_ChainDestination = savedDestination;
}

// ----- blits ------------------------------------------------------------------------------------------------------

Korva::Material* ImageFilters::GetBlitCopyMaterial()
{
    // The reference gives null once the material is destroyed, so the next blit makes a new one.
    if (Korva::Material* existing = image_filters::g_BlitCopyMaterial)
        return existing;
    ScriptMapper* mapper = GetScriptMapperPtr();
    Shader* shader = mapper != nullptr ? mapper->FindShader("Hidden/BlitCopy") : nullptr;
    BuiltinResourceManager* resources = GetBuiltinResourceManagerPtr();
    if (shader == nullptr && resources != nullptr)
        shader = static_cast<Shader*>(resources->GetResource(ClassID(Shader), "Internal-BlitCopy.shader"));
    if (shader == nullptr)
    {
        ErrorString("Unable to use Blit. Shader is not yet initialized!");
        return nullptr;
    }
    Korva::Material* material = Korva::Material::CreateMaterial(*shader, 61);
    image_filters::g_BlitCopyMaterial = PPtr<Korva::Material>(material);
    return material;
}

// Only forgets the reference; the material itself is not destroyed here.
void ImageFilters::CleanupBlitCopyMaterial()
{
    image_filters::g_BlitCopyMaterial = PPtr<Korva::Material>();
}

void ImageFilters::SetCurrentRenderTarget(RenderTexture* texture, unsigned flags, int face)
{
    GfxDevice& device = GetGfxDevice();
    RenderSurfaceHandle color, depth;
    if (texture != nullptr)
    {
        // The texture must be created before its surface handles are read.
        if (!texture->IsCreated())
            texture->Create();
        color = texture->GetColorSurfaceHandle();
        depth = texture->GetDepthSurfaceHandle();
    }
    else
    {
        color.object = device.GetBackBufferColorSurface();
        depth.object = device.GetBackBufferDepthSurface();
    }
    RenderTexture::SetActive(1, &color, depth, texture, 0, face, flags);
    RenderTexture::FindAndSetSRGBWrite(texture);
}

void ImageFilters::Blit(Texture* source, RenderTexture* destination)
{
    // Drawing is used whenever there is a source, and also when both are null. Only a null source
    // with a real destination goes on to grab pixels, from the current camera's rectangle or,
    // without a camera, from an area the size of the destination.
    if (source != nullptr || destination == nullptr)
    {
        Korva::Material* material = GetBlitCopyMaterial();
        if (material != nullptr)
            Blit(source, destination, material, -1, true, -1);
        return;
    }
    Camera* camera = GetRenderManager().GetCurrentCameraPtr();
    SetCurrentRenderTarget(destination, 0, -1);
    if (camera != nullptr)
    {
        const Rectf rect = camera->GetCameraRect(false);
        destination->GrabPixels((int)rect.x, (int)rect.y, (int)rect.width, (int)rect.height);
    }
    else
        destination->GrabPixels(0, 0, destination->GetWidth(), destination->GetHeight());
}

// Draws a full-screen quad with one pass of the material, or with all its passes in order for -1.
// A null source is allowed and leaves the material's own texture in place.
void ImageFilters::Blit(Texture* source, RenderTexture* destination, Korva::Material* material, int pass,
                        bool setRT, int face)
{
    if (material == nullptr)
        return;
    GfxDevice& device = GetGfxDevice();
    RenderTexture* active = RenderTexture::GetActive();
    const bool activeAntiAliased = active != nullptr && active->GetAntiAliasing() > 1;
    // An anti-aliased active target causes a rebind even when the caller asked to keep the current
    // target.
    if (setRT || activeAntiAliased)
        SetCurrentRenderTarget(destination, activeAntiAliased ? 2u : 0u, face);

    Vireshold::FastPropertyName mainTex;
    mainTex.Init("_MainTex");
    bool setMainTex = false;
    bool flipY = false;
    float uMax = 1.0f, vMax = 1.0f;
    if (source != nullptr)
    {
        if (material->HasProperty(mainTex))
        {
            material->SetTexture(mainTex, source);
            setMainTex = true;
        }
        // A negative texel height marks a texture stored upside down, so the quad is flipped to
        // match.
        flipY = source->GetTexelSizeY() < 0.0f;
        // No texture here is a rectangle texture: coordinates always run to 1.
    }

    {
        // The saved matrices are restored at the end of this block, so the drawing must stay
        // inside the braces.
        DeviceMVPMatricesState savedMatrices(device);
        LoadFullScreenOrthoMatrix(-1.0f, 100.0f, false, device);
        Vireshold::ShaderPassContext& context = *Vireshold::g_SharedPassContext;
        const int passCount = material->GetPassCount();
        if (pass == -1)
        {
            for (int i = 0; i < passCount; ++i)
            {
                const ChannelAssigns* channels = material->SetPass(i, context);
                GraphicsHelper::DrawQuad(device, channels, flipY, uMax, vMax);
            }
        }
        else if (pass < 0 || pass >= passCount)
        {
            char message[512];
            snprintf(message, sizeof(message), "Invalid pass number (%d) for Graphics.Blit. Material=%s, npasses=%d",
                     pass, material->GetName(), passCount);
            ErrorString(message);
        }
        else
        {
            const ChannelAssigns* channels = material->SetPass(pass, context);
            GraphicsHelper::DrawQuad(device, channels, flipY, uMax, vMax);
        }
    }
    // Clears the texture so the material does not keep pointing to a source that may return to the
    // pool. A texture the caller had set there earlier is not put back.
    if (setMainTex)
        material->SetTexture(mainTex, nullptr);
}

/*
 * Keeps a render texture's description separate from the device surfaces that realise it. Setters
 * and AwakeFromLoad shape the description, Create turns it into colour, resolve and depth
 * surfaces, and Release drops the surfaces but leaves the description, so the texture can be
 * created again. SetActive creates on demand, gathers the surfaces into one setup for the device,
 * and fixes viewport and projection to suit. Awakened textures stand in gRenderTextures until
 * their cleanup, which lets ReleaseAll reach them.
 */
#include "Runtime/Graphics/RenderTexture.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ShaderImpl/PropertySheet.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/LogAssert.h"

IMPLEMENT_CLASS(RenderTexture)
IMPLEMENT_OBJECT_SERIALIZE(RenderTexture)

std::vector<RenderTexture*> gRenderTextures;

namespace rendertexture
{
const int kWarningMode = 512;
const int kLinearColorSpace = 1;

// The zero check is needed because 0 & -1 is 0 and would pass as a power of two.
bool IsPowerOfTwoSize(int value)
{
    return value > 0 && (value & (value - 1)) == 0;
}

void ErrorWithObject(const char* message, const Object& object)
{
    DebugStringToFile(message, 0, __FILE__, __LINE__, kError, object.GetInstanceID());
}

void WarningWithObject(const char* message, const Object& object)
{
    DebugStringToFile(message, 0, __FILE__, __LINE__, kWarningMode, object.GetInstanceID());
}

bool IsLinearColorSpace()
{
    return GetActiveColorSpace() == kLinearColorSpace;
}

// Turns the two placeholder formats into what the device uses for them; other formats pass through
// unchanged.
int ResolvedColorFormat(const GfxDevice& device, int format)
{
    if (format == kRTFormatDefaultHDR)
        return device.GetDefaultHDRRTFormat();
    if (format == kRTFormatDefault)
        return device.GetDefaultRTFormat();
    return format;
}
}

// ---------------------------------------------------------------------------------------------------------------
// Life cycle

RenderTexture::RenderTexture(MemLabelId label, ObjectCreationMode mode) : Texture(label, mode)
{
    m_TextureSettings.m_WrapMode = kTexWrapClamp;
    // The second ID is reserved early so that Create can give the depth buffer a texture of its
    // own. Without a device nothing is reserved, and the destructor frees only an ID that is not
    // 0.
    if (GfxDevice* device = GetUncheckedRealGfxDevice())
        m_SecondaryTexID = device->CreateTextureID();
}

RenderTexture::~RenderTexture()
{
    // Normally gone with MainThreadCleanup; a texture destroyed without it must not stay listed.
    if (m_InGlobalList)
        gRenderTextures.erase(std::remove(gRenderTextures.begin(), gRenderTextures.end(), this), gRenderTextures.end());
    if (m_SecondaryTexID != 0)
        if (GfxDevice* device = GetUncheckedRealGfxDevice())
            device->FreeTextureID(m_SecondaryTexID);
}

void RenderTexture::Reset()
{
    Super::Reset();
    m_TextureSettings.Reset();
    // Must follow the settings reset, which would otherwise undo it.
    m_TextureSettings.m_WrapMode = kTexWrapClamp;
}

// The surfaces go first, because they were created over the texture ID that the base class looks
// after. Clearing the list flag tells the destructor that there is nothing left to remove.
void RenderTexture::MainThreadCleanup()
{
    Release();
    if (m_InGlobalList)
    {
        gRenderTextures.erase(std::remove(gRenderTextures.begin(), gRenderTextures.end(), this), gRenderTextures.end());
        m_InGlobalList = false;
    }
    s_TextureIDMap.erase(m_SecondaryTexID);
    Texture::MainThreadCleanup();
}

// Loaded values have not passed through the setters, so they are brought into range here before
// other methods index tables or divide by them.
void RenderTexture::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    m_Width = std::max(m_Width, 1);
    m_Height = std::max(m_Height, 1);
    m_VolumeDepth = std::max(m_VolumeDepth, 1);
    m_AntiAliasing = std::clamp(m_AntiAliasing, 1, 8);
    // Stored formats outside the known ones fall back to the defaults.
    if (m_ColorFormat < 0 || m_ColorFormat >= kRTFormatCount)
    {
        rendertexture::ErrorWithObject("Invalid RenderTextureFormat!", *this);
        m_ColorFormat = kRTFormatARGB32;
    }
    if (m_DepthFormat < 0 || m_DepthFormat > kDepthFormat24)
    {
        rendertexture::ErrorWithObject("Invalid DepthBufferFormat!", *this);
        m_DepthFormat = kDepthFormat24;
    }
    const bool depthFormat = IsDepthRTFormat((RenderTextureFormat)m_ColorFormat);
    // Depth formats carry no mip levels and, further down, are always clamped.
    if (depthFormat)
        m_MipMap = false;
    // Cube faces are square; the width wins, so 256x128 becomes 256x256.
    if (m_Dimension == kTexDimCUBE)
        m_Height = m_Width;
    // Repeat wrapping is kept only when both sides are powers of two.
    if ((!rendertexture::IsPowerOfTwoSize(m_Width) || !rendertexture::IsPowerOfTwoSize(m_Height)) &&
        m_TextureSettings.m_WrapMode == kTexWrapRepeat)
        m_TextureSettings.m_WrapMode = kTexWrapClamp;
    if (depthFormat)
        m_TextureSettings.m_WrapMode = kTexWrapClamp;
    if (IsHalfRTFormat((RenderTextureFormat)m_ColorFormat) && !gGraphicsCaps.gles.hasHalfFloatLinearFilter)
        m_TextureSettings.m_FilterMode = kTexFilterNearest;
    // Awaking can happen more than once; the flag keeps the texture in the list a single time.
    if (!m_InGlobalList)
    {
        gRenderTextures.push_back(this);
        m_InGlobalList = true;
    }
    // The sizes may have been raised or made square above, so the texel size is worked out again.
    UpdateTexelSize();
}

// ---------------------------------------------------------------------------------------------------------------
// Description

int RenderTexture::CountMipmaps() const
{
    return m_MipMap ? CalculateMipMapCount3D(m_Width, m_Height, 1) : 1;
}

// The sample count that can really be used: anything but a 2D texture, or a device without
// multisampling, gets 1 whatever was asked for. Create sizes its surfaces by this and not by the
// stored value.
int RenderTexture::GetSamples() const
{
    if (!gGraphicsCaps.hasMultisampleRenderTextures || m_Dimension != kTexDim2D)
        return 1;
    return std::clamp(m_AntiAliasing, 1, 8);
}

// A depth format counts as a depth texture only where the device supports it natively; otherwise
// Create treats it as a colour texture.
bool RenderTexture::IsDepthRenderTexture() const
{
    return (m_ColorFormat == kRTFormatShadowMap && gGraphicsCaps.hasNativeShadowMap) ||
           (m_ColorFormat == kRTFormatDepth && gGraphicsCaps.hasNativeDepthTexture);
}

// An example with 4 bytes of colour and 4 of depth per pixel: 256x256 is 65536 pixels, so colour
// takes 262144 bytes, mip levels add a third (87381) and depth adds 262144, 611669 in all. A cube
// multiplies colour by 6 and a volume by its depth, while the depth buffer is counted once.
int64_t EstimateRenderTextureSize(int width, int height, int depth, RenderTextureFormat colorFormat,
                                  DepthBufferFormat depthFormat, TextureDimension dimension, bool mipMaps)
{
    int64_t colorBytes = 0;
    // A native depth texture has no colour storage, so its colour share stays 0.
    const bool nativeDepth = (colorFormat == kRTFormatDepth && gGraphicsCaps.hasNativeDepthTexture) ||
                             (colorFormat == kRTFormatShadowMap && gGraphicsCaps.hasNativeShadowMap);
    if (!nativeDepth && colorFormat >= 0 && colorFormat < kRTFormatCount)
        colorBytes = kRenderTextureFormatBPP[colorFormat];
    // Widened before multiplying, since 65536 x 65536 would not fit in 32 bits.
    const int64_t pixels = (int64_t)width * (int64_t)height;
    int64_t color = colorBytes * pixels;
    if (dimension == kTexDimCUBE)
        color *= 6;
    else if (dimension == kTexDim3D)
        color *= depth;
    // Each level has a quarter of the pixels of the one before, and 1/4 + 1/16 + ... approaches
    // 1/3.
    if (mipMaps && gGraphicsCaps.hasRenderTextureMipmaps)
        color += color / 3;
    const int64_t depthBytes = depthFormat >= 0 && depthFormat <= kDepthFormat24 ? kDepthFormatBPP[depthFormat] : 0;
    return color + pixels * depthBytes;
}

int64_t RenderTexture::GetRuntimeMemorySize64() const
{
    return EstimateRenderTextureSize(m_Width, m_Height, m_VolumeDepth, (RenderTextureFormat)m_ColorFormat,
                                     (DepthBufferFormat)m_DepthFormat, (TextureDimension)m_Dimension, m_MipMap) *
           (int64_t)m_AntiAliasing;
}

int RenderTexture::GetRuntimeMemorySize() const
{
    // Sizes beyond INT_MAX are reported as INT_MAX instead of wrapping to a negative number.
    return (int)std::min<int64_t>(GetRuntimeMemorySize64(), INT_MAX);
}

void RenderTexture::UpdateTexelSize()
{
    SetUVScale(1.0f, 1.0f);
    // A zero side would divide by zero, so the former texel size is kept. A width of 256 gives
    // 1/256 = 0.00390625.
    if (m_Width != 0 && m_Height != 0)
        SetTexelSize(1.0f / (float)m_Width, 1.0f / (float)m_Height);
}

// The sign carries the vertical direction. It is applied to the absolute value, so repeated calls
// with the same argument do not flip it back. Nothing changes where the device uses OpenGL texture
// coordinates.
void RenderTexture::CorrectVerticalTexelSize(bool positive)
{
    if (GetGfxDevice().UsesOpenGLTextureCoords())
        return;
    const float size = std::fabs(GetTexelSizeY());
    SetTexelSize(GetTexelSizeX(), positive ? size : -size);
}

// Pushes the settings to the main texture and, when Create gave the depth buffer its own texture,
// to that one as well, so both are sampled alike. Anisotropy is dropped whenever depth is
// involved.
void RenderTexture::ApplySettings()
{
    if (IsDepthRTFormat((RenderTextureFormat)m_ColorFormat) || m_DepthHasOwnTexture)
        m_TextureSettings.m_Aniso = 0;
    const TextureColorSpace colorSpace = GetActiveTextureColorSpace();
    m_TextureSettings.Apply(m_TexID, GetDimension(), HasMipMap(), colorSpace);
    if (m_DepthHasOwnTexture)
        m_TextureSettings.Apply(m_SecondaryTexID, GetDimension(), HasMipMap(), colorSpace);
    NotifyMipBiasChanged();
}

void RenderTexture::SetGlobalProperty(Vireshold::FastPropertyName name)
{
    Vireshold::g_SharedPassContext->m_Properties.SetTextureWithPlacement(name, this, Vector2f(1.0f, 1.0f),
                                                                        Vector2f(0.0f, 0.0f));
}

// ---------------------------------------------------------------------------------------------------------------
// Setters: refused once the surfaces exist

void RenderTexture::SetWidth(int width)
{
    if (IsCreated())
    {
        rendertexture::ErrorWithObject("Can't resize already created RenderTexture", *this);
        return;
    }
    // Stored without a range check: AwakeFromLoad raises it to at least 1 and Create refuses
    // anything smaller.
    m_Width = width;
    UpdateTexelSize();
}

void RenderTexture::SetHeight(int height)
{
    if (IsCreated())
    {
        rendertexture::ErrorWithObject("Can't resize already created RenderTexture", *this);
        return;
    }
    m_Height = height;
    UpdateTexelSize();
}

void RenderTexture::SetDepthFormat(DepthBufferFormat format)
{
    if (IsCreated())
    {
        rendertexture::ErrorWithObject("Can't change depth format of already created RenderTexture", *this);
        return;
    }
    // The format later indexes the table of depth sizes, so an unknown one leaves the old value
    // standing.
    if (format < 0 || format > kDepthFormat24)
    {
        ErrorString("Invalid DepthBufferFormat!");
        return;
    }
    m_DepthFormat = format;
}

void RenderTexture::SetColorFormat(RenderTextureFormat format)
{
    if (IsCreated())
    {
        rendertexture::ErrorWithObject("Can't change color format of already created RenderTexture", *this);
        return;
    }
    // Resolved before the range check, so the device's concrete format is stored and not the
    // placeholder.
    if (format == kRTFormatDefault)
        format = (RenderTextureFormat)GetGfxDevice().GetDefaultRTFormat();
    if (format < 0 || format >= kRTFormatCount)
    {
        ErrorString("Invalid RenderTextureFormat!");
        return;
    }
    m_ColorFormat = format;
    if (IsDepthRTFormat(format))
        m_TextureSettings.m_Aniso = 0;
}

void RenderTexture::SetDimension(TextureDimension dimension)
{
    // Setting the same dimension again is accepted even on a created texture; only a real change
    // is refused.
    if (dimension != m_Dimension && IsCreated())
    {
        rendertexture::ErrorWithObject("Setting dimension of already created render texture is not supported!",
                                       *this);
        return;
    }
    m_Dimension = dimension;
}

void RenderTexture::SetAntiAliasing(int samples)
{
    if (samples != 1 && samples != 2 && samples != 4 && samples != 8)
    {
        rendertexture::ErrorWithObject("Invalid antiAliasing value (must be 1, 2, 4 or 8)", *this);
        return;
    }
    if (samples != m_AntiAliasing && IsCreated())
    {
        rendertexture::ErrorWithObject("Setting anti-aliasing of already created render texture is not supported!",
                                       *this);
        return;
    }
    m_AntiAliasing = samples;
}

void RenderTexture::SetMipMap(bool on)
{
    // The wish is cut down to what the device can do before it is compared. Asking for mip levels
    // where they are unsupported is then no change, and no error on a created texture. The
    // dimension takes part, so it should be set first.
    const bool effective = on && gGraphicsCaps.hasRenderTextureMipmaps &&
                           !(m_Dimension == kTexDimCUBE && gGraphicsCaps.noMipmapsOnCubeRenderTextures) &&
                           !(m_Dimension == kTexDim3D && gGraphicsCaps.noMipmapsOnVolumeRenderTextures);
    if (effective != m_MipMap && IsCreated())
    {
        rendertexture::ErrorWithObject("Setting mipmap mode of already render texture is not supported!", *this);
        return;
    }
    m_MipMap = effective;
}

void RenderTexture::SetGenerateMips(bool on)
{
    if (on != m_GenerateMips && IsCreated())
    {
        rendertexture::ErrorWithObject("Can't change mipmap generation of already created RenderTexture", *this);
        return;
    }
    // Switching generation off is refused, with a warning, while the texture has both mip levels
    // and a depth buffer; the old mode stays.
    if (!on && m_MipMap && m_DepthFormat != kDepthFormatNone)
    {
        rendertexture::WarningWithObject("Mipmapped RenderTextures with manual mip generation can't have depth buffer",
                                         *this);
        return;
    }
    m_GenerateMips = on;
}

void RenderTexture::SetSRGBReadWrite(bool on)
{
    if (IsCreated())
    {
        rendertexture::ErrorWithObject("Can't change sRGB mode of already created RenderTexture", *this);
        return;
    }
    // The request is quietly dropped outside linear colour space and for the default HDR format.
    // The colour format is read at this moment, so it has to be set beforehand.
    m_SRGB = on && rendertexture::IsLinearColorSpace() && m_ColorFormat != GetGfxDevice().GetDefaultHDRRTFormat();
}

// ---------------------------------------------------------------------------------------------------------------
// Surfaces

bool RenderTexture::Create()
{
    // Calling again on a created texture costs nothing and reports success, so callers need not
    // test first.
    if (IsCreated())
        return true;
    // Clears any handle left behind, so that the steps below start with no surfaces and a
    // registered size of 0.
    DestroySurfaces();
    if (m_Width < 1 || m_Height < 1)
    {
        rendertexture::ErrorWithObject("RenderTexture.Create failed: width & height must be larger than 0", *this);
        return false;
    }
    const bool cube = m_Dimension == kTexDimCUBE;
    const bool volume = m_Dimension == kTexDim3D;
    if (cube && (!rendertexture::IsPowerOfTwoSize(m_Width) || !rendertexture::IsPowerOfTwoSize(m_Height) ||
                 m_Width != m_Height))
    {
        rendertexture::ErrorWithObject(
            "RenderTexture.Create failed: cube maps must be power of two and width must match height", *this);
        return false;
    }
    GfxDevice& device = GetGfxDevice();
    if (!device.IsRenderTargetConfigValid((uint32_t)m_Width, (uint32_t)m_Height, m_ColorFormat, m_DepthFormat))
    {
        // Only power-of-two sizes are shrunk to fit; others fail at once.
        if (!rendertexture::IsPowerOfTwoSize(m_Width) || !rendertexture::IsPowerOfTwoSize(m_Height))
        {
            rendertexture::ErrorWithObject("RenderTexture.Create failed: requested size is too large.", *this);
            return false;
        }
        // The loop below never goes under 4, so a limit of 3 or less could not be met.
        if (gGraphicsCaps.maxRenderTextureSize <= 3)
        {
            rendertexture::ErrorWithObject("RenderTexture.Create failed: maxRenderTextureSize is too small", *this);
            return false;
        }
        // Halved until the device takes it; the smaller size is kept.
        do
        {
            // Each side stops at 4: 4096x16 goes to 2048x8, 1024x4, then 512x4 and so on. When 4x4
            // is refused as well there is nothing smaller to try, which also ends the loop.
            if (m_Width <= 4 && m_Height <= 4)
            {
                rendertexture::ErrorWithObject("RenderTexture.Create failed: requested size is too large.", *this);
                return false;
            }
            m_Width = std::max(4, m_Width / 2);
            m_Height = std::max(4, m_Height / 2);
        } while (!device.IsRenderTargetConfigValid((uint32_t)m_Width, (uint32_t)m_Height, m_ColorFormat,
                                                   m_DepthFormat));
    }
    // The range is tested before the format indexes the capability table.
    if (m_ColorFormat < 0 || m_ColorFormat >= kRTFormatCount || !gGraphicsCaps.supportsRenderTextureFormat[m_ColorFormat])
    {
        rendertexture::ErrorWithObject("RenderTexture.Create failed: format unsupported.", *this);
        return false;
    }
    const bool powerOfTwo = rendertexture::IsPowerOfTwoSize(m_Width) && rendertexture::IsPowerOfTwoSize(m_Height);
    if (!powerOfTwo && gGraphicsCaps.npotRenderTextures == 0)
    {
        rendertexture::ErrorWithObject("RenderTexture.Create failed: non-power-of-two sizes not supported.", *this);
        return false;
    }
    if (cube && (!gGraphicsCaps.hasRenderToCubemap || IsDepthRTFormat((RenderTextureFormat)m_ColorFormat)))
    {
        rendertexture::ErrorWithObject("RenderTexture.Create failed: cubemap not supported.", *this);
        return false;
    }
    if (volume && (!gGraphicsCaps.has3DTextures || !gGraphicsCaps.hasRenderTo3D))
    {
        rendertexture::ErrorWithObject("RenderTexture.Create failed: volume texture not supported.", *this);
        return false;
    }

    const bool depthTexture = IsDepthRenderTexture();
    // A depth texture keeps its contents in the depth surface, so it cannot do without one; the
    // 16-bit format is stored in the description.
    if (depthTexture && m_DepthFormat == kDepthFormatNone)
    {
        rendertexture::WarningWithObject(m_ColorFormat == kRTFormatShadowMap
                                             ? "RenderTexture.Create: ShadowMap RenderTexture requested without a depth "
                                               "buffer. Changing to a 16 bit depth buffer."
                                             : "RenderTexture.Create: Depth RenderTexture requested without a depth "
                                               "buffer. Changing to a 16 bit depth buffer.",
                                         *this);
        m_DepthFormat = kDepthFormat16;
    }
    const int samples = GetSamples();
    // Mip levels need support for the dimension, power-of-two sides and a single sample. Failing
    // that, the surfaces are made without them and m_MipMap stays as it was.
    const bool mipMaps = m_MipMap && gGraphicsCaps.hasRenderTextureMipmaps &&
                         !(cube && gGraphicsCaps.noMipmapsOnCubeRenderTextures) &&
                         !(volume && gGraphicsCaps.noMipmapsOnVolumeRenderTextures) && powerOfTwo && samples == 1;

    // These decide which surface stands behind the texture ID that shaders sample. With one sample
    // it is the colour surface, or the depth surface for a native depth texture. With 4 samples
    // and a separate resolve it is the resolve surface, and the multisampled colour surface gets
    // ID 0.
    TextureID colorID = 0, resolveID = 0, depthID = 0;
    m_DepthHasOwnTexture = false;
    const bool separateResolve = samples > 1 && !gGraphicsCaps.hasMultisampleColorSurfaceOnly;
    if (depthTexture)
    {
        if (samples == 1)
            depthID = m_TexID;
    }
    else
    {
        if (separateResolve)
            resolveID = m_TexID;
        else
            colorID = m_TexID;
        // The depth buffer can be sampled through the second ID only for a 2D colour texture with
        // one sample and a depth format, on a device with native depth textures. ApplySettings
        // follows the flag set here.
        if (m_Dimension == kTexDim2D && m_DepthFormat != kDepthFormatNone && samples == 1 &&
            gGraphicsCaps.hasNativeDepthTexture && !gGraphicsCaps.renderTextureCreateFlag)
        {
            depthID = m_SecondaryTexID;
            m_DepthHasOwnTexture = true;
        }
    }

    uint32_t colorFlags = 0;
    if (mipMaps)
        colorFlags |= kColorMipMaps;
    if (m_GenerateMips)
        colorFlags |= kColorGenerateMips;
    if (m_SRGB)
        colorFlags |= kColorSRGB;
    if (m_ColorOption)
        colorFlags |= kColorOption;
    // Tells the device that the colour surface is not to be sampled; for a depth texture it exists
    // only to accompany the depth surface.
    if ((colorID == 0 && samples == 1) || depthTexture)
        colorFlags |= kColorNoTexture;

    m_ColorHandle = device.CreateRenderColorSurface(colorID, m_Width, m_Height, samples, m_VolumeDepth,
                                                    (TextureDimension)m_Dimension,
                                                    rendertexture::ResolvedColorFormat(device, m_ColorFormat), colorFlags);
    // The target has one sample and the same size; ResolveAntiAliasedSurface copies the
    // multisampled colour into it.
    if (separateResolve)
        m_ResolvedColorHandle = device.CreateRenderColorSurface(resolveID, m_Width, m_Height, 1, m_VolumeDepth,
                                                                (TextureDimension)m_Dimension, m_ColorFormat,
                                                                colorFlags | kColorResolveTarget);
    uint32_t depthFlags = 0;
    if (m_ColorFormat == kRTFormatShadowMap)
        depthFlags |= kDepthShadowMap;
    if (m_DepthOption)
        depthFlags |= kDepthOption;
    // A depth surface is requested even without a depth format, marked as empty, so that the
    // handle can be checked like the colour one.
    if (depthID == 0 && m_DepthFormat == kDepthFormatNone)
        depthFlags |= kDepthNone;
    m_DepthHandle = device.CreateRenderDepthSurface(depthID, m_Width, m_Height, samples, (TextureDimension)m_Dimension,
                                                    m_DepthFormat, depthFlags);
    // One surface without the other is useless, so whatever was made is torn down. The registered
    // size is still 0 here, which leaves the device's byte count unchanged.
    if (!m_ColorHandle.IsValid() || !m_DepthHandle.IsValid())
    {
        rendertexture::ErrorWithObject("RenderTexture.Create failed", *this);
        DestroySurfaces();
        return false;
    }

    // Remembered so that DestroySurfaces takes off exactly the amount added here, even if the
    // description has changed by then.
    m_RegisteredSize = GetRuntimeMemorySize64();
    device.ChangeRenderTextureBytes(m_RegisteredSize);
    if (m_ContentsNotNeeded)
    {
        device.SetSurfaceFlags(m_ColorHandle, 2, ~3u);
        device.SetSurfaceFlags(m_DepthHandle, 2, ~3u);
    }
    device.SetRenderSurfaceName(m_ColorHandle.object, GetName());
    device.SetRenderSurfaceName(m_DepthHandle.object, GetName());
    SetStoredColorSpaceNoDirtyNoApply(m_SRGB ? kTexColorSpaceSRGB : kTexColorSpaceLinear);
    // Runs only now because the choice of a separate depth texture is settled, and the texel size
    // is renewed because the sides may have been halved.
    ApplySettings();
    UpdateTexelSize();
    return true;
}

// Can be called at any time, also twice: the size is zeroed after it is subtracted and each handle
// is emptied. Without a device the handles are still cleared, so the texture no longer counts them
// as its own.
void RenderTexture::DestroySurfaces()
{
    GfxDevice* device = GetUncheckedRealGfxDevice();
    if (device != nullptr)
        device->ChangeRenderTextureBytes(-m_RegisteredSize);
    m_RegisteredSize = 0;
    for (RenderSurfaceHandle* handle : {&m_ColorHandle, &m_ResolvedColorHandle, &m_DepthHandle})
    {
        if (handle->IsValid() && device != nullptr)
            device->DestroyRenderSurface(*handle);
        *handle = RenderSurfaceHandle();
    }
}

void RenderTexture::Release()
{
    GfxDevice* device = GetUncheckedRealGfxDevice();
    // The device must not keep as active a texture whose surfaces are about to go, so it is
    // detached first, with an error for the caller.
    if (device != nullptr && device->GetActiveRenderTexture() == this)
    {
        rendertexture::ErrorWithObject("Releasing render texture that is set to be RenderTexture.active!", *this);
        device->SetActiveRenderTexture(nullptr);
    }
    DestroySurfaces();
}

void RenderTexture::ReleaseAll()
{
    // Switching to the back buffer first spares the active texture the error that Release reports.
    SetActive(nullptr, 0, -1, 0);
    // Releasing never changes the list.
    for (RenderTexture* texture : gRenderTextures)
        texture->Release();
}

RenderTexture* EnsureRenderTextureIsCreated(RenderTexture* texture)
{
    if (texture == nullptr)
        return nullptr;
    // The result is judged by IsCreated, so a failed creation yields null and callers need only
    // one test.
    texture->Create();
    return texture->IsCreated() ? texture : nullptr;
}

// ---------------------------------------------------------------------------------------------------------------
// The active target

bool RenderTexture::SetActive(int count, const RenderSurfaceHandle* colors, RenderSurfaceHandle depth,
                              RenderTexture* texture, int mipLevel, int face, uint32_t flags)
{
    // The other overloads end here. Missing surfaces are replaced by the back buffer's, the setup
    // is filled, a multisampled predecessor is resolved, and only then are the targets switched
    // and viewport and projection adjusted.
    GfxDevice& device = GetGfxDevice();
    GfxRenderTargetSetup setup;
    // A count of 0 still binds one target, and larger counts stop at the supported maximum.
    count = std::clamp(count, 1, (int)kMaxSupportedRenderTargets);
    for (int i = 0; i < count; ++i)
    {
        RenderSurfaceBase* surface = colors != nullptr ? colors[i].object : nullptr;
        if (surface == nullptr)
            surface = device.GetBackBufferColorSurface();
        setup.color[i] = surface;
        if (surface != nullptr)
        {
            // Load and store actions set on a surface hold for one binding: they are copied into
            // the setup and then reset. The flag overrides the load action but not the store
            // action.
            setup.colorLoadAction[i] = (flags & kFlagDontRestoreColor) ? kLoadActionDontCare : surface->loadAction;
            setup.colorStoreAction[i] = surface->storeAction;
            surface->loadAction = 0;
            surface->storeAction = 0;
        }
    }
    RenderSurfaceBase* depthSurface = depth.object != nullptr ? depth.object : device.GetBackBufferDepthSurface();
    setup.depth = depthSurface;
    if (depthSurface != nullptr)
    {
        setup.depthLoadAction = (flags & kFlagDontRestoreDepth) ? kLoadActionDontCare : depthSurface->loadAction;
        setup.depthStoreAction = depthSurface->storeAction;
        depthSurface->loadAction = 0;
        depthSurface->storeAction = 0;
    }
    setup.colorCount = count;
    setup.cubemapFace = face;
    // Decided by the first colour target alone; mip level, viewport and projection below depend on
    // it.
    const bool backBuffer = setup.color[0] == device.GetBackBufferColorSurface();
    const int lastLevel = !backBuffer && texture != nullptr ? texture->CountMipmaps() - 1 : 0;
    // With 9 levels the last is 8, so a request for 12 becomes 8 and -1 becomes 0. The back
    // buffer, or surfaces given without a texture, get level 0.
    setup.mipLevel = std::clamp(mipLevel, 0, std::max(lastLevel, 0));
    // The setup has its own bits: 1 for colour not restored, 2 for depth not restored, 8 for a
    // forced resolve.
    setup.flags = ((flags & kFlagForceResolve) ? 8u : 0u) | ((flags & kFlagDontRestoreColor) ? 1u : 0u) |
                  ((flags & kFlagDontRestoreDepth) ? 2u : 0u);

    // Must happen before the switch, while the previous texture is still the active one: its
    // samples are resolved so that it can be read as a texture. Rebinding the same colour surface
    // skips this unless depth is not to be restored.
    if (device.GetActiveRenderColorSurface(0).object != setup.color[0] || (setup.flags & 2u) != 0)
    {
        RenderTexture* previous = device.GetActiveRenderTexture();
        if (previous != nullptr && previous->GetSamples() > 1)
            previous->ResolveAntiAliasedSurface();
    }
    device.SetRenderTargets(setup);
    device.SetActiveRenderTexture(texture);

    // A texture's viewport covers the chosen mip level: a width of 1024 at level 3 gives 1024 >> 3
    // = 128. The back buffer uses the current camera's viewport or, without a camera, the window.
    if (!(flags & kFlagDontSetViewport))
    {
        if (backBuffer)
        {
            // Without a render manager there is no window to fit.
            if (RenderManager* manager = GetRenderManagerPtr())
            {
                RectInt rect;
                if (Camera* camera = manager->GetCurrentCameraPtr())
                    rect = camera->GetScreenViewportRectInt();
                else
                {
                    const Rectf& window = manager->GetWindowRect();
                    rect = RectInt((int)window.x, (int)window.y, (int)window.width, (int)window.height);
                }
                // Adjusts the rectangle to the device's vertical direction before it is used as
                // the viewport.
                FlipScreenRectIfNeeded(device, rect);
                device.SetViewport(rect);
            }
        }
        else if (setup.color[0] != nullptr)
            device.SetViewport(RectInt(0, 0, setup.color[0]->width >> setup.mipLevel,
                                       setup.color[0]->height >> setup.mipLevel));
    }
    // The projection is inverted only when drawing into a texture on a device without OpenGL
    // texture coordinates. Surfaces bound without a texture object count as wanting the inversion.
    if (backBuffer)
        device.SetInvertProjectionMatrix(false);
    else
        device.SetInvertProjectionMatrix((texture == nullptr || texture->m_InvertProjection) &&
                                         !device.UsesOpenGLTextureCoords());
    return true;
}

bool RenderTexture::SetActive(RenderTexture* texture, int mipLevel, int face, uint32_t flags)
{
    RenderTexture* created = EnsureRenderTextureIsCreated(texture);
    // A null texture and one that could not be created both lead to the back buffer, and the call
    // still returns true; a caller that must know has to check creation itself.
    if (created == nullptr)
    {
        const RenderSurfaceHandle none;
        return SetActive(1, &none, none, nullptr, 0, face, flags);
    }
    // A texture without mip levels is bound at level 0 whatever was asked for.
    const RenderSurfaceHandle color = created->m_ColorHandle;
    return SetActive(1, &color, created->m_DepthHandle, created, created->HasMipMap() ? mipLevel : 0, face, flags);
}

bool RenderTexture::SetActive(RenderTexture* texture, const GfxRenderTargetSetup& setup, uint32_t flags)
{
    // Only the surfaces, mip level and face are taken from the setup; the load and store actions
    // come from the surfaces themselves.
    RenderSurfaceHandle colors[kMaxSupportedRenderTargets];
    const int count = std::clamp((int)setup.colorCount, 1, (int)kMaxSupportedRenderTargets);
    for (int i = 0; i < count; ++i)
        colors[i].object = setup.color[i];
    RenderSurfaceHandle depth;
    depth.object = setup.depth;
    return SetActive(count, colors, depth, texture, setup.mipLevel, setup.cubemapFace, flags);
}

RenderTexture* RenderTexture::GetActive()
{
    return GetGfxDevice().GetActiveRenderTexture();
}

void RenderTexture::FindAndSetSRGBWrite(RenderTexture* texture)
{
    // Null stands for the back buffer, which is written as sRGB in linear colour space; a texture
    // follows its own mode. Outside linear space the conversion is off.
    GetGfxDevice().SetSRGBWrite(rendertexture::IsLinearColorSpace() && (texture == nullptr || texture->m_SRGB));
}

// ---------------------------------------------------------------------------------------------------------------
// Contents

void RenderTextureDiscardContents(RenderTexture* texture, bool color, bool depth)
{
    GfxDevice& device = GetGfxDevice();
    RenderSurfaceHandle colorHandle, resolveHandle, depthHandle;
    // Null means the back buffer, for which no resolve surface is set, so only its colour and
    // depth can be discarded.
    if (texture != nullptr)
    {
        colorHandle = texture->GetColorSurfaceHandle();
        resolveHandle = texture->GetResolvedColorSurfaceHandle();
        depthHandle = texture->GetDepthSurfaceHandle();
    }
    else
    {
        colorHandle.object = device.GetBackBufferColorSurface();
        depthHandle.object = device.GetBackBufferDepthSurface();
    }
    if (color)
    {
        // The resolve surface holds the same picture as the colour surface, so both go together.
        if (colorHandle.IsValid())
            device.DiscardContents(colorHandle);
        if (resolveHandle.IsValid())
            device.DiscardContents(resolveHandle);
    }
    if (depth && depthHandle.IsValid())
        device.DiscardContents(depthHandle);
}

void RenderTexture::DiscardContents()
{
    DiscardContents(true, true);
}

void RenderTexture::DiscardContents(bool color, bool depth)
{
    // Nothing is created merely to be discarded.
    if (!IsCreated())
        return;
    RenderTextureDiscardContents(this, color, depth);
}

void RenderTexture::ResolveAntiAliasedSurface()
{
    // Does nothing unless Create made a separate resolve surface, so callers need not check for
    // one.
    if (m_ColorHandle.IsValid() && m_ResolvedColorHandle.IsValid())
        GetGfxDevice().ResolveColorSurface(m_ColorHandle, m_ResolvedColorHandle);
}

// Copies a region of the current target into this texture, creating the texture when necessary.
// False means that it could not be created or has no surface to receive the copy.
bool RenderTexture::GrabPixels(int x, int y, int width, int height)
{
    if (EnsureRenderTextureIsCreated(this) == nullptr)
        return false;
    // With several samples the copy goes into the resolve surface, the one that is sampled.
    const RenderSurfaceHandle target = GetSamples() > 1 ? m_ResolvedColorHandle : m_ColorHandle;
    if (!target.IsValid())
        return false;
    // The part left of or above the origin is cut off by shrinking the region: x = -10 with width
    // 100 becomes x = 0 with width 90.
    if (x < 0)
    {
        width += x;
        x = 0;
    }
    if (y < 0)
    {
        height += y;
        y = 0;
    }
    // Limits the copy to the size of this texture, which Create may have made smaller than
    // requested.
    width = std::min(width, m_Width);
    height = std::min(height, m_Height);
    GfxDevice& device = GetGfxDevice();
    device.GrabIntoRenderTexture(target, m_DepthHandle, x, y, width, height);
    device.AddGrabStat();
    return true;
}

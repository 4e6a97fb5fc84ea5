/*
 * Holds one output texture of a procedural material and moves its device texture between three
 * kinds of content: a one-pixel placeholder, pixels stored with the object, and pixels the
 * generator delivers. Loading picks stored pixels if there are some and the placeholder otherwise;
 * a generated result later replaces either under the same texture ID. The upload state, the
 * device-texture flag and the recorded size, mip count and format tie these paths together, the
 * record deciding whether a result can go into the existing texture. Clones take their settings
 * from a source texture but enter the owner's texture slots only once their first result is
 * uploaded. Pixel reads are served from a CPU copy, not from the device.
 */
#include "Runtime/Graphics/ProceduralTexture.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/ProceduralMaterial.h"
#include "Runtime/Graphics/SubstanceSystem.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Shaders/ShaderImpl/PropertySheet.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

IMPLEMENT_CLASS_FULL(ProceduralTexture, ProceduralTexture, false, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(ProceduralTexture)

namespace
{
const int kLogError = 1;
const int kLogWarning = 512;
const uint32_t kPlaceholderUploadFlags = 1;
const uint32_t kNewTextureUploadFlags = 2;
// Red, no green or blue, opaque, in ARGB32 byte order.
const uint8_t kPlaceholderPixel[4] = { 0xFF, 0x00, 0x00, 0xFF };

// Both formats take four bytes a pixel, which the CPU copy and the pixel reads rely on for their
// sizes and row strides.
bool IsUncompressedRuntimeFormat(int format)
{
    return format == kTexFormatRGBA32 || format == kTexFormatARGB32;
}

// The offset of the level just past the last one equals the bytes of the levels before it. For
// RGBA32 at 4 x 4 with 3 levels that is 64 + 16 + 4 = 84.
int64_t ChainSize(int width, int height, int mipCount, TextureFormat format)
{
    return CalculateMipMapOffset(width, height, format, mipCount);
}
}

// Output formats other than the two compressed ones, RAW among them, end up as RGBA32.
TextureFormat GetSubstanceTextureFormat(int outputFormat, bool)
{
    if (outputFormat == kSubstanceOutputCompressed)
        return kTexFormatPVRTC_RGBA4;
    if (outputFormat == kSubstanceOutputCompressedNoAlpha)
        return kTexFormatPVRTC_RGB4;
    return kTexFormatRGBA32;
}

// The zero size and kNoFormat match no real result, so the first generated upload creates a new
// device texture. The initial runtime format is the one GetSubstanceTextureFormat returns for the
// initial output format; keep the two in step.
ProceduralTexture::ProceduralTexture(MemLabelId label, ObjectCreationMode mode)
    : Texture(label, mode), m_SubstanceTextureUID(0), m_Type(0), m_AlphaSource(0), m_AlphaSourceUID(0),
      m_AlphaSourceIsGrayscale(true), m_AlphaSourceIsInverted(false), m_Mipmaps(0),
      m_Format(kSubstanceOutputCompressed), m_Owner(nullptr), m_RuntimeFormat(kTexFormatPVRTC_RGBA4),
      m_SourceOutputUID(0), m_TextureFlags(0), m_UploadState(kProceduralTextureNothing), m_DataWidth(0),
      m_DataHeight(0), m_DataMipCount(0), m_DataFormat(kNoFormat), m_CloneSourceID(0)
{
}

// The device texture is released in MainThreadCleanup, not here.
ProceduralTexture::~ProceduralTexture() {}

// The first owner stays: once one is set, later calls change nothing.
void ProceduralTexture::SetOwner(ProceduralMaterial* owner)
{
    if (m_Owner == nullptr)
        m_Owner = owner;
}

// The texture's own colour space is passed on only while the active one is 1; otherwise uploads
// get 0.
int ProceduralTexture::GetUploadColorSpace() const
{
    return GetActiveColorSpace() == 1 ? (int)m_ColorSpace : 0;
}

void ProceduralTexture::ApplySamplerSettings(bool mipmaps, TextureColorSpace colorSpace)
{
    m_TextureSettings.Apply(m_TexID, kTexDim2D, mipmaps, colorSpace);
}

// Recomputes the runtime format from the stored output format, so a change to m_Format takes
// effect for generated results only after this has run. DXT5nm normal maps are switched to the
// plain normal map usage.
void ProceduralTexture::FixNormalUsageAndFormatAtRuntime()
{
    m_RuntimeFormat = GetSubstanceTextureFormat(m_Format);
    if (m_UsageMode == kTexUsageNormalmapDXT5nm)
        m_UsageMode = kTexUsageNormalmapPlain;
    if ((m_UsageMode == kTexUsageNormalmapDXT5nm || m_UsageMode == kTexUsageNormalmapPlain) &&
        m_RuntimeFormat == kTexFormatDXT1)
        m_RuntimeFormat = kTexFormatDXT5;
}

void ProceduralTexture::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // With this bit set the material reference is not resolved here and the owner may stay null;
    // MainThreadCleanup makes up for that.
    if ((mode & 2) == 0)
        if (ProceduralMaterial* material = m_SubstanceMaterial)
            SetOwner(material);
    if (m_BakedParameters.width != 0 && !m_BakedData.empty())
    {
        // A texture that already shows baked or generated content is not uploaded again by a
        // repeated awake.
        if (m_UploadState < 2)
            UploadBakedTexture();
    }
    else if (m_UploadState == kProceduralTextureNothing)
        UploadWaitingTexture();
    FixNormalUsageAndFormatAtRuntime();
}

// Gives the texture ID valid content until real pixels arrive. Without a device the state stays at
// nothing, so a later awake tries again.
void ProceduralTexture::UploadWaitingTexture()
{
    RemoveTexture();
    GfxDevice* device = GetUncheckedRealGfxDevice();
    if (device == nullptr)
        return;
    device->UploadTexture2D(m_TexID, kTexDim2D, kPlaceholderPixel, (int)sizeof(kPlaceholderPixel), 1, 1,
                            kTexFormatARGB32, 1, kPlaceholderUploadFlags, m_UsageMode, 0);
    RegisterTextureID(m_TexID);
    m_TextureFlags |= kFlagDeviceTexture;
    m_UploadState = kProceduralTexturePlaceholder;
    ApplySamplerSettings(false, kTexColorSpaceLinear);
}

void ProceduralTexture::UploadBakedTexture()
{
    // This must come before the new state is set, because it resets the state and clears the
    // device-texture flag.
    RemoveTexture();
    UploadTexture2DData(m_TexID, m_BakedData.data(), (int)m_BakedData.size(), m_BakedParameters.width,
                        m_BakedParameters.height, m_BakedParameters.mipLevels,
                        (TextureFormat)m_BakedParameters.textureFormat, kNewTextureUploadFlags, m_UsageMode,
                        GetUploadColorSpace(), Texture::GetMasterTextureLimit());
    RegisterTextureID(m_TexID);
    m_TextureFlags |= kFlagDeviceTexture;
    m_UploadState = kProceduralTextureBaked;
    ApplySamplerSettings(m_BakedParameters.mipLevels != 1, GetActiveTextureColorSpace());
    // Recording what the device now holds lets a generated result of the same size, mip count and
    // format update this texture in place.
    m_DataWidth = m_BakedParameters.width;
    m_DataHeight = m_BakedParameters.height;
    m_DataMipCount = m_BakedParameters.mipLevels;
    m_DataFormat = m_BakedParameters.textureFormat;
    // The storage stays for the next generated copy.
    m_BakedData.clear();
}

void ProceduralTexture::UploadToGfxDevice()
{
    if (m_BakedParameters.width == 0)
        return;
    // A width with no bytes means the pixels were dropped after an earlier upload, so they have to
    // be read from disk again.
    if (m_BakedData.empty())
    {
        GetPersistentManager().ReloadFromDisk(*this);
        return;
    }
    UploadBakedTexture();
}

// Takes a generated result to the device, updating the existing texture when the layout is
// unchanged and recreating it otherwise. The buffer must hold the whole mip chain in
// m_RuntimeFormat, since the byte count is computed from that format and not taken from the
// result.
void ProceduralTexture::UploadSubstanceTexture(SubstanceTexture_& result)
{
    int mipCount = result.mipCount;
    // Zero stands for a full chain, for example 9 levels at 256 x 256. The count is written back
    // so the caller's result carries it too.
    if (mipCount == 0)
    {
        mipCount = CalculateMipMapCount3D(result.width, result.height, 1);
        result.mipCount = (uint8_t)mipCount;
    }
    const TextureFormat format = m_RuntimeFormat;
    uint32_t flags = 0;
    // Zero flags mean an update in place, which needs the same width, height, mip count and
    // format; a difference in one of them drops the old texture first.
    if (m_DataWidth != result.width || m_DataHeight != result.height || m_DataMipCount != mipCount ||
        m_DataFormat != (int)format)
    {
        RemoveTexture();
        flags = kNewTextureUploadFlags;
    }
    const int64_t size = ChainSize(result.width, result.height, mipCount, format);
    UploadTexture2DData(m_TexID, static_cast<const uint8_t*>(result.buffer), (int)size, result.width, result.height,
                        mipCount, format, flags, m_UsageMode, GetUploadColorSpace(), Texture::GetMasterTextureLimit());
    RegisterTextureID(m_TexID);
    m_TextureFlags |= kFlagDeviceTexture;
    m_DataWidth = result.width;
    m_DataHeight = result.height;
    m_DataMipCount = mipCount;
    m_DataFormat = format;

    // Only the top level is kept for GetPixels32, so a 256 x 256 result costs 262144 bytes.
    // Compressed results are not kept, even for a readable material.
    if (m_Owner != nullptr && m_Owner->IsFlagSet(kSubstanceReadable) && IsUncompressedRuntimeFormat(format))
    {
        const size_t bytes = (size_t)result.width * result.height * 4;
        m_BakedData.resize(bytes);
        std::memcpy(m_BakedData.data(), result.buffer, bytes);
        m_BakedParameters.width = result.width;
        m_BakedParameters.height = result.height;
        m_BakedParameters.mipLevels = mipCount;
        m_BakedParameters.textureFormat = format;
    }
    // Done after the upload, so the owner's slots switch to this texture only when it has
    // generated pixels to show.
    if (m_TextureFlags & kFlagAwaitingClone)
        AwakeClone();
    ApplySamplerSettings(mipCount != 1, GetActiveTextureColorSpace());
    m_UploadState = kProceduralTextureGenerated;
}

// Frees the device texture but keeps m_TexID, which the next upload uses again. The flag makes
// repeated calls harmless, and it is cleared even when there is no device to delete from.
void ProceduralTexture::RemoveTexture()
{
    if ((m_TextureFlags & kFlagDeviceTexture) == 0)
        return;
    if (GfxDevice* device = GetUncheckedRealGfxDevice())
        device->DeleteTexture(m_TexID);
    m_TextureFlags &= ~(uint32_t)kFlagDeviceTexture;
    m_UploadState = kProceduralTextureNothing;
}

// Forgets the recorded layout, so the next generated result creates a new device texture. The
// current device texture and the upload state are left alone.
void ProceduralTexture::Invalidate()
{
    m_DataWidth = 0;
    m_DataHeight = 0;
    m_DataMipCount = 0;
    m_DataFormat = kNoFormat;
}

// Copies the settings but no pixels, and leaves the owner's slots on the source texture until
// AwakeClone runs.
ProceduralTexture* ProceduralTexture::Clone(ProceduralMaterial* owner)
{
    ProceduralTexture* clone = CreateObjectFromCode<ProceduralTexture>(kInstantiateOrCreateFromCodeAwakeFromLoad);
    clone->m_SubstanceMaterial = owner;
    clone->SetOwner(owner);
    clone->m_SubstanceTextureUID = m_SubstanceTextureUID;
    clone->m_Type = m_Type;
    clone->m_AlphaSource = m_AlphaSource;
    clone->m_AlphaSourceUID = m_AlphaSourceUID;
    clone->m_AlphaSourceIsGrayscale = m_AlphaSourceIsGrayscale;
    clone->m_AlphaSourceIsInverted = m_AlphaSourceIsInverted;
    clone->m_Mipmaps = m_Mipmaps;
    clone->m_Format = m_Format;
    clone->m_RuntimeFormat = m_RuntimeFormat;
    // Remembers the source's texture ID, by which AwakeClone finds the slots to take over.
    clone->m_CloneSourceID = m_TexID;
    clone->SetName(GetName());
    clone->m_TextureFlags |= kFlagAwaitingClone;
    clone->m_UsageMode = m_UsageMode;
    clone->m_ColorSpace = m_ColorSpace;
    return clone;
}

// Replaces the source texture with this one in each owner slot that still shows the source's ID.
// The waiting flag is cleared even without an owner or a match, so this is tried once per clone.
void ProceduralTexture::AwakeClone()
{
    if (m_Owner != nullptr)
    {
        m_Owner->GetPropertiesBuilt();
        if (const Vireshold::PropertySheet* sheet = m_Owner->GetProperties())
        {
            // Names are collected first because SetTexture works on the same material's
            // properties, and changing the map while walking it could break the iteration.
            std::vector<Vireshold::FastPropertyName> names;
            for (const auto& entry : sheet->GetTexEnvsMap())
                if (entry.second.texEnv != nullptr && entry.second.texEnv->GetTextureID() == m_CloneSourceID)
                    names.push_back(entry.first);
            for (const Vireshold::FastPropertyName& name : names)
                m_Owner->SetTexture(name, this);
        }
    }
    m_TextureFlags &= ~(uint32_t)kFlagAwaitingClone;
}

// Copies a rectangle of the kept top level into the caller's buffer as RGBA32. It fails unless the
// output format is RAW, the owner, if there is one, is readable, and a kept uncompressed image
// exists.
bool ProceduralTexture::GetPixels32(int x, int y, int width, int height, ColorRGBA32* out) const
{
    const char* ownerName = m_Owner != nullptr ? m_Owner->GetName() : "";
    if (m_Format != kSubstanceOutputRAW)
    {
        DebugStringToFile(Format("Substance %s should be set to RAW in order to use GetPixels32 on its texture "
                                 "outputs.",
                                 ownerName)
                              .c_str(),
                          0, __FILE__, __LINE__, kLogWarning, GetInstanceID());
        return false;
    }
    if (m_Owner != nullptr && !m_Owner->IsFlagSet(kSubstanceReadable))
    {
        DebugStringToFile(Format("The isReadable property of Substance %s should be set to true in order to use "
                                 "GetPixels32 on its texture outputs.",
                                 ownerName)
                              .c_str(),
                          0, __FILE__, __LINE__, kLogWarning, GetInstanceID());
        return false;
    }
    const int format = m_BakedParameters.textureFormat;
    if (m_BakedData.empty() || !IsUncompressedRuntimeFormat(format) || out == nullptr || width <= 0 || height <= 0)
        return false;
    // Only the requested rectangle is written, clipped to the kept image; the caller's buffer is width x height.
    const int imageWidth = m_BakedParameters.width, imageHeight = m_BakedParameters.height;
    // For x = -2 and width = 8 on an image 4 wide, x0 is 0 and x1 is 4, so image columns 0 to 3
    // land in buffer columns 2 to 5 and the others keep their old contents.
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + width, imageWidth), y1 = std::min(y + height, imageHeight);
    // A rectangle wholly outside the image counts as success and leaves the buffer untouched.
    if (x0 >= x1 || y0 >= y1)
        return true;
    ImageReference source(imageWidth, imageHeight, imageWidth * 4, (TextureFormat)format,
                          const_cast<uint8_t*>(m_BakedData.data()));
    ImageReference clipped = source.ClipImage(x0, y0, x1 - x0, y1 - y0);
    ImageReference destination(width, height, width * 4, kTexFormatRGBA32, out);
    ImageReference target = destination.ClipImage(x0 - x, y0 - y, x1 - x0, y1 - y0);
    target.BlitImage(clipped, ImageReference::BLIT_COPY);
    return true;
}

bool ProceduralTexture::ExtractImage(ImageReference* image, int) const
{
    if (image == nullptr || !image->IsValid())
        return false;
    const int width = m_BakedParameters.width, height = m_BakedParameters.height;
    bool done = false;
    // GetPixels32 writes rows of exactly width * 4 bytes, so it may fill the target directly only
    // if size, format and row stride all match. Other targets go through a temporary image and are
    // scaled to fit.
    if (image->GetFormat() == kTexFormatRGBA32 && image->GetWidth() == width && image->GetHeight() == height &&
        image->GetRowBytes() == width * 4)
        done = GetPixels32(0, 0, width, height, reinterpret_cast<ColorRGBA32*>(image->GetImageData()));
    else if (width > 0 && height > 0)
    {
        Image temporary(width, height, kTexFormatRGBA32);
        done = GetPixels32(0, 0, width, height, reinterpret_cast<ColorRGBA32*>(temporary.GetImageData()));
        if (done)
            image->BlitImage(temporary, ImageReference::BLIT_BILINEAR_SCALE);
    }
    if (!done)
        DebugStringToFile("Texture data not accessible.", 0, __FILE__, __LINE__, kLogError, GetInstanceID());
    return done;
}

// Tears down in order: find the owner, tell the system while the device texture still exists, free
// that texture, then run the base cleanup.
void ProceduralTexture::MainThreadCleanup()
{
    if (m_Owner == nullptr)
    {
        // The object is looked up by instance ID and its class checked before the cast, as the
        // reference may name an object that is gone or of another class.
        Object* object = Object::IDToPointer(m_SubstanceMaterial.GetInstanceID());
        if (object != nullptr && Object::IsDerivedFromClassID(object->GetClassID(), kProceduralMaterialClassID))
            m_Owner = static_cast<ProceduralMaterial*>(object);
    }
    if (SubstanceSystem* system = GetSubstanceSystem())
        system->NotifyTextureDestruction(this);
    RemoveTexture();
    Super::MainThreadCleanup();
}

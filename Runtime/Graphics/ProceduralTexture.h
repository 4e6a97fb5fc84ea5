/*
 * Keeps two sets of state side by side: the stored description that Transfer reads and writes
 * (material reference, identifiers, output format, baked bytes) and the runtime state it leaves
 * out (owner, upload state, data size, clone source). The size and mip queries answer from the
 * runtime data fields, not from the baked parameters. Pixels arrive by separate upload methods for
 * generated results and for baked bytes, and unloading from the device goes through RemoveTexture.
 * Each identifier is a 64-bit word made of two halves, and a setter for one half keeps the other.
 */
#pragma once

// One output of a procedural material: a 2D texture whose pixels come from the procedural-texture kit (uploaded by
// the procedural material system) or from baked data stored with it. Until real pixels exist it shows a one-pixel
// placeholder; readable uncompressed outputs keep a copy of their pixels for GetPixels32.
#include <cstdint>
#include <vector>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Graphics/SubstanceTypes.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Math/Color.h"

class ProceduralMaterial;

enum
{
    // Handed to the registration macro in the class, so the class is registered under this
    // explicit number.
    kProceduralTextureClassID = 186
};

// Upload states.
enum
{
    // The values are not contiguous: 2 is unassigned here, so a table indexed by state or a range
    // test has to allow for the gap.
    kProceduralTextureNothing = 0,
    kProceduralTexturePlaceholder = 1,
    kProceduralTextureBaked = 3,
    kProceduralTextureGenerated = 4
};

// Output formats of `Format`.
enum
{
    // These numbers are what the "Format" field stores, so renumbering them would change the
    // meaning of existing data. Transfer also relies on the first being the lowest and the last
    // being the highest when it checks the range.
    kSubstanceOutputCompressed = 0,
    kSubstanceOutputRAW = 1,
    kSubstanceOutputCompressedNoAlpha = 2,
    kSubstanceOutputUncompressed = 3
};

// The texture format an output format is generated in.
TextureFormat GetSubstanceTextureFormat(int outputFormat, bool = false);

class ProceduralTexture : public Texture
{
    REGISTER_DERIVED_CLASS_WITH_ID(ProceduralTexture, Texture, kProceduralTextureClassID)
    DECLARE_OBJECT_SERIALIZE()
public:
    // Width, height, mip levels and format of the baked pixels (60: none).
    struct TextureParameters
    {
        int width = 0;
        int height = 0;
        int mipLevels = 0;
        // Has to stay equal to kNoFormat below, or a default-constructed set would no longer read
        // as having no pixels.
        int textureFormat = 60;

        static const char* GetTypeString() { return "TextureParameters"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            transfer.Transfer(width, "width");
            transfer.Transfer(height, "height");
            transfer.Transfer(mipLevels, "mipLevels");
            transfer.Transfer(textureFormat, "textureFormat");
        }
    };
    // Texture flags.
    enum
    {
        // Separate bits, so both can be set together: 0x2 | 0x4 gives 0x6. Test them with a mask,
        // not with equality.
        kFlagDeviceTexture = 0x2,
        kFlagAwaitingClone = 0x4
    };
    static const int kNoFormat = 60;

    ProceduralTexture(MemLabelId label, ObjectCreationMode mode);
    ~ProceduralTexture() override;

    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    // Whatever the fix does has to be fit to run in the threaded load step, because it is called
    // straight from here.
    void AwakeFromLoadThreaded() override { FixNormalUsageAndFormatAtRuntime(); }
    bool ShouldIgnoreInGarbageDependencyTracking() override { return false; }

    TextureDimension GetDimension() const override { return kTexDim2D; }
    bool ExtractImage(ImageReference* image, int imageIndex = 0) const override;
    int GetDataWidth() const override { return m_DataWidth; }
    int GetDataHeight() const override { return m_DataHeight; }
    // The test is against exactly 1: a count of 5 gives true, a count of 1 gives false.
    bool HasMipMap() const override { return m_DataMipCount != 1; }
    int CountMipmaps() const override { return m_DataMipCount; }
    // The argument is ignored, so both kinds of unload take the same path.
    void UnloadFromGfxDevice(bool) override { RemoveTexture(); }
    void UploadToGfxDevice() override;

    void FixNormalUsageAndFormatAtRuntime();
    void UploadSubstanceTexture(SubstanceTexture_& result);
    void UploadBakedTexture();
    void UploadWaitingTexture();
    void RemoveTexture();
    void Invalidate();
    ProceduralTexture* Clone(ProceduralMaterial* owner);
    void AwakeClone();
    // The owner is set once and never replaced.
    void SetOwner(ProceduralMaterial* owner);
    ProceduralMaterial* GetOwner() const { return m_Owner; }
    // The owner is going: the texture must not reach it from its own clean-up.
    void ForgetOwner(const ProceduralMaterial* owner)
    {
        // The pointers are compared first, so a call from a material that is not the owner leaves
        // the link alone.
        if (m_Owner == owner)
            m_Owner = nullptr;
    }
    void SetSubstanceShuffledUID(unsigned uid)
    {
        // Replaces the low half only. With a word of 0x0000000500000007 and uid 9, the mask keeps
        // 0x0000000500000000 and the result is 0x0000000500000009.
        m_SubstanceTextureUID = (m_SubstanceTextureUID & 0xFFFFFFFF00000000ull) | uid;
    }
    // Writes the rectangle, clipped to the kept copy, rows bottom first, `width` pixels per row.
    bool GetPixels32(int x, int y, int width, int height, ColorRGBA32* out) const;

    // Stored words: the output identifier shown (low) and its stored identifier (high); the same for the alpha source.
    uint64_t GetSubstanceTextureUID() const { return m_SubstanceTextureUID; }
    void SetSubstanceTextureUID(uint64_t uid) { m_SubstanceTextureUID = uid; }
    // Shifting brings the high half down: 0x0000000500000007 gives 5 here, while the cast in the
    // next getter cuts the high half off and gives 7.
    uint32_t GetSubstanceBaseTextureUID() const { return (uint32_t)(m_SubstanceTextureUID >> 32); }
    uint32_t GetSubstanceShuffledUID() const { return (uint32_t)m_SubstanceTextureUID; }
    uint64_t GetAlphaSourceUID() const { return m_AlphaSourceUID; }
    void SetAlphaSourceUID(uint64_t uid) { m_AlphaSourceUID = uid; }
    uint32_t GetSubstanceBaseAlphaSourceUID() const { return (uint32_t)(m_AlphaSourceUID >> 32); }
    void SetSubstanceBaseAlphaSourceUID(uint32_t uid)
    {
        // The cast to 64 bits must come before the shift, since shifting a 32-bit value by 32 is
        // undefined in C++.
        m_AlphaSourceUID = ((uint64_t)uid << 32) | (m_AlphaSourceUID & 0xFFFFFFFFu);
    }
    uint32_t GetSubstanceShuffledAlphaSourceUID() const { return (uint32_t)m_AlphaSourceUID; }
    void SetSubstanceShuffledAlphaSourceUID(uint32_t uid)
    {
        m_AlphaSourceUID = (m_AlphaSourceUID & 0xFFFFFFFF00000000ull) | uid;
    }
    unsigned GetSourceOutputUID() const { return m_SourceOutputUID; }
    void SetSourceOutputUID(unsigned uid) { m_SourceOutputUID = uid; }

    int GetType() const { return m_Type; }
    void SetType(int type) { m_Type = type; }
    int GetAlphaSource() const { return m_AlphaSource; }
    void SetAlphaSource(int source) { m_AlphaSource = source; }
    bool GetAlphaSourceIsGrayscale() const { return m_AlphaSourceIsGrayscale; }
    void SetAlphaSourceIsGrayscale(bool grayscale) { m_AlphaSourceIsGrayscale = grayscale; }
    bool GetAlphaSourceIsInverted() const { return m_AlphaSourceIsInverted; }
    void SetAlphaSourceIsInverted(bool inverted) { m_AlphaSourceIsInverted = inverted; }
    int GetMipmaps() const { return m_Mipmaps; }
    void SetMipmaps(int mipmaps) { m_Mipmaps = mipmaps; }
    int GetFormat() const { return m_Format; }
    void SetFormat(int format) { m_Format = format; }
    TextureFormat GetRuntimeFormat() const { return m_RuntimeFormat; }
    void SetRuntimeFormat(TextureFormat format) { m_RuntimeFormat = format; }
    // Changes the stored reference only. The direct pointer m_Owner is a separate link, set
    // through SetOwner.
    void SetSubstanceMaterial(const PPtr<ProceduralMaterial>& material) { m_SubstanceMaterial = material; }
    PPtr<ProceduralMaterial> GetSubstanceMaterialPPtr() const { return m_SubstanceMaterial; }

    int GetUploadState() const { return m_UploadState; }
    uint32_t GetTextureFlags() const { return m_TextureFlags; }
    int GetDataFormat() const { return m_DataFormat; }
    TextureID GetCloneSourceID() const { return m_CloneSourceID; }
    // Handed out by mutable reference, so a caller can fill or clear the bytes in place. Nothing
    // here ties them to m_BakedParameters, so whoever changes one has to update the other.
    std::vector<uint8_t>& GetBakedData() { return m_BakedData; }
    TextureParameters& GetBakedParameters() { return m_BakedParameters; }

private:
    void ApplySamplerSettings(bool mipmaps, TextureColorSpace colorSpace);
    int GetUploadColorSpace() const;

    PPtr<ProceduralMaterial> m_SubstanceMaterial;
    uint64_t m_SubstanceTextureUID;
    int m_Type;
    int m_AlphaSource;
    uint64_t m_AlphaSourceUID;
    bool m_AlphaSourceIsGrayscale;
    bool m_AlphaSourceIsInverted;
    int m_Mipmaps;
    int m_Format;
    std::vector<uint8_t> m_BakedData;
    TextureParameters m_BakedParameters;

    // A raw pointer beside the stored reference above. It does not keep the material alive, which
    // is why ForgetOwner has to clear it before the material goes.
    ProceduralMaterial* m_Owner;
    TextureFormat m_RuntimeFormat;
    unsigned m_SourceOutputUID;
    uint32_t m_TextureFlags;
    int m_UploadState;
    // These runtime values are not part of Transfer, so reading stored data does not fill them in.
    int m_DataWidth;
    int m_DataHeight;
    int m_DataMipCount;
    int m_DataFormat;
    TextureID m_CloneSourceID;
};

// One body serves both reading and writing, so the order of the calls and the name strings define
// the stored layout. Changing either affects existing data.
template<class TransferFunction>
void ProceduralTexture::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_SubstanceMaterial, "m_SubstanceMaterial");
    transfer.Transfer(m_SubstanceTextureUID, "m_SubstanceTextureUID");
    transfer.Transfer(m_Type, "Type");
    transfer.Transfer(m_AlphaSource, "AlphaSource");
    transfer.Transfer(m_AlphaSourceUID, "m_AlphaSourceUID");
    transfer.Transfer(m_AlphaSourceIsGrayscale, "AlphaSourceIsGrayscale");
    // A single bool leaves the stream off its boundary, so each one is followed by an alignment
    // before the next field.
    transfer.Align();
    transfer.Transfer(m_AlphaSourceIsInverted, "m_AlphaSourceIsInverted");
    transfer.Align();
    transfer.Transfer(m_Mipmaps, "m_Mipmaps");
    transfer.Transfer(m_Format, "Format");
    transfer.Transfer(m_TextureSettings, "m_TextureSettings");
    transfer.Transfer(m_BakedData, "m_BakedData");
    // The byte array can have any length, hence the alignment before the integers that follow.
    transfer.Align();
    transfer.Transfer(m_BakedParameters, "m_BakedParameters");
    // The enum members travel as plain integers, so a stored number can be checked before it is
    // cast back to the enum.
    int usageMode = m_UsageMode;
    transfer.Transfer(usageMode, "m_LightmapFormat");
    int colorSpace = m_ColorSpace;
    transfer.Transfer(colorSpace, "m_ColorSpace");
    if (transfer.IsReading())
    {
        // A number outside the known usages falls back to none. For the colour space, anything
        // other than sRGB becomes linear.
        m_UsageMode = usageMode >= kTexUsageNone && usageMode <= kTexUsageDoubleLDR ? (TextureUsageMode)usageMode
                                                                                    : kTexUsageNone;
        m_ColorSpace = colorSpace == kTexColorSpaceSRGB ? kTexColorSpaceSRGB : kTexColorSpaceLinear;
    }
    // Keeps the format within 0 to 3, so later code can switch on it: a stored 7 or -1 becomes 0,
    // compressed.
    if (m_Format < kSubstanceOutputCompressed || m_Format > kSubstanceOutputUncompressed)
        m_Format = kSubstanceOutputCompressed;
}

void RegisterClass_ProceduralTexture();

#pragma once

// Stand-in until procedural textures are built: an output of a procedural material that records what it is asked
// to do (uploads, clones, invalidation) without pixels or a device texture.
#include <cstdint>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Graphics/SubstanceTypes.h"
#include "Runtime/Graphics/Texture.h"

class ProceduralMaterial;

enum
{
    kProceduralTextureClassID = 186
};

// Upload states of a procedural texture.
enum
{
    kProceduralTextureNothing = 0,
    kProceduralTexturePlaceholder = 1,
    kProceduralTextureBaked = 3,
    kProceduralTextureGenerated = 4
};

class ProceduralTexture : public Texture
{
    REGISTER_DERIVED_CLASS_WITH_ID(ProceduralTexture, Texture, kProceduralTextureClassID)
public:
    ProceduralTexture(MemLabelId label, ObjectCreationMode mode) : Texture(label, mode) {}

    TextureDimension GetDimension() const override { return kTexDim2D; }
    bool ExtractImage(ImageReference*, int) const override { return false; }
    int GetDataWidth() const override { return m_Width; }
    int GetDataHeight() const override { return m_Height; }
    int CountMipmaps() const override { return 1; }
    void UnloadFromGfxDevice(bool) override
    {
        ++m_UnloadCount;
        m_UploadState = kProceduralTextureNothing;
    }
    void UploadToGfxDevice() override { ++m_BakedUploadCount; }

    // The owner is set once and never replaced.
    void SetOwner(ProceduralMaterial* owner)
    {
        if (m_Owner == nullptr)
            m_Owner = owner;
    }
    ProceduralMaterial* GetOwner() const { return m_Owner; }
    void SetSubstanceMaterial(const PPtr<ProceduralMaterial>& material) { m_SubstanceMaterial = material; }

    int GetType() const { return m_Type; }
    void SetType(int type) { m_Type = type; }
    int GetAlphaSource() const { return m_AlphaSource; }
    void SetAlphaSource(int source) { m_AlphaSource = source; }
    // Low word: the output shown now; high word: the output's stored identifier.
    uint64_t GetSubstanceTextureUID() const { return m_SubstanceTextureUID; }
    void SetSubstanceTextureUID(uint64_t uid) { m_SubstanceTextureUID = uid; }
    uint32_t GetSubstanceBaseTextureUID() const { return (uint32_t)(m_SubstanceTextureUID >> 32); }
    uint64_t GetAlphaSourceUID() const { return m_AlphaSourceUID; }
    void SetAlphaSourceUID(uint64_t uid) { m_AlphaSourceUID = uid; }
    uint32_t GetSubstanceBaseAlphaSourceUID() const { return (uint32_t)(m_AlphaSourceUID >> 32); }
    void SetSubstanceBaseAlphaSourceUID(uint32_t uid)
    {
        m_AlphaSourceUID = ((uint64_t)uid << 32) | (m_AlphaSourceUID & 0xFFFFFFFFu);
    }

    int GetUploadState() const { return m_UploadState; }
    void SetUploadState(int state) { m_UploadState = state; }
    void UploadSubstanceTexture(SubstanceTexture_& result)
    {
        ++m_UploadCount;
        m_Width = result.width;
        m_Height = result.height;
        m_UploadState = kProceduralTextureGenerated;
    }
    void Invalidate() { ++m_InvalidateCount; }
    // A copy owned by the material, showing the same output.
    ProceduralTexture* Clone(ProceduralMaterial* owner);

    int GetUploadCount() const { return m_UploadCount; }
    int GetBakedUploadCount() const { return m_BakedUploadCount; }
    int GetUnloadCount() const { return m_UnloadCount; }
    int GetInvalidateCount() const { return m_InvalidateCount; }
    ProceduralTexture* GetCloneSource() const { return m_CloneSource; }

private:
    PPtr<ProceduralMaterial> m_SubstanceMaterial;
    ProceduralMaterial* m_Owner = nullptr;
    uint64_t m_SubstanceTextureUID = 0;
    int m_Type = 0;
    int m_AlphaSource = 0;
    uint64_t m_AlphaSourceUID = 0;
    int m_UploadState = kProceduralTextureNothing;
    int m_Width = 0;
    int m_Height = 0;
    int m_UploadCount = 0;
    int m_BakedUploadCount = 0;
    int m_UnloadCount = 0;
    int m_InvalidateCount = 0;
    ProceduralTexture* m_CloneSource = nullptr;
};

void RegisterClass_ProceduralTexture();

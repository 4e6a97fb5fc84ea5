#pragma once

#include <vector>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Graphics/Texture2D.h"

// A texture of six square power-of-two faces, one image per face in the device's face order.
class Cubemap : public Texture2D
{
    REGISTER_DERIVED_CLASS(Cubemap, Texture2D)
    DECLARE_OBJECT_SERIALIZE()
public:
    Cubemap(MemLabelId label, ObjectCreationMode mode);

    TextureDimension GetDimension() const override { return kTexDimCUBE; }
    // The image count is ignored: six faces are made.
    bool InitTexture(int width, int height, TextureFormat format, int flags = 0, int imageCount = 6,
                     intptr_t nativeTexture = 0) override;
    void UploadTexture(bool force) override;
    void RebuildMipMap() override;

    std::vector<PPtr<Texture2D>>& GetSourceTextures() { return m_SourceTextures; }

protected:
    bool CheckReadDescription(int width, int height, TextureFormat format, int imageCount) const override;

private:
    std::vector<PPtr<Texture2D>> m_SourceTextures;
};

template<class TransferFunction>
void Cubemap::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_SourceTextures, "m_SourceTextures");
    transfer.Align();
}

void RegisterClass_Cubemap();

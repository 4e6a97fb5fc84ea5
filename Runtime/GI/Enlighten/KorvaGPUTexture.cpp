/*
 * Lets the kit write cube map faces directly into engine texture memory. CreateCubeMap builds the
 * Cubemap, wraps it in an updater that records the face pointers, and wraps that in the texture
 * given to the kit. Ownership follows the same chain: releasing the texture releases the updater,
 * whose destructor destroys the Cubemap. The kit fills the faces first and then calls Update to
 * apply them.
 */
#include "Runtime/GI/Enlighten/KorvaGPUTexture.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/GI/AlbedoRenderer.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Utilities/LogAssert.h"

KorvaGPUCubeMapTextureUpdater::KorvaGPUCubeMapTextureUpdater(Cubemap* cubemap, Enlighten::TextureFormat format)
    : m_Cubemap(cubemap), m_Format(format)
{
    // The kit writes straight into the pixel storage, so it must be this cube map's alone.
    cubemap->UnshareTextureData();
    SharedTextureData* data = cubemap->GetTextureData();
    // With no data or fewer than six images the face pointers stay null, and
    // GetCpuAccessiblePointer returns null for them.
    if (data != nullptr && data->GetImageCount() >= kFaceCount)
    {
        // Faces lie one after another, GetImageSize bytes apart. The pointers are taken once, so
        // the pixel storage must not be replaced while the updater lives.
        for (int face = 0; face < kFaceCount; ++face)
            m_Faces[face] = data->GetData() + (size_t)face * (size_t)data->GetImageSize();
    }
    m_RowPitch = GetRowBytesFromWidthAndFormat(cubemap->GetDataWidth(),
                                               data != nullptr ? data->GetFormat() : kTexFormatARGB32);
    m_MipLevels = cubemap->CountDataMipmaps();
}

void KorvaGPUCubeMapTextureUpdater::Release()
{
    KorvaGPUCubeMapTextureUpdater* self = this;
    KORVA_DELETE(self, kMemGI);
}

KorvaGPUCubeMapTextureUpdater::~KorvaGPUCubeMapTextureUpdater()
{
    if (Cubemap* cubemap = GetCubemap())
        DestroySingleObject(cubemap);
}

Cubemap* KorvaGPUCubeMapTextureUpdater::GetCubemap() const
{
    return m_Cubemap;
}

void* KorvaGPUCubeMapTextureUpdater::GetCpuAccessiblePointer(Geo::s32 face)
{
    if (face < 0 || face >= kFaceCount)
        return nullptr;
    return m_Faces[face];
}

void KorvaGPUCubeMapTextureUpdater::Update()
{
    // The pointer is looked up again and tested, as the Cubemap may already have been destroyed
    // elsewhere.
    if (Cubemap* cubemap = GetCubemap())
        cubemap->Apply(false, false);
}

void KorvaGPUTexture::Release()
{
    KorvaGPUTexture* self = this;
    KORVA_DELETE(self, kMemGI);
}

KorvaGPUTexture::~KorvaGPUTexture()
{
    if (m_Updater != nullptr)
        m_Updater->Release();
}

Enlighten::IGpuTexture* KorvaGPUTextureAllocator::CreateCubeMap(Geo::s32 size, Enlighten::TextureFormat format)
{
    Cubemap* cubemap = BuildSystemTexture(size, kTexFormatRGBA32, kTexUsageLightmapRGBM, true);
    if (cubemap == nullptr)
    {
        ErrorString("Error allocating texture for dynamic cubemap.");
        return nullptr;
    }
    KorvaGPUCubeMapTextureUpdater* updater = KORVA_NEW(KorvaGPUCubeMapTextureUpdater, kMemGI)(cubemap, format);
    return KORVA_NEW(KorvaGPUTexture, kMemGI)(updater);
}

#pragma once

// Engine cube maps the GI kit writes into: the allocator makes a Cubemap per request and hands the kit its six face
// buffers through an updater, which uploads them when the kit says so.
#include "Platform/GIKit/EnlightenGpuTexture.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Graphics/Cubemap.h"

class KorvaGPUCubeMapTextureUpdater : public Enlighten::IGpuTextureUpdater
{
public:
    enum { kFaceCount = 6 };

    KorvaGPUCubeMapTextureUpdater(Cubemap* cubemap, Enlighten::TextureFormat format);
    void Release() override;
    // Destroys the cube map at once.
    ~KorvaGPUCubeMapTextureUpdater() override;
    void* GetCpuAccessiblePointer(Geo::s32 face) override;
    Geo::s32 GetRowPitch() const override { return m_RowPitch; }
    Geo::s32 GetSlicePitch() const override { return -1; }
    Geo::s32 GetNumMipLevels() const override { return m_MipLevels; }
    void Update() override;
    void Update(const Enlighten::TextureSubSection&) override {}
    bool IsFormat(Enlighten::TextureFormat format) const override { return format == m_Format; }

    Cubemap* GetCubemap() const;

private:
    PPtr<Cubemap> m_Cubemap;
    Geo::u8* m_Faces[kFaceCount] = {};
    Geo::s32 m_RowPitch = 0;
    Geo::s32 m_MipLevels = 0;
    Enlighten::TextureFormat m_Format;
};

class KorvaGPUTexture : public Enlighten::IGpuTexture
{
public:
    // Takes the updater.
    explicit KorvaGPUTexture(KorvaGPUCubeMapTextureUpdater* updater) : m_Updater(updater) {}
    void Release() override;
    ~KorvaGPUTexture() override;
    Enlighten::IGpuTextureUpdater* GetUpdater() override { return m_Updater; }

private:
    KorvaGPUCubeMapTextureUpdater* m_Updater;
};

// Only cube maps are supported; the other kinds are always null.
class KorvaGPUTextureAllocator : public Enlighten::IGpuTextureAllocator
{
public:
    Enlighten::IGpuTexture* CreateRenderable(Geo::s32, Geo::s32, Enlighten::TextureFormat) override { return nullptr; }
    Enlighten::IGpuTexture* Create(Geo::s32, Geo::s32, Enlighten::TextureFormat) override { return nullptr; }
    // A size × size RGBA32 cube map with mip maps; null (logged) when it cannot be made.
    Enlighten::IGpuTexture* CreateCubeMap(Geo::s32 size, Enlighten::TextureFormat format) override;
    Enlighten::IGpuTexture* Create3D(Geo::s32, Geo::s32, Geo::s32, Enlighten::TextureFormat) override { return nullptr; }
};

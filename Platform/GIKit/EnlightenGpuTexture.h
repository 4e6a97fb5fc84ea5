#pragma once

// The kit's view of host textures: an allocator the host supplies, the textures it returns and the updaters
// through which the kit writes their pixels.
#include "Platform/GIKit/EnlightenSystem.h"

namespace Enlighten
{
// A rectangle of one face and mip level.
struct TextureSubSection
{
    Geo::s32 m_X = 0;
    Geo::s32 m_Y = 0;
    Geo::s32 m_Width = 0;
    Geo::s32 m_Height = 0;
    Geo::s32 m_Face = 0;
    Geo::s32 m_MipLevel = 0;
};

class IGpuTextureUpdater
{
public:
    virtual void Release() = 0;
    virtual ~IGpuTextureUpdater() {}
    // Start of a face's top level, written by the kit.
    virtual void* GetCpuAccessiblePointer(Geo::s32 face) = 0;
    virtual Geo::s32 GetRowPitch() const = 0;
    // -1 when the texture has no slices.
    virtual Geo::s32 GetSlicePitch() const = 0;
    virtual Geo::s32 GetNumMipLevels() const = 0;
    // The kit finished writing: upload.
    virtual void Update() = 0;
    virtual void Update(const TextureSubSection& section) = 0;
    virtual void UpdateOnWorkerThread() {}
    virtual void UpdateOnWorkerThread(const TextureSubSection&) {}
    virtual bool IsFormat(TextureFormat format) const = 0;
};

class IGpuTexture
{
public:
    virtual void Release() = 0;
    virtual ~IGpuTexture() {}
    virtual IGpuTextureUpdater* GetUpdater() = 0;
};

class IGpuTextureAllocator
{
public:
    virtual ~IGpuTextureAllocator() {}
    virtual IGpuTexture* CreateRenderable(Geo::s32 width, Geo::s32 height, TextureFormat format) = 0;
    virtual IGpuTexture* Create(Geo::s32 width, Geo::s32 height, TextureFormat format) = 0;
    virtual IGpuTexture* CreateCubeMap(Geo::s32 size, TextureFormat format) = 0;
    virtual IGpuTexture* Create3D(Geo::s32 width, Geo::s32 height, Geo::s32 depth, TextureFormat format) = 0;
};
}

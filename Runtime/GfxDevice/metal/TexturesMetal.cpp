#include "Runtime/GfxDevice/metal/TexturesMetal.h"

#include <algorithm>
#include <new>

#include "Platform/Metal/Metal.h"
#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/GfxDevice/metal/RenderSurfaceMetal.h"
#include "Runtime/Utilities/TextUtilities.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace
{
TexturesMetal::RecordAllocator* gTextureRecords = nullptr;
std::shared_ptr<MTLTexture> gDummyTexture2D;

const int kMetalFilters[] = { MTLSamplerMinMagFilterNearest, MTLSamplerMinMagFilterLinear,
                              MTLSamplerMinMagFilterLinear };
const int kMetalFiltersMip[] = { MTLSamplerMipFilterNearest, MTLSamplerMipFilterNearest, MTLSamplerMipFilterLinear };
const int kMetalWrapModes[] = { MTLSamplerAddressModeRepeat, MTLSamplerAddressModeClampToEdge,
                                MTLSamplerAddressModeClampToEdge, MTLSamplerAddressModeMirrorClampToEdge };

TexturesMetal::TextureRecord* RecordFor(TextureID id)
{
    return reinterpret_cast<TexturesMetal::TextureRecord*>(TextureIdMap::QueryNativeTexture(id));
}

std::shared_ptr<MTLTexture> RetainTexture(MTLTexture* texture)
{
    return texture != nullptr ? texture->weak_from_this().lock() : nullptr;
}

void InitTextureRecords()
{
    TexturesMetal::Allocator();
}

void CleanupTextureRecords()
{
    TexturesMetal::ReleaseDummyTexture2D();
    if (gTextureRecords != nullptr)
        KORVA_DELETE(gTextureRecords, kMemGfxDevice);
}

RegisterRuntimeInitializeAndCleanup gTexturesMetalRecords(&InitTextureRecords, &CleanupTextureRecords);
}

TexturesMetal::RecordAllocator& TexturesMetal::Allocator()
{
    if (gTextureRecords == nullptr)
        gTextureRecords = KORVA_NEW(RecordAllocator, kMemGfxDevice)(kMemGfxDevice);
    return *gTextureRecords;
}

void TexturesMetal::AddCreatedTexture(TextureID id, MTLTexture* texture)
{
    if (TextureRecord* record = RecordFor(id))
    {
        record->texture = RetainTexture(texture);
        return;
    }
    TextureRecord* record = new (Allocator().Allocate()) TextureRecord();
    record->texture = RetainTexture(texture);
    std::memset(&record->sampler, 0, sizeof(record->sampler));
    TextureIdMap::UpdateTexture(id, reinterpret_cast<intptr_t>(record));
}

void TexturesMetal::RemoveCreatedTexture(TextureID id)
{
    if (TextureRecord* record = RecordFor(id))
    {
        record->~TextureRecord();
        Allocator().Free(record);
    }
    TextureIdMap::RemoveTexture(id);
}

MTLTexture* TexturesMetal::GetNativeTexture(TextureID id)
{
    const TextureRecord* record = RecordFor(id);
    return record != nullptr ? record->texture.get() : nullptr;
}

const TexturesMetal::TextureRecord* TexturesMetal::GetRecord(TextureID id)
{
    return RecordFor(id);
}

MTLTexture* TexturesMetal::DummyTexture2D()
{
    return gDummyTexture2D.get();
}

void TexturesMetal::ReleaseDummyTexture2D()
{
    gDummyTexture2D.reset();
}

void TexturesMetal::RegisterDummyTexture2D(TextureID id)
{
    if (gDummyTexture2D == nullptr)
    {
        if (metal::g_Device == nullptr)
        {
            ErrorString("Metal: no device to make the placeholder texture with");
            return;
        }
        MTLTextureDescriptor desc;
        desc.textureType = MTLTextureType2D;
        desc.pixelFormat = 80;
        desc.width = 4;
        desc.height = 4;
        gDummyTexture2D = metal::g_Device->newTextureWithDescriptor(desc);
    }
    AddCreatedTexture(id, gDummyTexture2D.get());
    SetTextureParams(id, kTexDim2D, 1, 1, 1, false, 0);
}

void TexturesMetal::SetTextureParams(TextureID id, TextureDimension dim, int filter, int wrap, int anisoLevel,
                                     bool hasMipMap, int colorSpace)
{
    TextureRecord* record = RecordFor(id);
    if (record == nullptr)
        return;
    record->sampler.filter = (uint8_t)filter;
    record->sampler.wrap = (uint8_t)wrap;
    record->sampler.anisoLevel = (uint8_t)anisoLevel;
    record->sampler.flags = hasMipMap ? (record->sampler.flags | 1) : (record->sampler.flags & ~1);
}

MTLSamplerState* TexturesMetal::GetSampler(const MetalSampler& key)
{
    auto found = m_Samplers.find(key);
    if (found != m_Samplers.end())
        return found->second.get();
    if (metal::g_Device == nullptr)
        return nullptr;
    // Keys come from texture settings: out-of-range modes fall back to the first entry.
    const int filter = key.filter < 3 ? key.filter : 0;
    const int wrap = key.wrap < 4 ? key.wrap : 0;
    MTLSamplerDescriptor desc;
    desc.minFilter = kMetalFilters[filter];
    desc.magFilter = kMetalFilters[filter];
    desc.mipFilter = kMetalFiltersMip[filter];
    if (key.anisoLevel != 0)
        desc.maxAnisotropy = std::min<int>(key.anisoLevel, 16);
    desc.rAddressMode = kMetalWrapModes[wrap];
    desc.tAddressMode = kMetalWrapModes[wrap];
    desc.sAddressMode = kMetalWrapModes[wrap];
    desc.label = Format("Sampler_flt%i_wrap%i", (int)key.filter, (int)key.wrap).c_str();
    std::shared_ptr<MTLSamplerState> sampler = metal::g_Device->newSamplerStateWithDescriptor(desc);
    MTLSamplerState* result = sampler.get();
    m_Samplers.emplace(key, std::move(sampler));
    return result;
}

bool TexturesMetal::SetTexture(ShaderType shaderType, int unit, int samplerUnit, TextureID id, TextureDimension dim,
                               float bias)
{
    const TextureRecord* record = RecordFor(id);
    if (record == nullptr)
        return false;
    MTLSamplerState* sampler = GetSampler(record->sampler);
    MTLRenderCommandEncoder* encoder = metal::g_CurrentEncoder.get();
    if (encoder == nullptr)
        return true;
    if (shaderType == kShaderFragment)
    {
        encoder->setFragmentTexture(record->texture.get(), unit);
        encoder->setFragmentSamplerState(sampler, samplerUnit);
    }
    else if (shaderType == kShaderVertex)
    {
        encoder->setVertexTexture(record->texture.get(), unit);
        encoder->setVertexSamplerState(sampler, samplerUnit);
    }
    return true;
}

void TexturesMetal::ClearTextureResources()
{
    m_Samplers.clear();
}

void Metal_RegisterDummyTexture2D(TextureID texture)
{
    TexturesMetal::RegisterDummyTexture2D(texture);
}

/*
 * Draws flat sprites, singly or merged into dynamic batches, and lets animation curves swap the
 * sprite shown. The sprite reference is the source of the rest: changing it marks the bounds dirty
 * and rewrites the texture entries of the renderer's property block, while geometry is read from
 * the sprite's render data at draw time. A single draw fills a chunk of the device's dynamic
 * vertex buffer. Many renderers are first cut into runs that fit the index limit, and each run
 * then goes through the device's dynamic batching. Both paths share the channel mask and tint
 * conversion, so their vertices have the same layout.
 */
#include "Runtime/Graphics/Mesh/SpriteRenderer.h"

#include <cmath>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Animation/IAnimation.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Graphics/Mesh/TransformVertex.h"
#include "Runtime/Graphics/Mesh/VertexData.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Shaders/ColorSpaceConversion.h"
#include "Runtime/Shaders/MaterialPropertyBlock.h"
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"
#include "Runtime/Utilities/GlobalCallbacks.h"
#include "Runtime/Utilities/ModuleInterfaces.h"

IMPLEMENT_CLASS_WITH_CALLBACKS(SpriteRenderer, &SpriteRenderer::InitializeClass, nullptr, &SpriteRenderer::CleanupClass)
IMPLEMENT_OBJECT_SERIALIZE(SpriteRenderer)

namespace
{
// Borrowed from the builtin resource manager, so cleanup clears it without deleting. It stays null
// until the graphics-initialised callback has run.
Korva::Material* gDefaultSpriteMaterial = nullptr;
SpriteRendererAnimationBinding* gSpriteRendererBinding = nullptr;
Vireshold::FastPropertyName gMainTexName;
Vireshold::FastPropertyName gMainTexTexelSizeName;

void LoadDefaultSpriteMaterial()
{
    gDefaultSpriteMaterial = static_cast<Korva::Material*>(
        GetBuiltinResourceManager().GetResource(ClassID(Material), "Sprites-Default.mat"));
}

// Maps 0..1 to a byte, rounding to nearest: 0.5 gives 127.5 + 0.5 = 128, and 0.2 gives 51.5, cut
// to 51.
uint8_t PackChannel(float value)
{
    // NaN and negatives give 0.
    if (!(value > 0.0f))
        return 0;
    // Returning here also keeps large values and infinity out of the cast below, where they would
    // not fit a byte.
    if (value >= 1.0f)
        return 255;
    return (uint8_t)(value * 255.0f + 0.5f);
}

// The cast is unchecked, so the caller must pass a SpriteRenderer.
Sprite* ResolvedSprite(const BaseRenderer* renderer)
{
    return static_cast<const SpriteRenderer*>(renderer)->GetSprite();
}
}

SpriteRenderer::SpriteRenderer(MemLabelId label, ObjectCreationMode mode)
    : Renderer(label, mode, kRendererSprite), m_Color(1.0f, 1.0f, 1.0f, 1.0f)
{
    m_CastShadows = 0;
    m_ReceiveShadows = false;
}

SpriteRenderer::~SpriteRenderer()
{
}

// The property names must be set up here before any renderer fills its block. The default material
// is not loaded yet; that waits for the registered callback.
void SpriteRenderer::InitializeClass()
{
    gMainTexName.Init("_MainTex");
    gMainTexTexelSizeName.Init("_MainTex_TexelSize");
    GlobalCallbacks::Get().initializedEngineGraphics.Register(&LoadDefaultSpriteMaterial);
    // Without an animation module no binding is made and the global stays null, which CleanupClass
    // allows for.
    if (IAnimation* animation = GetIAnimation())
    {
        gSpriteRendererBinding = KORVA_NEW(SpriteRendererAnimationBinding, kMemAnimation)();
        animation->RegisterIAnimationBinding(ClassID(SpriteRenderer), kSpriteRendererBindingType,
                                             gSpriteRendererBinding);
    }
}

void SpriteRenderer::CleanupClass()
{
    GlobalCallbacks::Get().initializedEngineGraphics.Unregister(&LoadDefaultSpriteMaterial);
    if (gSpriteRendererBinding != nullptr)
        KORVA_DELETE(gSpriteRendererBinding, kMemAnimation);
    gSpriteRendererBinding = nullptr;
    gDefaultSpriteMaterial = nullptr;
}

Korva::Material* SpriteRenderer::GetDefaultSpriteMaterial()
{
    return gDefaultSpriteMaterial;
}

// Loading can replace the sprite without going through SetSprite, so the state derived from it is
// rebuilt here.
void SpriteRenderer::AwakeFromLoad(AwakeFromLoadMode awakeMode)
{
    Renderer::AwakeFromLoad(awakeMode);
    BoundsChanged();
    SetupMaterialProperties();
}

void SpriteRenderer::SmartReset()
{
    Renderer::SmartReset();
    SetMaterial(PPtr<Korva::Material>(gDefaultSpriteMaterial), 0);
}

// Setting the same sprite again returns early and leaves bounds and property block alone. The
// member is assigned before the two calls because SetupMaterialProperties reads it back.
void SpriteRenderer::SetSprite(PPtr<Sprite> sprite)
{
    if (sprite == m_Sprite)
        return;
    m_Sprite = sprite;
    BoundsChanged();
    SetupMaterialProperties();
}

void SpriteRenderer::SetupMaterialProperties()
{
    Sprite* sprite = m_Sprite;
    if (sprite == nullptr)
        return;
    MaterialPropertyBlock& block = GetPropertyBlockRememberToUpdateHash();
    const Texture2D* texture = sprite->GetRenderDataForPlayMode().texture;
    SetupMaterialPropertyBlock(block, texture);
    // The hash has to follow the last write to the block, or it would describe the old contents.
    block.ComputeHash();
}

// With no texture, a default texture ID and a zero size vector are still written, so values from
// an earlier texture do not linger. The vector holds the texel size in x and y and the data width
// and height in z and w.
void SpriteRenderer::SetupMaterialPropertyBlock(MaterialPropertyBlock& block, const Texture2D* texture)
{
    float texelSize[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    TextureID id;
    if (texture != nullptr)
    {
        id = texture->GetUnscaledTextureID();
        texelSize[0] = texture->GetTexelSizeX();
        texelSize[1] = texture->GetTexelSizeY();
        texelSize[2] = (float)texture->GetDataWidth();
        texelSize[3] = (float)texture->GetDataHeight();
    }
    block.ReplacePropertyTexture(gMainTexName, kTexDim2D, id);
    block.ReplacePropertyVector(gMainTexTexelSizeName, texelSize);
}

// Both counts are zeroed first, so they are valid even on failure. RenderMultiple ignores the
// result and relies on this.
bool SpriteRenderer::GetGeometrySize(uint32_t& indexCount, uint32_t& vertexCount) const
{
    indexCount = vertexCount = 0;
    Sprite* sprite = m_Sprite;
    if (sprite == nullptr)
        return false;
    const SpriteRenderData& rd = sprite->GetRenderDataForPlayMode();
    if (rd.vertices.empty() || rd.indices.empty())
        return false;
    indexCount = (uint32_t)rd.indices.size();
    vertexCount = (uint32_t)rd.vertices.size();
    return true;
}

// The pointers are borrowed from the sprite's render data and nothing is copied; they must not be
// kept beyond the life of that data.
bool SpriteRenderer::GetGeometry(const SpriteVertex*& vertices, const uint16_t*& indices) const
{
    vertices = nullptr;
    indices = nullptr;
    uint32_t indexCount, vertexCount;
    if (!GetGeometrySize(indexCount, vertexCount))
        return false;
    const SpriteRenderData& rd = static_cast<Sprite*>(m_Sprite)->GetRenderDataForPlayMode();
    vertices = rd.vertices.data();
    indices = rd.indices.data();
    return true;
}

void SpriteRenderer::UpdateTransformInfo()
{
    Korva::GameObject* gameObject = GetGameObjectPtr();
    Transform* transform = gameObject != nullptr ? gameObject->QueryComponentTransform() : nullptr;
    if (transform != nullptr)
    {
        const TransformType type = transform->CalculateTransformMatrix(m_TransformInfo.worldMatrix);
        // The low three bits are replaced by kNonUniformScaleTransform whatever the transform
        // reported; the higher bits are kept.
        m_TransformInfo.transformType = (TransformType)(((int)type & ~7) | (int)kNonUniformScaleTransform);
    }
    else
    {
        m_TransformInfo.worldMatrix.SetIdentity();
        m_TransformInfo.transformType = kNonUniformScaleTransform;
    }
    // The local box has to be refreshed first, since the world box below is computed from it.
    if (m_BoundsDirty)
        UpdateLocalAABB();
    TransformAABBSlow(m_TransformInfo.localAABB, m_TransformInfo.worldMatrix, m_TransformInfo.worldAABB);
}

// Without a sprite the box shrinks to a point at the local origin.
void SpriteRenderer::UpdateLocalAABB()
{
    Sprite* sprite = m_Sprite;
    m_TransformInfo.localAABB =
        sprite != nullptr ? sprite->GetBounds(Vector2f(0.0f, 0.0f)) : AABB(Vector3f::zero, Vector3f::zero);
}

// In linear colour space the colour channels are converted before packing but alpha is not: a
// gamma value of 0.5 becomes about 0.214 and packs to 55, while an alpha of 0.5 packs to 128.
uint32_t SpriteRenderer::ConvertTint(const ColorRGBAf& color)
{
    ColorRGBAf c = color;
    if (IsActiveColorSpaceLinear())
        c = ColorRGBAf(GammaToLinearSpace(c.r), GammaToLinearSpace(c.g), GammaToLinearSpace(c.b), c.a);
    return ColorRGBA32(PackChannel(c.r), PackChannel(c.g), PackChannel(c.b), PackChannel(c.a)).AsUInt32();
}

// Bits 0, 2 and 3 are always set, bits 1 and 7 follow the shader's source map, and the rest are
// dropped. A source map of 0x13 gives 0x02 | 0x0D = 0x0F.
uint32_t SpriteRenderer::CalculateSpriteChannelMask(const ChannelAssigns& channels)
{
    return (channels.GetSourceMap() & 0x82u) | 0x0Du;
}

void SpriteRenderer::Render(int subsetIndex, const ChannelAssigns& channels)
{
    uint32_t indexCount, vertexCount;
    if (!GetGeometrySize(indexCount, vertexCount))
        return;
    const SpriteVertex* vertices;
    const uint16_t* indices;
    GetGeometry(vertices, indices);
    const uint32_t mask = CalculateSpriteChannelMask(channels);
    const uint32_t stride = CalculateVertexSize(mask, kVertexChannelsDefault);
    GfxDevice& device = GetGfxDevice();
    DynamicVBO& vbo = device.GetDynamicVBO();
    void* outVertices = nullptr;
    void* outIndices = nullptr;
    if (!vbo.GetChunk(stride, vertexCount, indexCount, kPrimitiveTriangles, &outVertices, &outIndices))
        return;
    // The identity matrix leaves the vertices in the sprite's own space, unlike RenderBatch, which
    // passes each instance's matrix along.
    TransformSprite(outVertices, static_cast<uint16_t*>(outIndices), mask, Matrix4x4f::identity, vertices,
                    vertexCount, indices, indexCount, ConvertTint(m_Color), 0);
    // The chunk is released with the counts actually written before DrawChunk draws it.
    vbo.ReleaseChunk(vertexCount, indexCount);
    if (m_CustomProperties != nullptr)
        device.SetMaterialProperties(*m_CustomProperties);
    DefaultMeshVertexFormat format(mask);
    MeshVertexFormat* vertexFormat = format.GetVertexFormat();
    vbo.DrawChunk(channels,
                  vertexFormat != nullptr ? vertexFormat->GetVertexDeclaration(channels.GetSourceMap(), nullptr)
                                          : nullptr);
}

// Grows a run until the next renderer would pass the index limit, then draws it. If the limit were
// 100 and the counts 60, 30 and 20, the first two would be drawn together at 90, and the third
// would start a new run.
void SpriteRenderer::RenderMultiple(const RenderMultipleMeshData& data, const ChannelAssigns& channels)
{
    uint32_t runStart = 0, indexTotal = 0, vertexTotal = 0;
    uint32_t i = 0;
    while (i < data.count)
    {
        const SpriteRenderer* renderer = static_cast<const SpriteRenderer*>(data.instances[i].renderer);
        // The instance stays inside the current run without adding to the totals; RenderBatch
        // skips it again because it has no geometry.
        if (ResolvedSprite(renderer) == nullptr)
        {
            ++i;
            continue;
        }
        uint32_t indexCount, vertexCount;
        renderer->GetGeometrySize(indexCount, vertexCount);
        if (indexTotal + indexCount <= kSpriteMaxBatchIndices)
        {
            indexTotal += indexCount;
            vertexTotal += vertexCount;
            ++i;
            continue;
        }
        // This renderer alone exceeds the limit, so it gets a batch of its own. Instances passed
        // since runStart had no indices, so moving runStart past them loses nothing.
        if (indexTotal == 0)
        {
            RenderBatch(data.instances + i, 1, indexCount, vertexCount, channels);
            ++i;
            runStart = i;
        }
        else
        {
            // The index i is not advanced, so the renderer that did not fit is looked at again
            // with the totals back at zero.
            RenderBatch(data.instances + runStart, i - runStart, indexTotal, vertexTotal, channels);
            runStart = i;
        }
        indexTotal = vertexTotal = 0;
    }
    if (indexTotal != 0)
        RenderBatch(data.instances + runStart, data.count - runStart, indexTotal, vertexTotal, channels);
}

// The totals must equal the sum over the instances, because they are given to the device before
// any geometry is appended. The first instance's property block serves the whole batch, so the
// instances need to agree on its contents.
void SpriteRenderer::RenderBatch(const BatchInstanceData* instances, uint32_t count, uint32_t indexTotal,
                                 uint32_t vertexTotal, const ChannelAssigns& channels)
{
    if (indexTotal == 0 || vertexTotal == 0)
        return;
    GfxDevice& device = GetGfxDevice();
    if (count > 0 && instances[0].renderer->GetCustomProperties() != nullptr)
        device.SetMaterialProperties(*instances[0].renderer->GetCustomProperties());
    const uint32_t mask = CalculateSpriteChannelMask(channels);
    // Taken before the loop so that each drawn sprite can be marked with the fence inserted at the
    // end, after the batch has finished reading its data.
    const uint32_t fence = device.GetNextCPUFence();
    DefaultMeshVertexFormat format(mask);
    MeshVertexFormat* vertexFormat = format.GetVertexFormat();
    VertexDeclaration* declaration =
        vertexFormat != nullptr ? vertexFormat->GetVertexDeclaration(channels.GetSourceMap(), nullptr) : nullptr;
    const uint32_t stride = CalculateVertexSize(mask, kVertexChannelsDefault);
    device.BeginDynamicBatching(channels, mask, stride, declaration, vertexTotal, indexTotal, kPrimitiveTriangles);
    for (uint32_t i = 0; i < count; ++i)
    {
        const SpriteRenderer* renderer = static_cast<const SpriteRenderer*>(instances[i].renderer);
        uint32_t indexCount, vertexCount;
        if (!renderer->GetGeometrySize(indexCount, vertexCount))
            continue;
        Sprite* sprite = renderer->GetSprite();
        sprite->SetRenderUseFence(fence);
        const SpriteVertex* vertices;
        const uint16_t* indices;
        renderer->GetGeometry(vertices, indices);
        // The tint is passed per instance, so renderers of different colours can share a batch.
        device.DynamicBatchSprite(&instances[i].xform, vertices, vertexCount, indices, indexCount,
                                  ConvertTint(renderer->GetColor()));
    }
    device.EndDynamicBatching((TransformType)0);
    device.InsertCPUFence();
}

// Going through SetSprite keeps bounds and texture properties in step with the animated value.
void SpriteRendererAnimationBinding::SetPPtrValue(const KorvaEngine::Animation::BoundCurve& bind, int instanceID) const
{
    PPtr<Sprite> sprite;
    sprite.SetInstanceID(instanceID);
    static_cast<SpriteRenderer*>(bind.targetObject)->SetSprite(sprite);
}

int SpriteRendererAnimationBinding::GetPPtrValue(const KorvaEngine::Animation::BoundCurve& bind) const
{
    return static_cast<SpriteRenderer*>(bind.targetObject)->GetSprite().GetInstanceID();
}

// Accepts just the object-reference curve on m_Sprite. As that is the sole bindable property,
// attribute 0 is enough and the other methods need not look at it.
bool SpriteRendererAnimationBinding::GenerateBinding(const KorvaStr& attribute, bool isPPtrCurve,
                                                     KorvaEngine::Animation::GenericBinding& outBinding) const
{
    if (!isPPtrCurve || attribute != "m_Sprite")
        return false;
    outBinding.attribute = 0;
    return true;
}

// The returned class ID tells the animation system which type of object the curve's references
// hold.
int SpriteRendererAnimationBinding::BindValue(Object&, const KorvaEngine::Animation::GenericBinding&,
                                              KorvaEngine::Animation::BoundCurve&) const
{
    return ClassID(Sprite);
}

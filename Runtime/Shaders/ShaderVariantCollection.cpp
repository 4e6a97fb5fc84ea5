/*
 * Draws a zero-area triangle with the passes that match listed shader variants, so that their
 * programs are met before they are needed. WarmupShaders opens a frame if none is running, fetches
 * the dummy vertices and hands them to WarmupShadersImpl, which picks a pass for each variant and
 * passes it to the callback. The callback writes the variant's keywords into the shared pass
 * context, so that context must exist first, and WarmupShaders restores its keywords at the end.
 */
#include "Runtime/Shaders/ShaderVariantCollection.h"

#include <cstring>

#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/ShaderPass.h"
#include "Runtime/Shaders/ShaderPassContext.h"

namespace shaderwarmup
{
// The mask, the stride and the vertex layout describe the same vertex and must change together: 12
// + 12 + 4 + 16 + 16 = 60 bytes.
const uint32_t kVertexChannelMask = 0x9F;
const uint32_t kVertexStride = 60;
const uint32_t kVertexCount = 3;
const int kMaxPassType = 11;
}

DefaultMeshVertexFormat gWarmupShaderVertexFormat(shaderwarmup::kVertexChannelMask);

void ShaderVariantCollection::AddVariant(PPtr<Shader> shader, int passType, const ShaderKeywordSet& keywords)
{
    VariantInfo variant;
    variant.keywords = keywords;
    variant.passType = passType;
    // The map entry is made on a shader's first variant. Duplicates are kept and passType is not
    // checked here; WarmupShadersImpl skips values above kMaxPassType.
    m_Shaders[shader].variants.push_back(variant);
}

std::vector<ShaderVariantCollection*>& ShaderVariantCollection::Findable()
{
    static std::vector<ShaderVariantCollection*> s_Collections;
    return s_Collections;
}

ShaderVariantCollection* ShaderVariantCollection::FindByInstanceID(int instanceID)
{
    // Zero is the constructor's default ID, so it cannot tell one collection from another and
    // matches none.
    if (instanceID == 0)
        return nullptr;
    for (ShaderVariantCollection* collection : Findable())
        if (collection != nullptr && collection->GetInstanceID() == instanceID)
            return collection;
    return nullptr;
}

void ShaderVariantCollection::WarmupShaders()
{
    if (m_WarmedUp)
        return;
    // Set before the work starts, so an empty collection or a device that fails below also counts
    // as warmed up, and variants added later are not drawn.
    m_WarmedUp = true;
    if (m_Shaders.empty())
        return;

    GfxDevice& device = GetGfxDevice();
    const bool beganFrame = !device.GetInsideFrame();
    if (beganFrame)
    {
        device.BeginFrame();
        if (!device.IsValidState())
        {
            device.EndFrame();
            return;
        }
    }

    if (DynamicVBO* vbo = GetDummyVBOChunk())
    {
        DeviceMVPMatricesState savedMatrices(device);
        LoadFullScreenOrthoMatrix(-1.0f, 100.0f, false, device);
        Vireshold::ShaderPassContext& context = *Vireshold::g_SharedPassContext;
        // ShaderWarmupFuncImpl overwrites the shared keywords for each variant it is given, so
        // they are copied here and put back after the loop.
        const ShaderKeywordSet savedKeywords = context.m_Keywords;
        WarmupShadersImpl(ShaderWarmupFuncImpl, vbo, nullptr);
        context.m_Keywords = savedKeywords;
    }

    if (beganFrame)
        device.EndFrame();
}

void ShaderVariantCollection::WarmupShadersImpl(WarmupFunc* callback, DynamicVBO* vbo, void* userData)
{
    const int maxLOD = Shader::GetGlobalMaximumShaderLOD();
    for (ShaderMap::const_iterator it = m_Shaders.begin(); it != m_Shaders.end(); ++it)
    {
        Shader* shader = it->first;
        if (shader == nullptr || shader->GetParsedShader() == nullptr)
            continue;
        const Vireshold::IntShader& parsed = *shader->GetParsedShader();
        for (const VariantInfo& variant : it->second.variants)
        {
            if (variant.passType > shaderwarmup::kMaxPassType)
                continue;
            for (int s = 0; s < parsed.GetSubShaderCount(); ++s)
            {
                const Vireshold::SubShader& subShader = parsed.GetSubShader(s);
                if (subShader.GetLOD() > maxLOD || subShader.GetTotalPassCount() == 0)
                    continue;
                Vireshold::Pass* match = nullptr;
                for (int p = 0; p < subShader.GetTotalPassCount() && match == nullptr; ++p)
                {
                    Vireshold::Pass* pass = subShader.GetPass(p);
                    if (pass != nullptr && pass->GetState().m_LightMode == variant.passType)
                        match = pass;
                }
                if (match == nullptr)
                    continue;
                if (match->GetPassType() == Vireshold::Pass::kPassNormal)
                    callback(shader, s, match, variant.keywords, vbo, userData);
                // The first usable subshader with a matching light mode settles the variant, even
                // when its pass is not a normal one and nothing was drawn.
                break;
            }
        }
    }
}

DynamicVBO* GetDummyVBOChunk()
{
    GfxDevice& device = GetGfxDevice();
    if (device.GetRenderer() == kGfxRendererNull)
        return nullptr;
    DynamicVBO& vbo = device.GetDynamicVBO();
    void* vertices = nullptr;
    if (!vbo.GetChunk(shaderwarmup::kVertexStride, shaderwarmup::kVertexCount, 0, kPrimitiveTriangleStrip, &vertices,
                      nullptr))
        return nullptr;
    // With every position at zero the triangle covers no pixels. The chunk is released before it
    // is returned, and the callback can then draw it once per variant.
    std::memset(vertices, 0, (size_t)shaderwarmup::kVertexStride * shaderwarmup::kVertexCount);
    vbo.ReleaseChunk(shaderwarmup::kVertexCount, 0);
    return &vbo;
}

void ShaderWarmupFuncImpl(Shader* shader, int subShaderIndex, Vireshold::Pass* pass, const ShaderKeywordSet& keywords,
                          DynamicVBO* vbo, void* userData)
{
    (void)subShaderIndex;
    (void)userData;
    Vireshold::ShaderPassContext& context = *Vireshold::g_SharedPassContext;
    // Replaces the set instead of adding to it, so the variant is applied with exactly its listed
    // keywords and none left from the previous one.
    context.m_Keywords = keywords;
    ChannelAssigns* channels =
        pass->ApplyPass(0, shader->GetParsedShader()->GetDefaultProperties(), context, shader);
    if (channels == nullptr || vbo == nullptr)
        return;
    MeshVertexFormat* format = gWarmupShaderVertexFormat.GetVertexFormat();
    vbo->DrawChunk(*channels, format->GetVertexDeclaration(channels->GetSourceMap(), nullptr));
}

/*
 * Draws the albedo or emission of objects into a temporary texture and returns the pixels for
 * global illumination. RenderObjects sets up the target, draws the objects twice through
 * RenderAllTheObjects, reads the image back and reorders its bytes; Postprocess then copies it, or
 * dilates and halves it, into the caller's buffer. Alpha 0 stands for a texel that nothing
 * covered, which is what dilation fills. Target, matrices and sRGB mode are put back after
 * drawing, while the shared shader properties keep their last values. Lookups by instance ID and
 * builders for cleared textures complete the set.
 */
#include "Runtime/GI/AlbedoRenderer.h"

#include <algorithm>
#include <cstring>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/GI/GIDataFiles.h"
#include "Runtime/GI/GISceneHashing.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Cubemap.h"
#include "Runtime/Graphics/DrawUtil.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/SharedTextureData.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/ShaderPass.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Terrain/ITerrainManager.h"
#include "Runtime/Terrain/Terrain.h"
#include "Runtime/Utilities/ModuleInterfaces.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
enum
{
    // The lookups compare these with GetClassID before they cast an object.
    kClassMeshRenderer = 23,
    kClassTerrain = 218,
    kClassLight = 108,
    // Below this many pixels the dilation buffers live on the stack.
    kStackPixels = 125
};

const int kSystemTextureHideFlags = 61;
// The built-in vector after "korva_LightmapST": "korva_DynamicLightmapST".
const int kDynamicLightmapSTParam = kShaderVecLightmapST + 1;

Vireshold::FastPropertyName PropertyName(const char* name)
{
    Vireshold::FastPropertyName property;
    property.Init(name);
    return property;
}

bool HasDevice()
{
    // The null renderer counts as no device, since it produces no pixels to read back.
    return IsGfxDevice() && GetGfxDevice().GetRenderer() != kGfxRendererNull;
}

// Copies the image's RGBA32 rows to width × height packed pixels.
void CopyPixels(const ImageReference& image, ColorRGBA32* out)
{
    // Rows are copied one at a time because the image may pad them, while the output has no
    // padding: at width 3 each output row takes 12 bytes, whatever GetRowBytes says.
    const size_t rowBytes = (size_t)image.GetWidth() * 4;
    for (int y = 0; y < image.GetHeight(); ++y)
        std::memcpy(reinterpret_cast<uint8_t*>(out) + y * rowBytes, image.GetImageData() + (size_t)y * image.GetRowBytes(),
                    rowBytes);
}

void Postprocess(ImageReference& image, ColorRGBA32* out, int dilateCount, int downsampleCount, bool dilate,
                 const ChartMask* mask)
{
    if (out == nullptr)
        return;
    // Without dilation both counts are ignored and `out` must hold the full width × height. With
    // it, `out` needs room for the halved size: 64 × 32 with downsampleCount 2 gives 16 × 8, or
    // 128 pixels.
    if (dilate)
        DilateAndDownsample(image, dilateCount, downsampleCount, out, mask);
    else
        CopyPixels(image, out);
}

bool Render(eRenderTextureType kind, int width, int height, const dynamic_array<AlbedoRendererObject>& objects,
            ColorRGBA32* out, int dilateCount, int downsampleCount, int type, bool dilate, const ChartMask* mask)
{
    Image image;
    // When rendering fails, `out` has not been written.
    if (!RenderObjects(kind, width, height, objects, type, image))
        return false;
    Postprocess(image, out, dilateCount, downsampleCount, dilate, mask);
    return true;
}

bool MaskFits(const ChartMask* mask, int width, int height)
{
    return mask != nullptr && mask->data != nullptr && mask->width == width && mask->height == height;
}
}

namespace gi
{
// Begins a frame just when the device is not inside one, and remembers that, so a caller's own
// frame is neither nested nor ended here.
FrameScope::FrameScope(GfxDevice& device) : m_Device(device), m_Began(!device.GetInsideFrame())
{
    if (m_Began)
        m_Device.BeginFrame();
}

void FrameScope::End()
{
    if (m_Began)
        m_Device.EndFrame();
    // Cleared so that a second End does nothing.
    m_Began = false;
}

Vireshold::SubShader* GetActiveSubShader(const Korva::Material& material, int& index)
{
    const Shader* shader = material.GetShader();
    const Vireshold::IntShader* parsed = shader != nullptr ? shader->GetParsedShader() : nullptr;
    const int count = parsed != nullptr ? parsed->GetSubShaderCount() : 0;
    // Without a shader, a parsed shader or any sub-shader the result is null and `index` keeps the
    // caller's value.
    if (count == 0)
        return nullptr;
    const int active = shader->GetActiveSubShaderIndex();
    // An active index outside the list falls back to the first sub-shader: with 3 sub-shaders,
    // both -1 and 3 give 0.
    index = active >= 0 && active < count ? active : 0;
    return &parsed->GetSubShader(index);
}
}

// ---- texture operations

void Swizzle(uint8_t* pixels, int width, int height)
{
    // Rotates the four bytes of each pixel left by one, which turns ARGB order into RGBA. The
    // pixels must be packed, since the walk has no row stride.
    for (size_t i = 0, n = (size_t)width * height; i < n; ++i, pixels += 4)
    {
        // Saved first, because the next assignment overwrites it.
        const uint8_t first = pixels[0];
        pixels[0] = pixels[1];
        pixels[1] = pixels[2];
        pixels[2] = pixels[3];
        pixels[3] = first;
    }
}

void Downsample(ColorRGBA32* pixels, int width, int height, int stride)
{
    // The result is written into the same buffer with half the stride. In a 4 × 4 image, output
    // pixel (1, 1) averages the texels 10, 11, 14 and 15 and lands at index 3. The write index
    // does not pass the read index of the same step, so no texel is overwritten before it is read.
    // An odd last row or column is dropped: width 5 becomes 2.
    const int outStride = stride / 2;
    for (int y = 0; y < height / 2; ++y)
    {
        for (int x = 0; x < width / 2; ++x)
        {
            const ColorRGBA32* a = pixels + (size_t)(2 * y) * stride + 2 * x;
            const ColorRGBA32* b = a + stride;
            ColorRGBA32 result;
            // The bytes are summed as int, so nothing overflows, and the division truncates: 255,
            // 255, 255 and 0 give 765 / 4 = 191.
            result.r = (uint8_t)((a[0].r + a[1].r + b[0].r + b[1].r) / 4);
            result.g = (uint8_t)((a[0].g + a[1].g + b[0].g + b[1].g) / 4);
            result.b = (uint8_t)((a[0].b + a[1].b + b[0].b + b[1].b) / 4);
            result.a = (uint8_t)((a[0].a + a[1].a + b[0].a + b[1].a) / 4);
            pixels[(size_t)y * outStride + x] = result;
        }
    }
}

void Extrapolate(const ColorRGBA32* pixels, ColorRGBA32& out, const int* offsets, int count,
                 const int32_t* chartIndices, int32_t ownChart)
{
    // Averages the colours weighted by alpha, and alpha itself over the texels that count. Two
    // neighbours with red 200, alpha 255 and red 100, alpha 100 give red 171 and alpha 177, both
    // truncated.
    float sumA = 0.0f, sumR = 0.0f, sumG = 0.0f, sumB = 0.0f;
    int n = 0;
    for (int i = 0; i < count; ++i)
    {
        // Texels of other charts are left out, so that colour does not bleed from one chart into
        // the next. The same offset indexes pixels and charts, so both arrays need the same
        // layout.
        if (chartIndices != nullptr && chartIndices[offsets[i]] != ownChart)
            continue;
        const ColorRGBA32& p = pixels[offsets[i]];
        // Uncovered texels carry no colour. Skipping them also keeps sumA above 0 whenever n is at
        // least 1, which the divisions below need.
        if (p.a == 0)
            continue;
        const float a = p.a / 255.0f;
        sumA += a;
        sumR += a * (p.r / 255.0f);
        sumG += a * (p.g / 255.0f);
        sumB += a * (p.b / 255.0f);
        ++n;
    }
    // With nothing to average, `out` keeps the value it came with.
    if (n < 1)
        return;
    out.r = (uint8_t)(sumR / sumA * 255.0f);
    out.g = (uint8_t)(sumG / sumA * 255.0f);
    out.b = (uint8_t)(sumB / sumA * 255.0f);
    out.a = (uint8_t)(sumA / n * 255.0f);
}

void Extrapolate(const ColorRGBA32* pixels, ColorRGBA32& out, const int* offsets, int count)
{
    Extrapolate(pixels, out, offsets, count, nullptr, 0);
}

void Dilate(const ColorRGBA32* source, ColorRGBA32* target, int width, int height, int stride, const ChartMask* mask)
{
    // Grows the covered area by one texel per call. Source and target must be different buffers:
    // in a single one, texels filled earlier in the pass would count as covered and spread further
    // in the scan direction.
    const int32_t* charts = nullptr;
    if (mask != nullptr)
    {
        // Chart data has no stride of its own, so it can be indexed like the pixels just when the
        // stride equals the width. A mask that does not fit is reported and dropped, and dilation
        // goes on across chart borders.
        if (MaskFits(mask, width, height) && stride == width)
            charts = mask->data;
        else
            ErrorString(Format("GI: the chart mask (%d x %d) does not match the %d x %d image; dilating without it.",
                               mask->width, mask->height, width, height)
                            .c_str());
    }
    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
        {
            const int index = y * stride + x;
            ColorRGBA32& out = target[index];
            // Covered texels pass through unchanged; the rest are computed from their
            // surroundings.
            if (source[index].a != 0)
            {
                out = source[index];
                continue;
            }
            // The texel and its neighbours inside the image: 8 inside, 5 on an edge, 3 in a corner.
            int offsets[9];
            int count = 0;
            for (int dy = -1; dy <= 1; ++dy)
            {
                for (int dx = -1; dx <= 1; ++dx)
                {
                    const int nx = x + dx, ny = y + dy;
                    if (nx >= 0 && nx < width && ny >= 0 && ny < height)
                        offsets[count++] = ny * stride + nx;
                }
            }
            // Reset first, because Extrapolate leaves `out` alone when no neighbour counts and the
            // target may still hold an older pass.
            out = ColorRGBA32();
            // The texel's own offset is in the list too, but its alpha is 0 here, so it adds
            // nothing.
            Extrapolate(source, out, offsets, count, charts, charts != nullptr ? charts[index] : 0);
        }
    }
}

void DilateAndDownsample(const ImageReference& image, int dilateCount, int downsampleCount, ColorRGBA32* out,
                         const ChartMask* mask)
{
    int width = image.GetWidth(), height = image.GetHeight();
    const size_t pixels = (size_t)width * height;
    alignas(16) ColorRGBA32 stackBuffers[2][kStackPixels];
    ColorRGBA32* heap = nullptr;
    ColorRGBA32* buffers[2] = { stackBuffers[0], stackBuffers[1] };
    // An 11 × 11 image has 121 pixels and stays on the stack; 12 × 12 has 144 and goes to the
    // heap, where one block holds both buffers.
    if (pixels >= kStackPixels)
    {
        heap = (ColorRGBA32*)KORVA_MALLOC_ALIGNED(kMemTempAlloc, pixels * 2 * sizeof(ColorRGBA32), 16);
        buffers[0] = heap;
        buffers[1] = heap + pixels;
    }
    std::memset((void*)buffers[0], 0, pixels * sizeof(ColorRGBA32));
    std::memset((void*)buffers[1], 0, pixels * sizeof(ColorRGBA32));
    CopyPixels(image, buffers[0]);
    for (int i = 0; i < dilateCount; ++i)
    {
        Dilate(buffers[0], buffers[1], width, height, width, mask);
        // The newest image is in buffers[0] after each pass. The swaps can leave that pointing
        // into the second half of the heap block, which is why `heap` keeps the address to free.
        std::swap(buffers[0], buffers[1]);
    }
    // Halving comes after dilation, so that the averages along chart edges take in filled texels
    // instead of empty ones. Each step leaves a packed image, so the new width serves as the next
    // stride.
    for (int i = 0; i < downsampleCount; ++i)
    {
        Downsample(buffers[0], width, height, width);
        width /= 2;
        height /= 2;
    }
    std::memcpy((void*)out, buffers[0], (size_t)width * height * sizeof(ColorRGBA32));
    if (heap != nullptr)
        KORVA_FREE(kMemTempAlloc, heap);
}

// ---- rendering

void PostprocessAlbedo(ImageReference& image, ColorRGBA32* out, int dilateCount, int downsampleCount, bool dilate,
                       const ChartMask* mask)
{
    Postprocess(image, out, dilateCount, downsampleCount, dilate, mask);
}

void PostprocessEmissive(ImageReference& image, ColorRGBA32* out, int dilateCount, int downsampleCount, bool dilate,
                         const ChartMask* mask)
{
    Postprocess(image, out, dilateCount, downsampleCount, dilate, mask);
}

bool RenderAlbedo(int width, int height, const dynamic_array<AlbedoRendererObject>& objects, ColorRGBA32* out,
                  int dilateCount, int downsampleCount, int type, bool dilate, const ChartMask* mask)
{
    if (!HasDevice())
    {
        ErrorString("Error: Global Illumination requires a graphics device to render albedo.");
        return false;
    }
    return Render(kRenderAlbedo, width, height, objects, out, dilateCount, downsampleCount, type, dilate, mask);
}

bool RenderEmissive(int width, int height, const dynamic_array<AlbedoRendererObject>& objects, ColorRGBA32* out,
                    int dilateCount, int downsampleCount, int type, bool dilate, const ChartMask* mask)
{
    return Render(kRenderEmission, width, height, objects, out, dilateCount, downsampleCount, type, dilate, mask);
}

bool RenderObjects(eRenderTextureType kind, int width, int height, const dynamic_array<AlbedoRendererObject>& objects,
                   int type, Image& out)
{
    // The format puts alpha first, which is the order Swizzle expects further down.
    out.SetImage(width, height, kTexFormatARGB32, true);
    GfxDevice& device = GetGfxDevice();
    gi::FrameScope frame(device);
    RenderBufferManager* buffers = GetRenderBufferManagerPtr();
    // Emission gets a linear target and albedo an sRGB one. Without a buffer manager or a free
    // buffer the target is null and the call fails before any device state is changed.
    RenderTexture* target =
        buffers != nullptr ? buffers->GetTempBuffer(width, height, 0, kRTFormatARGB32, 0,
                                                    kind == kRenderEmission ? kRTReadWriteLinear : kRTReadWriteSRGB, 1)
                           : nullptr;
    if (target == nullptr)
        return false;

    // Target and sRGB mode are noted before they change and put back at the end, so that the
    // caller's rendering can continue.
    RenderTexture* previousTarget = device.GetActiveRenderTexture();
    const bool previousSRGB = device.GetSRGBWrite();
    RenderTexture::SetActive(target);
    RenderTexture::FindAndSetSRGBWrite(target);
    // Alpha 0 in the clear colour is what later marks a texel as uncovered for Dilate.
    const float clear[4] = { 0, 0, 0, 0 };
    device.Clear(kGfxClearAll, clear, 1.0f, 0);

    const Matrix4x4f view = device.GetViewMatrix();
    const Matrix4x4f world = device.GetWorldMatrix();
    const Matrix4x4f projection = device.GetProjectionMatrix();
    Matrix4x4f ortho;
    // Coordinates from 0 to 1 on both axes span the whole target, so (0.5, 0.5) falls in its
    // middle at any pixel size. With view and world set to identity, no scene transform enters.
    ortho.SetOrtho(0.0f, 1.0f, 0.0f, 1.0f, -1.0f, 1.0f);
    device.SetProjectionMatrix(ortho);
    device.SetViewMatrix(Matrix4x4f::identity);
    device.SetWorldMatrix(Matrix4x4f::identity);

    RenderAllTheObjects(type, objects, kind);
    // Thin triangles miss texels; their outlines cover them.
    const bool wireframe = device.GetWireframe();
    device.SetWireframe(true);
    RenderAllTheObjects(type, objects, kind);
    device.SetWireframe(wireframe);

    // The read must come while the target is still active and before its buffer is released. A
    // failed read is kept in `read`, so the state is restored in that case too.
    const bool read = device.ReadbackImage(out, 0, 0, width, height, 0, 0);
    device.SetViewMatrix(view);
    device.SetWorldMatrix(world);
    device.SetProjectionMatrix(projection);
    buffers->ReleaseTempBuffer(target);
    frame.End();
    // From here on the pixels are in the RGBA order that CopyPixels and the dilation work with.
    Swizzle(out.GetImageData(), width, height);
    RenderTexture::SetActive(previousTarget);
    device.SetSRGBWrite(previousSRGB);
    return read;
}

void RenderAllTheObjects(int type, const dynamic_array<AlbedoRendererObject>& objects, eRenderTextureType kind)
{
    // Stands in for materials without a meta pass. Its pass index is looked up once, and -1 means
    // there is no usable fallback.
    Korva::Material* fallback = Korva::Material::GetDefaultDiffuseMaterial();
    const int fallbackPass = fallback != nullptr ? GetMetaShaderPassIndex(*fallback) : -1;

    Vireshold::ShaderPassContext& context = *Vireshold::g_SharedPassContext;
    const bool emissive = (type & (kGIRenderRealtimeEmissive | kGIRenderBakedEmissive)) != 0;
    // These properties are the same for each object of the call, so they are set once, ahead of
    // the loop. The first component selects static lightmap UVs, the second the other set; exactly
    // one of them is 1.
    context.m_Properties.SetVector(PropertyName("korva_MetaVertexControl"),
                                   (type & kGIRenderStaticLightmapUVs) != 0 ? Vector4f(1, 0, 0, 0)
                                                                            : Vector4f(0, 1, 0, 0));
    // The first component asks for albedo, the second for emission. An albedo render sets the
    // first even when `type` lacks the albedo bit.
    context.m_Properties.SetVector(
        PropertyName("korva_MetaFragmentControl"),
        Vector4f(((type & kGIRenderAlbedoBit) != 0 || kind == kRenderAlbedo) ? 1.0f : 0.0f, emissive ? 1.0f : 0.0f, 0, 0));
    LightmapSettings* lightmaps = GetLightmapSettingsPtr();
    // Shaders get the reciprocal: a boost of 2 is passed as 0.5, and without lightmap settings the
    // value is 1.
    const float boost = lightmaps != nullptr ? lightmaps->GetGISettings().m_AlbedoBoost : 1.0f;
    context.m_Properties.SetFloat(PropertyName("korva_OneOverOutputBoost"), 1.0f / boost);
    context.m_Properties.SetFloat(PropertyName("korva_MaxOutputValue"), 0.97f);
    context.m_Properties.SetFloat(PropertyName("korva_UseLinearSpace"), GetActiveColorSpace() == 1 ? 1.0f : 0.0f);

    GfxDevice& device = GetGfxDevice();
    ITerrainManager* terrains = GetITerrainManager();
    for (const AlbedoRendererObject& object : objects)
    {
        // The cast holds because the lookup returns nothing but objects of the mesh renderer
        // class. An ID that is neither a mesh renderer nor a terrain leaves the mesh null and
        // draws nothing.
        MeshRenderer* renderer = static_cast<MeshRenderer*>(GetRendererFromInstanceId(object.instanceID));
        Mesh* mesh = nullptr;
        Mesh* streams = nullptr;
        int materialCount = 0;
        // A terrain draws its GI proxy mesh with its splat base material, the base texture moved to the object's
        // part of it.
        Korva::Material* splatBase = nullptr;
        Vireshold::FastPropertyName splatTexture;
        if (renderer != nullptr)
        {
            mesh = renderer->GetMeshUsedForRendering();
            materialCount = renderer->GetMaterialCount();
            streams = renderer->GetAdditionalVertexStreams();
        }
        else if (Object* terrainObject = GetTerrainFromInstanceId(object.instanceID))
        {
            Terrain* terrain = TerrainFromObject(terrainObject);
            splatBase = terrains != nullptr ? terrains->TryGetSplatBaseMaterial(terrain) : nullptr;
            // Skipping here is still free of side effects, as the material has not been touched.
            // Past this point `terrains` cannot be null, since the material came from it.
            if (splatBase == nullptr)
                continue;
            splatTexture = terrains->GetSplatBaseMaterialTextureName();
            splatBase->SetTextureScale(splatTexture, Vector2f(object.splatScale[0], object.splatScale[1]));
            splatBase->SetTextureOffset(splatTexture, Vector2f(object.splatOffset[0], object.splatOffset[1]));
            mesh = terrains->GetEnlightenProxyMesh(terrain);
            materialCount = 1;
        }
        if (mesh != nullptr && materialCount > 0)
        {
            BuiltinShaderParamValues& values = device.GetBuiltinParamValues();
            // Both the static and the dynamic parameter get the object's transform, so the shader
            // finds it whichever of the two it reads.
            values.SetVectorParam(kShaderVecLightmapST, object.lightmapST);
            values.SetVectorParam(kDynamicLightmapSTParam, object.lightmapST);
        }
        for (int i = 0; mesh != nullptr && i < materialCount; ++i)
        {
            Korva::Material* material = splatBase;
            if (renderer != nullptr)
                material = renderer->GetMaterial(i);
            Korva::Material* used = material;
            int pass = material != nullptr ? GetMetaShaderPassIndex(*material) : -1;
            // Just `used` and `pass` switch to the fallback. `material` keeps the object's own
            // material, because the emission test below must judge that one.
            if (pass < 0)
            {
                used = fallback;
                pass = fallbackPass;
            }
            // One unusable material does not end the object; the next one is still tried.
            if (pass < 0 || used == nullptr)
            {
                printf_console("GI: material does not have Meta pass, and could not find default material. Object "
                               "will not be affecting GI.\n");
                continue;
            }
            // Emission is drawn when a requested kind matches the material: with just the baked
            // bit in `type`, a material that emits in realtime alone is skipped. An empty material
            // slot emits nothing, even though a fallback was found for it.
            if (kind == kRenderEmission &&
                !(material != nullptr && (((type & kGIRenderRealtimeEmissive) != 0 && gi::HasRealtimeEmissive(*material)) ||
                                          ((type & kGIRenderBakedEmissive) != 0 && gi::HasBakedEmissive(*material)))))
                continue;
            int subShaderIndex = 0;
            // The pass index was found in this same active sub-shader, so both indices must go to
            // SetPass together.
            gi::GetActiveSubShader(*used, subShaderIndex);
            const ChannelAssigns* channels = used->SetPass(pass, context, subShaderIndex);
            // Without channels nothing is drawn. A terrain has no renderer to ask, so it draws
            // subset 0 without additional streams.
            if (channels != nullptr)
                DrawUtil::DrawMeshRaw(*channels, *mesh, renderer != nullptr ? renderer->GetSubsetIndex(i) : 0, 0,
                                      streams);
        }
        // The scale and offset were set on the terrain's own material, so they are put back to 1
        // and 0. The skips in the loop above stay inside it and cannot bypass this.
        if (splatBase != nullptr)
        {
            splatBase->SetTextureScale(splatTexture, Vector2f(1.0f, 1.0f));
            splatBase->SetTextureOffset(splatTexture, Vector2f(0.0f, 0.0f));
        }
    }
}

// ---- lookups

Object* GetObjectFromInstanceId(int instanceID)
{
    // ID 0 means no object and is not looked up.
    return instanceID != 0 ? Object::IDToPointer(instanceID) : nullptr;
}

Renderer* GetRendererFromInstanceId(int instanceID)
{
    // The class is tested before the cast, so an ID of another kind of object gives null instead
    // of a wrong pointer.
    Object* object = GetObjectFromInstanceId(instanceID);
    return object != nullptr && object->GetClassID() == kClassMeshRenderer ? static_cast<MeshRenderer*>(object)
                                                                           : nullptr;
}

Object* GetTerrainFromInstanceId(int instanceID)
{
    Object* object = GetObjectFromInstanceId(instanceID);
    return object != nullptr && object->GetClassID() == kClassTerrain ? object : nullptr;
}

Light* GetLightFromInstanceId(int instanceID)
{
    Object* object = GetObjectFromInstanceId(instanceID);
    return object != nullptr && object->GetClassID() == kClassLight ? static_cast<Light*>(object) : nullptr;
}

bool GetMetaShaderPass(const Korva::Material& material, const Vireshold::Pass*& pass, int& index)
{
    // Both outputs are set up front, so a caller that ignores the result still finds null and -1
    // after a failure.
    pass = nullptr;
    index = -1;
    int subShaderIndex = 0;
    Vireshold::SubShader* subShader = gi::GetActiveSubShader(material, subShaderIndex);
    if (subShader == nullptr)
        return false;
    // Searched from the end, so the last meta pass wins: with meta passes at 1 and 3 the index is
    // 3.
    for (int i = subShader->GetTotalPassCount() - 1; i >= 0; --i)
    {
        const Vireshold::Pass* candidate = subShader->GetPass(i);
        if (candidate != nullptr && candidate->GetState().m_LightMode == kMetaPassType)
        {
            pass = candidate;
            index = i;
            return true;
        }
    }
    return false;
}

int GetMetaShaderPassIndex(const Korva::Material& material)
{
    const Vireshold::Pass* pass = nullptr;
    int index = -1;
    GetMetaShaderPass(material, pass, index);
    // Still -1 when there is no meta pass; RenderAllTheObjects tests for a negative index to
    // choose the fallback.
    return index;
}

// ---- system textures

Texture2D* BuildSystemTexture(int width, int height, TextureFormat format, TextureUsageMode usage, const char* name)
{
    Texture2D* texture = CreateObjectFromCode<Texture2D>(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemBaseObject);
    texture->SetHideFlags(kSystemTextureHideFlags);
    texture->InitTexture(width, height, format, 0, 1, 0);
    texture->SetName(name);
    texture->SetUsageMode(usage);
    // Unsharing comes before the clearing, so that the zeros go into data of this texture alone.
    // The update follows the clearing, as it has to work on the finished pixels.
    texture->UnshareTextureData();
    if (SharedTextureData* data = texture->GetTextureData())
        std::memset(data->GetData(), 0, data->GetDataSize());
    texture->UpdateImageDataDontTouchMipmap();
    return texture;
}

Cubemap* BuildSystemTexture(int size, TextureFormat format, TextureUsageMode usage, bool mipmaps)
{
    Cubemap* texture = CreateObjectFromCode<Cubemap>(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemBaseObject);
    texture->SetHideFlags(kSystemTextureHideFlags);
    // On failure the half-built object is destroyed, so that it does not linger, and the caller
    // has to handle null.
    if (!texture->InitTexture(size, size, format, mipmaps ? Texture2D::kMipmapMask : 0, 6, 0))
    {
        DestroySingleObject(texture);
        return nullptr;
    }
    texture->SetName("Korva GI cubemap");
    texture->SetUsageMode(usage);
    texture->SetFilterMode(2);
    // As in the 2D variant, the data is unshared, then cleared, then updated.
    texture->UnshareTextureData();
    if (SharedTextureData* data = texture->GetTextureData())
        std::memset(data->GetData(), 0, data->GetDataSize());
    texture->UpdateImageDataDontTouchMipmap();
    return texture;
}

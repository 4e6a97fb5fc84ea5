/*
 * Replays a byte stream of recorded rendering commands, and runs lists of such buffers at camera
 * events. A command is a four-byte code and a payload of fixed size, except that a mesh draw may
 * carry a property block behind it. ExecuteCommandBuffer checks that a payload fits before reading
 * it, resolves instance IDs to objects and drives the device, then puts changed render targets and
 * the stencil flag back. Temporary render textures stay in the buffer under a name ID, where later
 * commands find them, until a release command, ReleaseTempRTs or the destructor returns them to
 * the pool.
 */
#include "Runtime/Graphics/CommandBuffer/RenderingCommandBuffer.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/ImageFilters.h"
#include "Runtime/Camera/RenderLoops/RenderLoop.h"
#include "Runtime/Camera/RenderLoops/RenderQueueHelpers.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/CommandBuffer/RenderEventsContext.h"
#include "Runtime/Graphics/DrawUtil.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/MaterialPropertyBlock.h"
#include "Runtime/Shaders/ShaderImpl/GlobalShaderProperties.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/LogAssert.h"

namespace command_buffer
{
// An ID of 0 means no object. The dynamic cast also turns an object of another type into null, so
// callers have a single case to check.
template<class T>
T* ResolveID(int32_t instanceID)
{
    return instanceID != 0 ? dynamic_cast<T*>(Object::IDToPointer(instanceID)) : nullptr;
}

// Reads fixed-size values from one command's payload; the caller has checked the payload fits.
struct PayloadReader
{
    // Points just past the command code, so offsets count from the start of the payload.
    const uint8_t* data;

    // Copying the bytes avoids reading the stream through a pointer of another type; the value is
    // taken in the machine's own byte order.
    int32_t Int(size_t offset) const
    {
        int32_t v;
        memcpy(&v, data + offset, 4);
        return v;
    }
    int16_t Short(size_t offset) const
    {
        int16_t v;
        memcpy(&v, data + offset, 2);
        return v;
    }
    float Float(size_t offset) const
    {
        float v;
        memcpy(&v, data + offset, 4);
        return v;
    }
    Matrix4x4f Matrix(size_t offset) const
    {
        // Sixteen floats, copied in the order the matrix itself keeps in memory.
        Matrix4x4f m;
        memcpy(m.GetPtr(), data + offset, 64);
        return m;
    }
};

// A render-texture identifier: reference, built-in type, property name id.
struct RTIdentifier
{
    // Has the lowest rank of the three: GetAndCheckRT looks at a built-in type in 1..13 first,
    // then at a name ID other than -1, and keeps the object of this ID otherwise.
    int32_t instanceID;
    int32_t builtinType;
    int32_t nameID;
};

RTIdentifier ReadIdentifier(const PayloadReader& reader, size_t offset)
{
    RTIdentifier id;
    id.instanceID = reader.Int(offset);
    id.builtinType = reader.Int(offset + 4);
    id.nameID = reader.Int(offset + 8);
    return id;
}

// The stream stores a name's index, not its text, so the index is put straight into a name with no
// lookup.
Vireshold::FastPropertyName NameFromID(int32_t id)
{
    Vireshold::FastPropertyName name;
    name.index = id;
    return name;
}

// Fixed payload size of a code; -1 for an unknown code.
int PayloadSize(int code)
{
    // The position in this table is the command code, so a new command needs its size at the place
    // of its own code.
    static const int kSizes[] = {kRenderCommandDrawRendererSize,
                                 kRenderCommandDrawMeshSize,
                                 kRenderTextureIdentifierSize,
                                 kRenderCommandSetMultipleRenderTargetsSize,
                                 kRenderCommandBlitSize,
                                 kRenderCommandClearSize,
                                 kRenderCommandGetTemporaryRTSize,
                                 kRenderCommandReleaseTemporaryRTSize,
                                 kRenderCommandSetGlobalFloatSize,
                                 kRenderCommandSetGlobalVectorSize,
                                 kRenderCommandSetGlobalMatrixSize,
                                 kRenderCommandSetGlobalTextureSize};
    // Codes below zero or past the table give -1, which makes the caller stop the run.
    return code >= 0 && code < (int)(sizeof(kSizes) / sizeof(kSizes[0])) ? kSizes[code] : -1;
}

// Rounds up to a multiple of four: 5 becomes 8, and 8 stays 8.
size_t AlignUp4(size_t v)
{
    return (v + 3) & ~(size_t)3;
}

// Draws `pass` (-1: all) of the material, running `draw` with each pass's channels.
template<class DrawFunction>
void DrawPasses(Korva::Material& material, int pass, const char* invalidMessage, Vireshold::ShaderPassContext& context,
                DrawFunction draw)
{
    const int passCount = material.GetPassCount();
    // -1 is dealt with before the range check, which would otherwise reject it. A pass for which
    // SetPass returns null is skipped, and the others are still drawn.
    if (pass == -1)
    {
        for (int i = 0; i < passCount; ++i)
            if (const ChannelAssigns* channels = material.SetPass(i, context))
                draw(*channels);
        return;
    }
    if (pass < 0 || pass >= passCount)
    {
        char message[256];
        // `invalidMessage` is used as the format string, so it must hold exactly one integer
        // placeholder.
        snprintf(message, sizeof(message), invalidMessage, pass);
        ErrorString(message);
        return;
    }
    if (const ChannelAssigns* channels = material.SetPass(pass, context))
        draw(*channels);
}
}

// The count starts at 1: the creator holds the first reference and gives it up with Release.
RenderingCommandBuffer::RenderingCommandBuffer(const std::string& name) : m_Name(name), m_RefCount(1)
{
}

RenderingCommandBuffer::~RenderingCommandBuffer()
{
    ReleaseTempRTs();
}

// Replaces the earlier stream with a copy, so the caller may free its data afterwards. The content
// is not checked here but while it runs. The size test keeps memcpy from getting a null pointer
// for an empty stream.
void RenderingCommandBuffer::SetStream(const void* data, size_t size)
{
    m_Stream.resize_uninitialized(size);
    if (size != 0)
        memcpy(m_Stream.data(), data, size);
}

void RenderingCommandBuffer::Release()
{
    // fetch_sub returns the count before the subtraction, so just one caller sees 1 and deletes
    // the buffer. Nothing may touch the object after that, and a caller must not use its pointer
    // once it has released its reference.
    if (m_RefCount.fetch_sub(1) == 1)
        delete this;
}

void RenderingCommandBuffer::ReleaseTempRTs()
{
    // With no pool there is nobody to give the textures back to, and the entries are simply
    // dropped.
    RenderBufferManager* pool = GetRenderBufferManagerPtr();
    for (size_t i = 0; i < m_TempRTs.size(); ++i)
        if (pool != nullptr && m_TempRTs[i].texture != nullptr)
            pool->ReleaseTempBuffer(m_TempRTs[i].texture);
    m_TempRTs.clear();
}

// `texture` is both input and output: the caller passes in what the instance ID resolved to, and a
// built-in type or a name replaces it. False means that a warning was logged and the command
// should be dropped. True does not promise a texture: null can come back, and the multiple-target
// command takes it as the back buffer.
bool RenderingCommandBuffer::GetAndCheckRT(int builtinType, int nameID, const char* what, RenderTexture*& texture)
{
    char message[512];
    if (builtinType >= 1 && builtinType <= 13)
    {
        // Built-in types are looked up in the current camera's render loop, so without a current
        // camera they resolve to null.
        Camera* camera = GetRenderManager().GetCurrentCameraPtr();
        texture = camera != nullptr
                      ? GetRenderLoopTempBuffer(&camera->GetRenderLoop(), (BuiltinRenderTextureType)builtinType)
                      : nullptr;
        // The current-target type falls back to the camera's own target when the render loop has
        // no texture for it.
        if (builtinType == kBuiltinRTCurrentTargetType && camera != nullptr && texture == nullptr)
            texture = camera->GetCurrentTargetTexture();
        // Types 1 and 2 succeed even with a null texture; for 3 to 13 a missing texture is a
        // failure.
        if (texture != nullptr || builtinType == 1 || builtinType == 2)
            return true;
        snprintf(message, sizeof(message),
                 "CommandBuffer: built-in render texture type %i not found while executing %s (%s)", builtinType,
                 m_Name.c_str(), what);
        LogRepeatingStringWithFlags(message, kScriptingWarning);
        return false;
    }
    // Neither a built-in type nor a name was given, so the texture from the instance ID stands,
    // null included.
    if (nameID == -1)
        return true;
    texture = nullptr;
    // The search does not stop at the first match: if a name is listed twice, the later entry is
    // used.
    for (size_t i = 0; i < m_TempRTs.size(); ++i)
        if (m_TempRTs[i].nameID == nameID)
            texture = m_TempRTs[i].texture;
    if (texture != nullptr)
        return true;
    const char* name = command_buffer::NameFromID(nameID).GetName();
    snprintf(message, sizeof(message), "CommandBuffer: temporary render texture %s not found while executing %s (%s)",
             name != nullptr ? name : "", m_Name.c_str(), what);
    LogRepeatingStringWithFlags(message, kScriptingWarning);
    return false;
}

void RenderingCommandBuffer::ExecuteCommandBuffer(Vireshold::ShaderPassContext& context)
{
    using namespace command_buffer;
    const size_t size = m_Stream.size();
    if (size == 0)
        return;
    GfxDevice& device = GetGfxDevice();
    // Lives for the whole run, because the draw commands replace the object matrix through
    // SetupObjectMatrix.
    DeviceMVPMatricesState savedMatrices(device);
    // The targets are read before the first command so that they can be set again at the end; the
    // loop below stops at the size of the array.
    RenderTexture* const savedTexture = RenderTexture::GetActive();
    const int savedCount = device.GetActiveRenderTargetCount();
    RenderSurfaceHandle savedColors[kMaxCommandBufferColorTargets];
    for (int i = 0; i < savedCount && i < kMaxCommandBufferColorTargets; ++i)
        savedColors[i] = device.GetActiveRenderColorSurface(i);
    const RenderSurfaceHandle savedDepth = device.GetActiveRenderDepthSurface();
    const int savedFace = device.GetActiveCubemapFace();
    const bool savedStencil = Vireshold::g_GlobalAllowShaderStencil;
    // Shader stencil is allowed while the commands run. The errors below leave the loop with a
    // break rather than a return, so the old value is put back in those cases too.
    Vireshold::g_GlobalAllowShaderStencil = true;

    // Commands write globals straight into the context, and nothing here restores them, so buffers
    // run later with the same context see the values.
    Vireshold::PropertySheet& globals = context.m_Properties;
    bool targetsChanged = false;
    int previous = -1;
    size_t offset = 0;
    const uint8_t* stream = m_Stream.data();
    char message[512];
    while (offset < size)
    {
        int32_t code = -1;
        // The code is read only when four bytes remain. With one to three bytes left over, it
        // stays -1 and the run ends as for an unknown command.
        const int fixedSize = offset + 4 <= size ? (memcpy(&code, stream + offset, 4), PayloadSize(code)) : -1;
        if (fixedSize < 0)
        {
            snprintf(message, sizeof(message), "Unknown RenderingCommandBuffer command: %d (previous command: %d) in %s",
                     code, previous, m_Name.c_str());
            ErrorString(message);
            // Without a payload size there is no telling where the next command starts, so the
            // rest of the stream is given up.
            break;
        }
        const size_t payloadStart = offset + 4;
        size_t payloadSize = (size_t)fixedSize;
        PayloadReader reader = {stream + payloadStart};
        bool overrun = payloadStart + payloadSize > size;
        int32_t propertyCount = 0, valueCount = 0;
        if (!overrun && code == kRenderCommandDrawMesh)
        {
            // These two counts lie in the fixed part, so they may be read only after that part is
            // known to fit.
            propertyCount = reader.Int(76);
            valueCount = reader.Int(80);
            // Negative counts are refused before the conversion to size_t would make them huge. If
            // both counts are nonzero, 16 bytes a property and 4 a value follow: 2 properties and
            // 5 values add 32 + 20 = 52 bytes. If either is 0, nothing is added and the mesh is
            // drawn with an empty block. The grown size is checked against the stream once more.
            if (propertyCount < 0 || valueCount < 0)
                overrun = true;
            else if (propertyCount != 0 && valueCount != 0)
                payloadSize += (size_t)propertyCount * 16 + (size_t)valueCount * 4;
            overrun = overrun || payloadStart + payloadSize > size;
        }
        // Stays 0 for other commands, so the range check below concerns multiple targets alone.
        // That check protects the fixed-size array of colour surfaces.
        int32_t colorCount = 0;
        if (!overrun && code == kRenderCommandSetMultipleRenderTargets)
            colorCount = reader.Int(0);
        if (overrun || colorCount < 0 || colorCount > kMaxCommandBufferColorTargets)
        {
            if (overrun)
                snprintf(message, sizeof(message),
                         "RenderingCommandBuffer: command %d runs past the end of the stream in %s", code,
                         m_Name.c_str());
            else
                snprintf(message, sizeof(message),
                         "RenderingCommandBuffer: invalid render target count %d in SetRenderTarget in %s",
                         colorCount, m_Name.c_str());
            ErrorString(message);
            break;
        }

        // A break inside a case drops just that command, and the run goes on with the next one;
        // the errors above end the whole run.
        switch (code)
        {
            case kRenderCommandDrawRenderer:
            {
                Renderer* renderer = ResolveID<Renderer>(reader.Int(0));
                Korva::Material* material = ResolveID<Korva::Material>(reader.Int(4));
                // A renderer, material or shader that no longer exists makes the draw disappear
                // without a message.
                if (renderer == nullptr || material == nullptr || material->GetShader() == nullptr)
                    break;
                // The matrix below comes from the renderer's cached transform, so a stale one has
                // to be rebuilt first.
                if (renderer->IsTransformDirty())
                {
                    renderer->UpdateTransformInfo();
                    renderer->ClearTransformDirty();
                }
                const BaseRenderer::TransformInfo& info = renderer->GetTransformInfo();
                SetupObjectMatrix(info.worldMatrix, info.transformType);
                // The stored sub-mesh index is translated into the subset number that the
                // renderer's Render expects.
                const int subset = renderer->GetSubsetIndex(reader.Short(8));
                DrawPasses(*material, reader.Short(10), "RenderingCommandBuffer: invalid pass index %i in DrawRenderer",
                           context, [&](const ChannelAssigns& channels) { renderer->Render(subset, channels); });
                break;
            }
            case kRenderCommandDrawMesh:
            {
                // Payload layout: the matrix at 0, mesh and material IDs at 64 and 68, sub-mesh
                // and pass as shorts at 72 and 74, the counts at 76 and 80, and the property block
                // from 84.
                Mesh* mesh = ResolveID<Mesh>(reader.Int(64));
                Korva::Material* material = ResolveID<Korva::Material>(reader.Int(68));
                if (mesh == nullptr || material == nullptr)
                    break;
                // Scratch arrays kept in the buffer and emptied for each mesh draw, so properties
                // of an earlier draw do not carry over.
                dynamic_array<MaterialPropertyBlock::Property>& properties = m_DrawMeshProperties;
                dynamic_array<float>& values = m_DrawMeshValues;
                properties.resize_uninitialized(0);
                values.resize_uninitialized(0);
                if (propertyCount != 0 && valueCount != 0)
                {
                    properties.resize_uninitialized((size_t)propertyCount);
                    values.resize_uninitialized((size_t)valueCount);
                    // The records are copied byte for byte, so Property must be 16 bytes and keep
                    // the layout the stream was written with. The values follow directly behind
                    // the last record.
                    memcpy(properties.data(), reader.data + 84, (size_t)propertyCount * 16);
                    memcpy(values.data(), reader.data + 84 + (size_t)propertyCount * 16, (size_t)valueCount * 4);
                }
                // A record whose values lie outside the block would read past it: the draw is skipped.
                bool validBlock = true;
                for (size_t i = 0; i < properties.size(); ++i)
                {
                    const MaterialPropertyBlock::Property& p = properties[i];
                    // A texture takes one value; other properties take rows * cols * arraySize, so
                    // three 4 x 4 matrices need 48. The arithmetic is done in 64 bits, so that
                    // offset plus count is not cut to 32 bits before the comparison.
                    const uint64_t count = p.texDim != 0 ? 1 : (uint64_t)p.rows * p.cols * p.arraySize;
                    if ((uint64_t)p.offset + count > values.size())
                        validBlock = false;
                }
                if (!validBlock)
                {
                    snprintf(message, sizeof(message),
                             "RenderingCommandBuffer: invalid property block in DrawMesh in %s", m_Name.c_str());
                    ErrorString(message);
                    break;
                }
                MaterialPropertyBlock block(properties.data(), properties.size(), values.data(), values.size());
                SetupObjectMatrix(reader.Matrix(0), 1);
                const int subMesh = reader.Short(72);
                DrawPasses(*material, reader.Short(74), "RenderingCommandBuffer: invalid pass index %i in DrawMesh",
                           context, [&](const ChannelAssigns& channels) {
                               // Runs inside the callback, so the block is handed over again for
                               // each pass, after that pass has been set.
                               device.SetMaterialProperties(block);
                               DrawUtil::DrawMeshRaw(channels, *mesh, subMesh);
                           });
                break;
            }
            case kRenderCommandSetRenderTarget:
            {
                const RTIdentifier id = ReadIdentifier(reader, 0);
                RenderTexture* texture = ResolveID<RenderTexture>(id.instanceID);
                // If the lookup fails, the current target stays, and later draws go there.
                if (GetAndCheckRT(id.builtinType, id.nameID, "SetRenderTarget", texture))
                {
                    RenderTexture::SetActive(texture, 0, -1);
                    targetsChanged = true;
                }
                break;
            }
            case kRenderCommandSetMultipleRenderTargets:
            {
                RenderSurfaceHandle colors[kMaxCommandBufferColorTargets];
                RenderTexture* first = nullptr;
                bool ok = true;
                // The payload holds three parallel arrays of eight: instance IDs from 4, built-in
                // types from 36 and name IDs from 68. Target 2 is thus read at 12, 44 and 76. The
                // loop ends at the first target that fails.
                for (int i = 0; i < colorCount && ok; ++i)
                {
                    RenderTexture* texture = ResolveID<RenderTexture>(reader.Int(4 + 4 * (size_t)i));
                    ok = GetAndCheckRT(reader.Int(36 + 4 * (size_t)i), reader.Int(68 + 4 * (size_t)i),
                                       "SetRenderTarget color buffer", texture);
                    // A texture that has not been created yet is created here, before its surface
                    // handle is asked for.
                    if (texture != nullptr && !texture->IsCreated())
                        texture->Create();
                    // No texture means the back buffer's colour surface.
                    colors[i] = texture != nullptr ? texture->GetColorSurfaceHandle()
                                                   : RenderSurfaceHandle{device.GetBackBufferColorSurface()};
                    // SetActive gets the texture of target 0 beside the surfaces; it is null when
                    // that target is the back buffer.
                    if (i == 0)
                        first = texture;
                }
                const RTIdentifier depthID = ReadIdentifier(reader, 100);
                RenderTexture* depthTexture = ResolveID<RenderTexture>(depthID.instanceID);
                ok = ok && GetAndCheckRT(depthID.builtinType, depthID.nameID, "SetRenderTarget depth buffer",
                                         depthTexture);
                // One failed lookup drops the command before SetActive, so the targets are changed
                // together or not at all.
                if (!ok)
                    break;
                if (depthTexture != nullptr && !depthTexture->IsCreated())
                    depthTexture->Create();
                const RenderSurfaceHandle depth = depthTexture != nullptr
                                                      ? depthTexture->GetDepthSurfaceHandle()
                                                      : RenderSurfaceHandle{device.GetBackBufferDepthSurface()};
                RenderTexture::SetActive(colorCount, colors, depth, first, 0, -1);
                targetsChanged = true;
                break;
            }
            case kRenderCommandBlit:
            {
                const RTIdentifier sourceID = ReadIdentifier(reader, 0);
                const RTIdentifier destinationID = ReadIdentifier(reader, 12);
                Texture* source = ResolveID<Texture>(sourceID.instanceID);
                // The source may be a texture of any kind, but the lookup works on render
                // textures, so it gets a variable of its own.
                RenderTexture* sourceRT = dynamic_cast<RenderTexture*>(source);
                if (!GetAndCheckRT(sourceID.builtinType, sourceID.nameID, "Blit source", sourceRT))
                    break;
                // Takes the looked-up texture only if the identifier used a built-in type or a
                // name. For a plain 2D texture given by ID, sourceRT is null, and `source` must
                // keep the original object.
                if ((sourceID.builtinType >= 1 && sourceID.builtinType <= 13) || sourceID.nameID != -1)
                    source = sourceRT;
                RenderTexture* destination = ResolveID<RenderTexture>(destinationID.instanceID);
                if (!GetAndCheckRT(destinationID.builtinType, destinationID.nameID, "Blit destination", destination))
                    break;
                Korva::Material* material = ResolveID<Korva::Material>(reader.Int(24));
                if (material != nullptr)
                    ImageFilters::Blit(source, destination, material, reader.Short(28), true);
                else
                    ImageFilters::Blit(source, destination);
                // A blit counts as a change of target, so the saved targets are set again at the
                // end.
                targetsChanged = true;
                break;
            }
            case kRenderCommandClearRenderTarget:
            {
                const float color[4] = {reader.Float(0), reader.Float(4), reader.Float(8), reader.Float(12)};
                // Acts on the targets that are current at this point of the stream, so a clear
                // must come after the command that sets its target.
                device.Clear((uint32_t)reader.Int(16), color, reader.Float(20), (uint32_t)reader.Int(24));
                break;
            }
            case kRenderCommandGetTemporaryRT:
            {
                RenderBufferManager* pool = GetRenderBufferManagerPtr();
                // The fields at 16 and 12 are passed in the reverse of their stream order, as the
                // pool's parameters call for.
                RenderTexture* texture =
                    pool != nullptr ? pool->GetTempBuffer(reader.Int(4), reader.Int(8), reader.Int(16), reader.Int(12), 0,
                                                          reader.Int(24), reader.Int(28))
                                    : nullptr;
                // No entry is added on failure, so later commands that use the name log a warning
                // and are dropped, unless an older entry has the same name.
                if (texture == nullptr)
                    break;
                texture->SetFilterMode(reader.Int(20));
                // The name ID serves twice: shaders reach the texture through the global property,
                // and later commands find it by the list entry below.
                texture->SetGlobalProperty(NameFromID(reader.Int(0)));
                TemporaryRT entry = {reader.Int(0), texture};
                m_TempRTs.push_back(entry);
                break;
            }
            // Releases at most one entry, the first with this name; a name not in the list has no
            // effect.
            case kRenderCommandReleaseTemporaryRT:
            {
                const int32_t nameID = reader.Int(0);
                for (size_t i = 0; i < m_TempRTs.size(); ++i)
                {
                    if (m_TempRTs[i].nameID != nameID)
                        continue;
                    if (RenderBufferManager* pool = GetRenderBufferManagerPtr())
                        pool->ReleaseTempBuffer(m_TempRTs[i].texture);
                    // The last entry fills the gap, which saves moving the rest but does not keep
                    // the list's order.
                    m_TempRTs[i] = m_TempRTs[m_TempRTs.size() - 1];
                    m_TempRTs.resize_uninitialized(m_TempRTs.size() - 1);
                    break;
                }
                break;
            }
            case kRenderCommandSetGlobalFloat:
                globals.SetFloat(NameFromID(reader.Int(0)), reader.Float(4));
                break;
            case kRenderCommandSetGlobalVector:
                globals.SetVector(NameFromID(reader.Int(0)),
                                  Vector4f(reader.Float(4), reader.Float(8), reader.Float(12), reader.Float(16)));
                break;
            case kRenderCommandSetGlobalMatrix:
                globals.SetMatrix(NameFromID(reader.Int(0)), reader.Matrix(4));
                break;
            case kRenderCommandSetGlobalTexture:
            {
                const RTIdentifier id = ReadIdentifier(reader, 4);
                RenderTexture* texture = ResolveID<RenderTexture>(id.instanceID);
                // When the lookup fails, the property keeps the value it had.
                if (GetAndCheckRT(id.builtinType, id.nameID, "SetGlobalTexture", texture))
                    globals.SetTexture(NameFromID(reader.Int(0)), texture);
                break;
            }
            default:
                break;
        }
        // Used just for the message about an unknown code, where the command before it helps to
        // find a wrongly sized payload.
        previous = code;
        // Commands start at multiples of four: a payload ending at 34 puts the next code at 36.
        // The offset grows by at least four each time, so the loop comes to an end.
        offset = AlignUp4(payloadStart + payloadSize);
    }

    // Skipped when no command touched the targets, which saves a needless switch. The saved cube
    // face is restored along with the surfaces.
    if (targetsChanged)
        RenderTexture::SetActive(savedCount, savedColors, savedDepth, savedTexture, 0, savedFace);
    Vireshold::g_GlobalAllowShaderStencil = savedStencil;
}

// ----- per-event lists --------------------------------------------------------------------------------------------

RenderEventsContext::RenderEventsContext()
{
}

// Runs the buffers in the order they were appended, so globals set by one are there for the next.
// An event outside 0..20 is ignored; the list must not hold null.
void RenderEventsContext::ExecuteCommandBuffers(int cameraEvent, Vireshold::ShaderPassContext& context)
{
    if (cameraEvent < 0 || cameraEvent >= kCameraEventCount)
        return;
    dynamic_array<RenderingCommandBuffer*>& list = m_Buffers[cameraEvent];
    for (size_t i = 0; i < list.size(); ++i)
        list[i]->ExecuteCommandBuffer(context);
}

void RenderEventsContext::RemoveCommandBuffers(int cameraEvent)
{
    if (cameraEvent < 0 || cameraEvent >= kCameraEventCount)
        return;
    dynamic_array<RenderingCommandBuffer*>& list = m_Buffers[cameraEvent];
    // Gives up the list's reference on each buffer, which deletes those that nobody else holds and
    // returns their temporary textures. Clearing the list afterwards is essential, as its pointers
    // may now be dangling.
    for (size_t i = 0; i < list.size(); ++i)
        list[i]->Release();
    list.clear();
}

void RenderEventsContext::RemoveAllCommandBuffers()
{
    for (int i = 0; i < kCameraEventCount; ++i)
        RemoveCommandBuffers(i);
}

// The buffers stay in their lists and can run again; just their pooled textures go back. A buffer
// listed under two events is visited twice, and the second visit finds nothing left to release.
void RenderEventsContext::ReleaseTempRTs()
{
    for (int e = 0; e < kCameraEventCount; ++e)
        for (size_t i = 0; i < m_Buffers[e].size(); ++i)
            m_Buffers[e][i]->ReleaseTempRTs();
}

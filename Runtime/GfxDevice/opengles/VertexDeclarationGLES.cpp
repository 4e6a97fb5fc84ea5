#include "Runtime/GfxDevice/opengles/VertexDeclarationGLES.h"
#include "Runtime/GfxDevice/opengles/DeviceAccessGLES.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/DrawBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GraphicsCapsGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"

VertexDeclaration* VertexDeclarationCacheGLES::CreateVertexDeclaration(const VertexChannelsInfo& layout)
{
    return KORVA_NEW_ALIGNED(VertexDeclarationGLES, kMemGfxDevice, 16)(layout);
}

void VertexDeclarationCacheGLES::DestroyVertexDeclaration(VertexDeclaration* declaration)
{
    VertexDeclarationGLES* gles = static_cast<VertexDeclarationGLES*>(declaration);
    KORVA_DELETE(gles, kMemGfxDevice);
}

namespace
{
// Attribute location of a vertex component, -1 for the all-units texture coordinate.
int LocationForComponent(int component, bool& normalized)
{
    normalized = component == kVertexCompColor || component >= kVertexCompAttrib0;
    if (component <= kVertexCompNormal)
        return component;
    if (component == kVertexCompTexCoord)
        return -1;
    if (component < kVertexCompAttrib0)
        return component - 1;
    return component - kVertexCompAttrib0;
}

GLenum TypeForFormat(int format)
{
    switch (format)
    {
        case kChannelFormatFloat: return GL_FLOAT;
        case kChannelFormatFloat16: return CapsGLES().halfFloatType;
        case kChannelFormatColor: return GL_UNSIGNED_BYTE;
        case kChannelFormatByte: return GL_BYTE;
        case kChannelFormatUInt32GLES: return GL_UNSIGNED_INT;
        default:
            ErrorString("Unknown channel format!");
            return 0;
    }
}
}

void SetVertexStateGLES(const ChannelAssigns& channels, const VertexDeclarationGLES* declaration,
                        const VertexStreamSource* streams, int streamCount, uint32_t vertexCount)
{
    CoreFuncGLES& gl = *gCoreFuncGLES;
    const int maxAttributes = CapsGLES().maxAttributes;
    for (int location = 1; location < maxAttributes; ++location)
        gl.glDisableVertexAttribArray(location);

    const uint32_t targetMap = channels.GetTargetMap();
    if (targetMap == 0 || declaration == nullptr)
        return;

    bool anyBound = false;
    GLuint lastBound = 0;
    for (int component = 0; component < kVertexCompCount && (targetMap >> component) != 0; ++component)
    {
        if ((targetMap & (1u << component)) == 0)
            continue;
        const int channel = channels.GetSourceForTarget(component);
        if (channel < 0 || channel >= kShaderChannelCount)
            continue;
        const ChannelInfo& info = declaration->GetChannels()[channel];
        if (info.dimension == 0)
            continue;
        const GLenum type = TypeForFormat(info.format);
        const GLint components = info.format == kChannelFormatColor ? 4 : info.dimension;

        const int stream = info.stream;
        if (stream > streamCount || (stream == streamCount && vertexCount == 0))
            continue;
        VertexStreamSource source;
        if (stream == streamCount)
        {
            GfxDevice* device = GetUncheckedGfxDevice();
            if (device == nullptr)
                continue;
            const int kind = channel == kShaderChannelNormal || channel == kShaderChannelTangent ? 1 : 0;
            source = device->GetDefaultVertexBuffer(kind, vertexCount);
        }
        else
        {
            source = streams[stream];
        }
        if (source.buffer == nullptr)
            continue;
        const DataBufferGLES* data = static_cast<VertexBufferGLES*>(source.buffer)->GetDataBuffer();
        if (data == nullptr)
        {
            // Contents never written: nothing to read, like a stream without a buffer.
            LogRepeatingStringWithFlags("Vertex stream without data skipped: its vertex buffer was never written",
                                        kScriptingWarning);
            continue;
        }
        const GLuint name = data->GetBuffer();
        if (!anyBound || name != lastBound)
        {
            gl.glBindBuffer(GL_ARRAY_BUFFER, name);
            lastBound = name;
            anyBound = true;
        }

        bool normalized = false;
        const int location = LocationForComponent(component, normalized);
        if (location < 0)
        {
            printf_console("Warning: unspecified texcoord bound\n");
            continue;
        }
        if ((unsigned)location >= (unsigned)maxAttributes)
        {
            printf_console("Warning: Exceeds maximum vertex attributes.\n");
            continue;
        }
        gl.glEnableVertexAttribArray(location);
        const void* offset = reinterpret_cast<const void*>((uintptr_t)info.offset);
        if (info.format == kChannelFormatUInt32GLES)
            gl.glVertexAttribIPointer(location, components, GL_UNSIGNED_INT, source.stride, offset);
        else
            gl.glVertexAttribPointer(location, components, type, normalized ? GL_TRUE : GL_FALSE, source.stride,
                                     offset);
    }
}

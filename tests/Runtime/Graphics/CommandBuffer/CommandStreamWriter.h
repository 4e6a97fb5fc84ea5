#pragma once

// Writes command-buffer streams byte by byte in their fixed layout, for tests (nothing in the engine records).
#include <cstdint>
#include <cstring>
#include <vector>

#include "Runtime/Graphics/CommandBuffer/RenderEventsContext.h"
#include "Runtime/Graphics/CommandBuffer/RenderingCommandBuffer.h"

namespace cmdstream
{
class Writer
{
public:
    Writer& Int(int32_t v) { return Raw(&v, 4); }
    Writer& Short(int16_t v) { return Raw(&v, 2); }
    Writer& Float(float v) { return Raw(&v, 4); }
    Writer& Floats(const float* v, int n) { return Raw(v, (size_t)n * 4); }
    Writer& Raw(const void* data, size_t size)
    {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        bytes_.insert(bytes_.end(), bytes, bytes + size);
        return *this;
    }
    // Pads to the next 4-byte boundary (the start of the next command).
    Writer& Align()
    {
        while (bytes_.size() % 4 != 0)
            bytes_.push_back(0);
        return *this;
    }
    // A render-texture identifier: reference, built-in type, property name id.
    Writer& Identifier(int32_t instanceID, int32_t builtinType, int32_t nameID)
    {
        return Int(instanceID).Int(builtinType).Int(nameID);
    }

    Writer& Clear(uint32_t flags, const float color[4], float depth, uint32_t stencil)
    {
        return Int(kRenderCommandClearRenderTarget).Floats(color, 4).Int((int32_t)flags).Float(depth).Int((int32_t)stencil);
    }
    Writer& SetGlobalVector(int32_t nameID, const float v[4])
    {
        return Int(kRenderCommandSetGlobalVector).Int(nameID).Floats(v, 4);
    }
    Writer& SetGlobalFloat(int32_t nameID, float v) { return Int(kRenderCommandSetGlobalFloat).Int(nameID).Float(v); }
    // Draw mesh without a property block.
    Writer& DrawMesh(const float matrix[16], int32_t mesh, int32_t material, int16_t subMesh, int16_t pass)
    {
        return Int(kRenderCommandDrawMesh).Floats(matrix, 16).Int(mesh).Int(material).Short(subMesh).Short(pass)
            .Int(0).Int(0);
    }
    // Draw mesh with a property block: the properties (16 bytes each) and their values follow the fixed part.
    Writer& DrawMesh(const float matrix[16], int32_t mesh, int32_t material, int16_t subMesh, int16_t pass,
                     const std::vector<MaterialPropertyBlock::Property>& properties, const std::vector<float>& values)
    {
        Int(kRenderCommandDrawMesh).Floats(matrix, 16).Int(mesh).Int(material).Short(subMesh).Short(pass)
            .Int((int32_t)properties.size()).Int((int32_t)values.size());
        for (const MaterialPropertyBlock::Property& p : properties)
            Raw(&p, sizeof(p));
        return Floats(values.data(), (int)values.size());
    }
    Writer& DrawRenderer(int32_t renderer, int32_t material, int16_t subMesh, int16_t pass)
    {
        return Int(kRenderCommandDrawRenderer).Int(renderer).Int(material).Short(subMesh).Short(pass);
    }
    Writer& SetRenderTarget(int32_t instanceID, int32_t builtinType, int32_t nameID)
    {
        return Int(kRenderCommandSetRenderTarget).Identifier(instanceID, builtinType, nameID);
    }
    Writer& Blit(int32_t srcID, int32_t srcType, int32_t srcName, int32_t dstID, int32_t dstType, int32_t dstName,
                 int32_t material, int16_t pass)
    {
        return Int(kRenderCommandBlit).Identifier(srcID, srcType, srcName).Identifier(dstID, dstType, dstName)
            .Int(material).Short(pass).Short(0);
    }
    Writer& GetTemporaryRT(int32_t nameID, int32_t width, int32_t height, int32_t colorFormat, int32_t depthFormat,
                           int32_t filter, int32_t readWrite, int32_t antiAliasing)
    {
        return Int(kRenderCommandGetTemporaryRT).Int(nameID).Int(width).Int(height).Int(colorFormat).Int(depthFormat)
            .Int(filter).Int(readWrite).Int(antiAliasing);
    }
    Writer& ReleaseTemporaryRT(int32_t nameID) { return Int(kRenderCommandReleaseTemporaryRT).Int(nameID); }

    const std::vector<uint8_t>& Bytes() const { return bytes_; }

    // A new buffer (one reference, the caller's) holding the stream.
    RenderingCommandBuffer* Make(const char* name) const
    {
        RenderingCommandBuffer* buffer = new RenderingCommandBuffer(name);
        buffer->SetStream(bytes_.data(), bytes_.size());
        return buffer;
    }

private:
    std::vector<uint8_t> bytes_;
};

// Appends the buffer to the event's list, giving the list one reference.
inline void Attach(RenderEventsContext& context, int cameraEvent, RenderingCommandBuffer* buffer)
{
    buffer->Retain();
    context.GetCommandBuffers(cameraEvent).push_back(buffer);
}
}

#pragma once

// The OpenGL ES device for program tests: texture and constant-buffer calls reach the state shadow, as the full
// device will forward them, and are counted.
#include <vector>

#include "Runtime/GfxDevice/opengles/DeviceStateGLES.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"

class GLESForwardingDevice : public GfxDeviceGLES
{
public:
    struct TextureCall
    {
        int unit;
        TextureID texture;
        TextureDimension dimension;
        float bias;
    };

    explicit GLESForwardingDevice(GfxDeviceRenderer renderer = kGfxRendererOpenGLES30) : GfxDeviceGLES(renderer) {}

    void SetTexture(ShaderType shaderType, int unit, int samplerUnit, TextureID texture, TextureDimension dim,
                    float bias) override
    {
        textureCalls.push_back({ unit, texture, dim, bias });
        if (g_DeviceStateGLES != nullptr)
            gles::SetTexture(*g_DeviceStateGLES, texture, dim, unit);
    }

    void SetConstantBufferInfo(int id, int size) override
    {
        constantBufferInfos.push_back({ id, size });
        if (g_DeviceStateGLES != nullptr)
            g_DeviceStateGLES->constantBuffers.SetCBInfo(id, size);
    }

    std::vector<TextureCall> textureCalls;
    std::vector<std::pair<int, int> > constantBufferInfos;
};

#pragma once

// Stand-in until immediate-mode drawing is built: the device's drawer exists and accepts every call, drawing
// nothing.
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class ChannelAssigns;

class DrawImmediate
{
public:
    void Invalidate() {}
    void Shape(float x, float y, float z, float size, int shape) {}
    void Vertex(float x, float y, float z) {}
    void Normal(float x, float y, float z) {}
    void Color(float r, float g, float b, float a) {}
    void TexCoordAll(float x, float y, float z) {}
    void TexCoord(int unit, float x, float y, float z) {}
    void Begin(GfxPrimitiveType type, const ChannelAssigns* channels) {}
    void End() {}
};

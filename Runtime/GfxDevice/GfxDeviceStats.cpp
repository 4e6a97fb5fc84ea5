/*
 * Gathers a frame's counters and its client and render times. BeginFrameStats stamps the start,
 * and either End method adds the elapsed time to its own total. The two copy methods split the
 * data between objects: one moves the client counters and client time, the other the rest of the
 * draw data, the render time and the memory counters.
 */
#include "Runtime/GfxDevice/GfxDeviceStats.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Input/TimeManager.h"

GfxDeviceStats::GfxDeviceStats()
{
    std::memset(&m_Draw, 0, sizeof(m_Draw));
    std::memset(m_Memory, 0, sizeof(m_Memory));
    m_Screen.width = 64;
    m_Screen.height = 64;
    m_Screen.frontBytesPerPixel = 4;
    m_Screen.backBytesPerPixel = 4;
    m_Screen.depthBytesPerPixel = 4;
    m_Screen.antiAliasing = 0;
    // Same formula as SetScreenParams: 4 front bytes plus one sample of 4 back and 4 depth bytes
    // make 12 a pixel, 49152 in total.
    m_Screen.screenBytes = 64 * 64 * 12;
    m_Screen.reserved[0] = 0;
    m_Screen.reserved[1] = 0;
    m_FrameStart = 0.0;
    m_ClientFrameTime = 0.0f;
    m_RenderFrameTime = 0.0f;
    m_InsideFrame = false;
}

void GfxDeviceStats::SetScreenParams(int width, int height, int backBytesPerPixel, int frontBytesPerPixel,
                                     int depthBytesPerPixel, int antiAliasing)
{
    m_Screen.width = width;
    m_Screen.height = height;
    if (backBytesPerPixel >= 0)
        m_Screen.backBytesPerPixel = backBytesPerPixel;
    if (frontBytesPerPixel >= 0)
        m_Screen.frontBytesPerPixel = frontBytesPerPixel;
    if (depthBytesPerPixel >= 0)
        m_Screen.depthBytesPerPixel = depthBytesPerPixel;
    if (antiAliasing >= 0)
        m_Screen.antiAliasing = antiAliasing;
    // An antiAliasing of 0 still means one sample. Only back and depth are multiplied: 100 x 50 at
    // 4 bytes each with 4 samples gives 5000 * (4 + 4 * 8) = 180000 bytes.
    const int samples = std::max(m_Screen.antiAliasing, 1);
    m_Screen.screenBytes =
        width * height * (m_Screen.frontBytesPerPixel + samples * (m_Screen.backBytesPerPixel + m_Screen.depthBytesPerPixel));
}

void GfxDeviceStats::ResetFrame()
{
    // The client counters lie inside m_Draw and are cleared too, while both frame times and the
    // screen parameters stay.
    std::memset(&m_Draw, 0, sizeof(m_Draw));
    std::memset(m_Memory, 0, sizeof(m_Memory));
}

void GfxDeviceStats::ResetClientStats()
{
    std::memset(&m_Draw.client, 0, sizeof(m_Draw.client));
    m_ClientFrameTime = 0.0f;
}

void GfxDeviceStats::BeginFrameStats()
{
    m_InsideFrame = true;
    m_FrameStart = GetTimeSinceStartup();
}

void GfxDeviceStats::EndClientFrameStats()
{
    m_InsideFrame = false;
    // Subtracting as double before narrowing keeps short intervals exact even when the clock value
    // is large. Several begin/end pairs add up until ResetClientStats.
    m_ClientFrameTime += (float)(GetTimeSinceStartup() - m_FrameStart);
}

void GfxDeviceStats::EndRenderFrameStats()
{
    m_InsideFrame = false;
    m_RenderFrameTime += (float)(GetTimeSinceStartup() - m_FrameStart);
}

void GfxDeviceStats::CopyAllDrawStats(const GfxDeviceStats& other)
{
    // The struct assignment below overwrites the client counters as well, so they are saved first
    // and put back.
    const ClientStats client = m_Draw.client;
    m_Draw = other.m_Draw;
    m_Draw.client = client;
    m_RenderFrameTime = other.m_RenderFrameTime;
    std::memcpy(m_Memory, other.m_Memory, sizeof(m_Memory));
}

void GfxDeviceStats::CopyClientStats(const GfxDeviceStats& other)
{
    m_Draw.client = other.m_Draw.client;
    m_ClientFrameTime = other.m_ClientFrameTime;
}

void GfxDeviceStats::AddBatch(int primitives, int vertices, int objects, bool isStatic)
{
    if (isStatic)
    {
        ++m_Draw.staticBatches;
        m_Draw.staticBatchedPrimitives += primitives;
        m_Draw.staticBatchedVertices += vertices;
        m_Draw.staticBatchedObjects += objects;
    }
    else
    {
        ++m_Draw.dynamicBatches;
        m_Draw.dynamicBatchedPrimitives += primitives;
        m_Draw.dynamicBatchedVertices += vertices;
        m_Draw.dynamicBatchedObjects += objects;
    }
}

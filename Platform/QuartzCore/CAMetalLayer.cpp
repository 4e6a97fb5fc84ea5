/*
 * Hands out Metal drawables backed by a newly made texture on each call, and logs each request. A
 * process-wide mode decides whether callers get a full drawable, one without a texture, or none,
 * which lets tests drive their failure paths.
 */
#include "Platform/QuartzCore/CAMetalLayer.h"

#include <atomic>
#include <cmath>
#include <string>

namespace
{
std::atomic<int> gDrawableMode{ CAMetalLayer::kDrawableWithTexture };
}

void CAMetalLayer::setDrawableModeForTesting(DrawableMode mode)
{
    gDrawableMode.store(mode);
}

void CAMetalLayer::setBackgroundColor(CGFloat r, CGFloat g, CGFloat b, CGFloat a)
{
    m_Background[0] = r;
    m_Background[1] = g;
    m_Background[2] = b;
    m_Background[3] = a;
}

std::shared_ptr<CAMetalDrawable> CAMetalLayer::nextDrawable()
{
    // Read once, so a mode change during the call can't mix two modes.
    const int mode = gDrawableMode.load();
    if (mode == kNoDrawable)
    {
        MTLLogLine("CAMetalLayer nextDrawable -> nil");
        return nullptr;
    }
    std::shared_ptr<MTLTexture> texture;
    if (mode == kDrawableWithTexture)
    {
        MTLTextureDescriptor desc;
        desc.pixelFormat = m_PixelFormat;
        // A side never falls below 1: the default size 0 x 0 makes a 1 x 1 texture, while the log
        // line still says 0x0.
        desc.width = std::max(1, (int)std::lround(m_DrawableSize.width));
        desc.height = std::max(1, (int)std::lround(m_DrawableSize.height));
        texture = std::make_shared<MTLTexture>(desc);
    }
    // The drawable shares ownership of the texture but holds the layer as a plain pointer, so it
    // does not keep the layer alive.
    std::shared_ptr<CAMetalDrawable> drawable = std::make_shared<CAMetalDrawable>(this, texture);
    MTLLogLine("CAMetalLayer nextDrawable -> " + drawable->objectID() + " texture " + MTLObjectName(texture.get()) +
               " format " + std::to_string(m_PixelFormat) + " " + std::to_string((int)std::lround(m_DrawableSize.width)) +
               "x" + std::to_string((int)std::lround(m_DrawableSize.height)));
    return drawable;
}

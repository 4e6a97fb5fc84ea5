#pragma once

// A layer Metal draws into. Nothing is shown: each drawable is a CPU texture of the drawable size.
#include <memory>

#include "Platform/Metal/Metal.h"
#include "Platform/QuartzCore/CALayer.h"

class CAMetalLayer;

class CAMetalDrawable : public MTLObject
{
public:
    CAMetalDrawable(CAMetalLayer* layer, std::shared_ptr<MTLTexture> texture)
        : MTLObject("CAMetalDrawable"), m_Layer(layer), m_Texture(std::move(texture))
    {
    }
    // Nil when the test made a drawable without one.
    MTLTexture* texture() const { return m_Texture.get(); }
    CAMetalLayer* layer() const { return m_Layer; }

private:
    CAMetalLayer* m_Layer;
    std::shared_ptr<MTLTexture> m_Texture;
};

class CAMetalLayer : public CALayer
{
public:
    // What nextDrawable hands out (a test setting for all layers).
    enum DrawableMode
    {
        kDrawableWithTexture = 0,
        kNoDrawable = 1,
        kDrawableWithoutTexture = 2
    };
    static void setDrawableModeForTesting(DrawableMode mode);

    void setDevice(MTLDevice* device) { m_Device = device; }
    MTLDevice* device() const { return m_Device; }
    void setPixelFormat(int format) { m_PixelFormat = format; }
    int pixelFormat() const { return m_PixelFormat; }
    void setFramebufferOnly(bool only) { m_FramebufferOnly = only; }
    bool framebufferOnly() const { return m_FramebufferOnly; }
    void setPresentsWithTransaction(bool presents) { m_PresentsWithTransaction = presents; }
    bool presentsWithTransaction() const { return m_PresentsWithTransaction; }
    void setDrawsAsynchronously(bool async) { m_DrawsAsynchronously = async; }
    bool drawsAsynchronously() const { return m_DrawsAsynchronously; }
    // Device RGB.
    void setBackgroundColor(CGFloat r, CGFloat g, CGFloat b, CGFloat a);
    const CGFloat* backgroundColor() const { return m_Background; }
    void setDrawableSize(const CGSize& size) { m_DrawableSize = size; }
    const CGSize& drawableSize() const { return m_DrawableSize; }

    // Logged to the Metal layer's log; nil in the no-drawable mode.
    std::shared_ptr<CAMetalDrawable> nextDrawable();

private:
    MTLDevice* m_Device = nullptr;
    int m_PixelFormat = 80;
    bool m_FramebufferOnly = true;
    bool m_PresentsWithTransaction = false;
    bool m_DrawsAsynchronously = false;
    CGFloat m_Background[4] = { 0, 0, 0, 0 };
    CGSize m_DrawableSize = CGSizeMake(0, 0);
};

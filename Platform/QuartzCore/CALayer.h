#pragma once

#include <memory>
#include <string>

#include "Platform/Foundation/CGGeometry.h"
#include "Platform/Foundation/NSObject.h"

// Groups layer changes; here nothing animates, so a transaction only counts its nesting.
class CATransaction
{
public:
    static void begin() { ++Depth(); }
    static void commit()
    {
        if (Depth() > 0)
            --Depth();
    }
    static int depth() { return Depth(); }

private:
    static int& Depth()
    {
        static int depth = 0;
        return depth;
    }
};

class CALayer : public NSObject
{
public:
    CALayer() = default;

    const CGRect& bounds() const { return m_Bounds; }
    void setBounds(const CGRect& bounds) { m_Bounds = bounds; }
    CGFloat contentsScale() const { return m_ContentsScale; }
    void setContentsScale(CGFloat scale) { m_ContentsScale = scale; }
    bool isOpaque() const { return m_Opaque; }
    void setOpaque(bool opaque) { m_Opaque = opaque; }

private:
    CGRect m_Bounds;
    CGFloat m_ContentsScale = 1;
    bool m_Opaque = false;
};

// Layer classes by name, as found at run time: "CALayer", "CAEAGLLayer", and "CAMetalLayer" while Metal is on.
typedef std::shared_ptr<CALayer> (*CALayerFactory)();
CALayerFactory CALayerClassNamed(const std::string& name);

extern const char* const kEAGLColorFormatRGBA8;
extern const char* const kEAGLColorFormatRGB565;

struct EAGLDrawableProperties
{
    bool retainedBacking = false;
    std::string colorFormat = kEAGLColorFormatRGBA8;
};

class EAGLSharegroup;

// A layer an OpenGL ES context can draw into. Without a window surface the default frame buffer is of no use,
// so the layer's drawable is a render buffer: a context gives it storage of the layer's pixel size, and
// presenting it hands it to the host (copied to the window, or counted and written as a picture).
class CAEAGLLayer : public CALayer
{
public:
    CAEAGLLayer();
    ~CAEAGLLayer() override;

    const EAGLDrawableProperties& drawableProperties() const { return m_DrawableProperties; }
    void setDrawableProperties(const EAGLDrawableProperties& properties) { m_DrawableProperties = properties; }

    // Pixel size of a drawable made now: the bounds times the contents scale, rounded.
    int drawablePixelWidth() const;
    int drawablePixelHeight() const;

    // The render buffer that holds the drawable (0 when none) and the group whose contexts can name it.
    unsigned drawableRenderbuffer() const { return m_DrawableRenderbuffer; }
    const EAGLSharegroup* drawableSharegroup() const { return m_DrawableSharegroup; }
    int drawableWidth() const { return m_DrawableWidth; }
    int drawableHeight() const { return m_DrawableHeight; }
    unsigned presentedFrameCount() const { return m_PresentedFrames; }

    // Context side.
    void attachDrawable(const EAGLSharegroup* sharegroup, unsigned renderbuffer, int width, int height);
    void detachDrawable();
    void countPresent() { ++m_PresentedFrames; }
    static CAEAGLLayer* layerWithDrawable(const EAGLSharegroup* sharegroup, unsigned renderbuffer);

private:
    EAGLDrawableProperties m_DrawableProperties;
    const EAGLSharegroup* m_DrawableSharegroup = nullptr;
    unsigned m_DrawableRenderbuffer = 0;
    int m_DrawableWidth = 0;
    int m_DrawableHeight = 0;
    unsigned m_PresentedFrames = 0;
};

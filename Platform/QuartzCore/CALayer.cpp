/*
 * Keeps a process-wide list of the living OpenGL ES layers, so that a render buffer can be traced
 * back to the layer it serves. Constructor and destructor maintain the list, attaching records
 * group, buffer and size in the layer, and the lookup matches on group and buffer together. The
 * list holds plain pointers and has no lock, so layers must not come or go on one thread while
 * another searches. Layer factories are also found by class name here.
 */
#include "Platform/QuartzCore/CALayer.h"

#include "Platform/QuartzCore/CAMetalLayer.h"

#include <algorithm>
#include <cmath>
#include <vector>

const char* const kEAGLColorFormatRGBA8 = "EAGLColorFormatRGBA8";
const char* const kEAGLColorFormatRGB565 = "EAGLColorFormat565";

namespace
{
std::vector<CAEAGLLayer*>& LiveLayers()
{
    static std::vector<CAEAGLLayer*>* layers = new std::vector<CAEAGLLayer*>();
    return *layers;
}
}

CAEAGLLayer::CAEAGLLayer()
{
    LiveLayers().push_back(this);
}

CAEAGLLayer::~CAEAGLLayer()
{
    std::vector<CAEAGLLayer*>& layers = LiveLayers();
    layers.erase(std::remove(layers.begin(), layers.end(), this), layers.end());
}

int CAEAGLLayer::drawablePixelWidth() const
{
    // Halves round away from zero: a width of 100.25 at scale 2 is 200.5 and gives 201.
    return static_cast<int>(std::lround(bounds().size.width * contentsScale()));
}

int CAEAGLLayer::drawablePixelHeight() const
{
    return static_cast<int>(std::lround(bounds().size.height * contentsScale()));
}

void CAEAGLLayer::attachDrawable(const EAGLSharegroup* sharegroup, unsigned renderbuffer, int width, int height)
{
    // One drawable per render buffer: a layer taking it over detaches it from the layer that had it.
    if (CAEAGLLayer* previous = layerWithDrawable(sharegroup, renderbuffer))
        if (previous != this)
            previous->detachDrawable();
    m_DrawableSharegroup = sharegroup;
    m_DrawableRenderbuffer = renderbuffer;
    m_DrawableWidth = width;
    m_DrawableHeight = height;
}

void CAEAGLLayer::detachDrawable()
{
    m_DrawableSharegroup = nullptr;
    m_DrawableRenderbuffer = 0;
    m_DrawableWidth = 0;
    m_DrawableHeight = 0;
}

CAEAGLLayer* CAEAGLLayer::layerWithDrawable(const EAGLSharegroup* sharegroup, unsigned renderbuffer)
{
    // Detached layers hold 0, so 0 must never count as a match.
    if (renderbuffer == 0)
        return nullptr;
    for (CAEAGLLayer* layer : LiveLayers())
        if (layer->m_DrawableSharegroup == sharegroup && layer->m_DrawableRenderbuffer == renderbuffer)
            return layer;
    return nullptr;
}

CALayerFactory CALayerClassNamed(const std::string& name)
{
    if (name == "CALayer")
        return [] { return std::make_shared<CALayer>(); };
    // The lambda has to return the base pointer type exactly, or it would not convert to the
    // factory's function pointer type.
    if (name == "CAEAGLLayer")
        return [] { return std::shared_ptr<CALayer>(std::make_shared<CAEAGLLayer>()); };
    // Only where Metal is.
    if (name == "CAMetalLayer" && MTLIsSystemDeviceAvailable())
        return [] { return std::shared_ptr<CALayer>(std::make_shared<CAMetalLayer>()); };
    return nullptr;
}

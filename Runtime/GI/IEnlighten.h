#pragma once

// The realtime global illumination module's interface as the rest of the engine calls it (GetIEnlighten; null
// without the module).
#include "Runtime/Math/Color.h"

class Renderer;

class IEnlighten
{
public:
    virtual ~IEnlighten() {}
    // Pushes a renderer's new emissive colour into realtime lighting; false when the renderer takes no part.
    virtual bool FastUpdateEmissive(Renderer* renderer, const ColorRGBAf& color) = 0;
    // Re-renders the albedo of the renderer's GI system at the next update; false when it has none.
    virtual bool ScheduleMaterialUpdate(int rendererInstanceID) = 0;
};

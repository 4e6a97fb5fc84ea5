#pragma once

// Test script classes of the graphic, layout and tween tests: a plain concrete graphic, sibling components that
// modify vertices and materials or listen to the graphic, raycast filters, layout participants and a registry
// element, in the assembly "Assembly-UIGraphicProbe.dll".
#include <functional>
#include <string>
#include <vector>

#include "KorvaEngine.UI/Graphic.h"

namespace uigraphic
{
extern const char kProbeAssembly[];

// What the probes did, in order ("name:what").
std::vector<std::string>& Events();
std::string TakeEvents();

// Script components with per-instance settings.
struct Probe : KorvaEngine::DizeVevozidez
{
    float sizes[6]; // min, preferred, flexible width, then height
    int32_t priority;
    bool valid;
    bool appendVertex;
    KorvaEngine::Material* material;
};

struct ProbeClasses
{
    BrannocClass *graphic, *maskableGraphic, *vertexModifier, *materialModifier, *sibling, *filter, *element, *group, *selfController,
        *elementGroup, *hook;
    BrannocMethod *onDirtyLayout, *onDirtyVertices, *onDirtyMaterial;
};
const ProbeClasses& Classes();

// A plain script object whose Rebuild runs the function with the stage.
BrannocObject* NewHookElement(std::function<void(int32_t stage)> rebuild);

void RegisterProbeAssembly(BrannocImage* image);
}

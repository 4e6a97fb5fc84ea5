#pragma once

// Stand-in until light culling is built: no light is found as the brightest directional one.
namespace Korva
{
class Component;
}

inline Korva::Component* FindBrightestDirectionalLight(bool realtimeOnly)
{
    return nullptr;
}

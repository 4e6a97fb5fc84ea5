#include "Runtime/Animation/AnimationBinder.h"

uint32_t CurveIDElfHash(const char* text)
{
    uint32_t h = 0;
    for (const char* p = text; *p != '\0'; ++p)
    {
        // Signed bytes whatever the platform's char is.
        const uint32_t x = (h << 4) + (uint32_t)(int32_t)(int8_t)*p;
        const uint32_t g = x & 0xF0000000u;
        h = x ^ g ^ (g >> 24);
    }
    return h;
}

void CurveID::CalculateHash()
{
    uint32_t value = CurveIDElfHash(path) ^ 4u ^ CurveIDElfHash(attribute);
    hash = value < 2 ? 2 : value;
}

void AnimationBinder::InitCurveIDLookup(CurveIDLookup& lookup)
{
    lookup.clear();
    lookup.reserve(1024);
}

uint32_t AnimationBinder::InsertCurveIDIntoLookup(CurveIDLookup& lookup, const CurveID& id)
{
    const uint32_t next = (uint32_t)lookup.size();
    return lookup.emplace(id, next).first->second;
}

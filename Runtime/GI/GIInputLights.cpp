/*
 * Translates one engine light at a time into the kit's light record. ConvertToDynamicLight sets
 * the type first, gives up on lights that cannot contribute, then fills in position, direction,
 * colour and spot cone, and points the record at a falloff table shared by all lights.
 */
#include "Runtime/GI/GIInputLights.h"

#include <cmath>
#include <mutex>

#include "Runtime/Camera/Light.h"
#include "Runtime/Shaders/ColorSpaceConversion.h"

Vector4f GetEnlightenLightDirection(const Light& light)
{
    if (light.GetType() == kLightPoint)
        return Vector4f(0.0f, 0.0f, 0.0f, 0.0f);
    const Vector3f forward = light.GetWorldForward();
    return Vector4f(forward.x, forward.y, forward.z, 0.0f);
}

Enlighten::InputLightFalloffTable* GetFalloffTable()
{
    static Enlighten::InputLightFalloffTable* table = nullptr;
    static std::once_flag once;
    // call_once lets several threads ask at the same time: one fills the table, the others wait
    // until it is complete.
    std::call_once(once, []() {
        // Lives for the process; a static object avoids a leak report.
        static Enlighten::InputLightFalloffTable storage;
        storage.m_Table[0] = 0.0f;
        storage.m_Table[1] = 0.0f;
        for (int i = 2; i < 15; ++i)
        {
            // The sample is squared because the attenuation is looked up by squared normalized
            // distance: a sample of 0.5 passes 0.25.
            const float s = Enlighten::InputLightFalloffTable::g_TableSampleIndices[i];
            storage.m_Table[i] = Light::AttenuateNormalized(s * s);
        }
        table = &storage;
    });
    return table;
}

bool ConvertToDynamicLight(const Light& light, Enlighten::InputLight& out)
{
    switch (light.GetType())
    {
    case kLightSpot: out.m_Type = Enlighten::kInputLightSpot; break;
    case kLightDirectional: out.m_Type = Enlighten::kInputLightDirectional; break;
    case kLightPoint: out.m_Type = Enlighten::kInputLightPoint; break;
    default: out.m_Type = 0xFFFFFFFFu; return false;
    }
    // The remaining fields keep whatever the caller had in them, so the record may be used only
    // when this returns true.
    if (light.GetBounceIntensity() == 0.0f)
        return false;

    const Vector3f position = light.GetWorldPosition();
    out.m_Position[0] = position.x;
    out.m_Position[1] = position.y;
    out.m_Position[2] = position.z;
    out.m_Position[3] = 1.0f;
    const Vector4f direction = GetEnlightenLightDirection(light);
    out.m_Direction[0] = direction.x;
    out.m_Direction[1] = direction.y;
    out.m_Direction[2] = direction.z;
    out.m_Direction[3] = direction.w;

    const ColorRGBAf& color = light.GetColor();
    const float scale = light.GetIntensity();
    const float bounce = light.GetBounceIntensity();
    // Intensity and bounce are multiplied in before the conversion, so doubling the intensity more
    // than doubles the linear colour. Alpha is scaled but not converted.
    out.m_Color[0] = GammaToLinearSpace(color.r * scale * bounce);
    out.m_Color[1] = GammaToLinearSpace(color.g * scale * bounce);
    out.m_Color[2] = GammaToLinearSpace(color.b * scale * bounce);
    out.m_Color[3] = color.a * scale * bounce;
    out.m_Reserved = 0;
    out.m_Range = light.GetRange();
    if (light.GetType() == kLightSpot)
    {
        // The outer angle is the full cone in radians. The inner one shrinks the tangent of the
        // half angle: for 90 degrees, tan 45° = 1, atan 0.71875 is about 35.7°, so the inner cone
        // is about 71.4°.
        const double angle = (double)light.GetSpotAngle() * M_PI / 180.0;
        out.m_SpotOuterAngle = (float)angle;
        out.m_SpotInnerAngle = (float)(2.0 * std::atan(0.71875 * std::tan(angle * 0.5)));
    }
    else
    {
        out.m_SpotOuterAngle = 0.0f;
        out.m_SpotInnerAngle = 0.0f;
    }
    // Shared by every converted light, so a record must not free it.
    out.m_FalloffTable = GetFalloffTable();
    return true;
}

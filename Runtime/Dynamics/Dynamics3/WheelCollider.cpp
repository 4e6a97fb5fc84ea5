#include "Runtime/Dynamics/Dynamics3/WheelCollider.h"

#include <cmath>

float WheelFrictionCurve::Evaluate(float slip) const
{
    const float s = std::fabs(slip);
    if (s < m_ExtremumSlip)
    {
        const float x = s / m_ExtremumSlip;
        return m_ExtremumValue * (x + x * x - x * x * x);
    }
    if (s < m_AsymptoteSlip)
    {
        const float x = (s - m_ExtremumSlip) / (m_AsymptoteSlip - m_ExtremumSlip);
        return m_ExtremumValue + (m_AsymptoteValue - m_ExtremumValue) * (3.0f * x * x - 2.0f * x * x * x);
    }
    return m_AsymptoteValue;
}

void VehicleComputeTireForce(const void* shaderData, float /*tireFriction*/, float longSlip, float latSlip,
                             float /*camber*/, float /*wheelOmega*/, float wheelRadius, float tireLoad,
                             float& wheelTorque, float& longForce, float& latForce, float& alignMoment)
{
    wheelTorque = longForce = latForce = alignMoment = 0.0f;
    if (shaderData == nullptr)
        return;
    const WheelFrictionCurves& curves = *static_cast<const WheelFrictionCurves*>(shaderData);

    const float fl = (longSlip < 0.0f ? -1.0f : 1.0f) * curves.forward.Evaluate(longSlip);
    const float ft = (latSlip < 0.0f ? -1.0f : 1.0f) * curves.sideways.Evaluate(latSlip);

    // Scale the combined slip back onto the friction ellipse. A zero extremum value gives an infinite or undefined
    // normalised value: the comparison then yields k = 0 or k = 1, both finite.
    const float nl = fl / curves.forward.m_ExtremumValue;
    const float nt = -ft / curves.sideways.m_ExtremumValue;
    const float lengthSq = nl * nl + nt * nt;
    const float k = lengthSq > 1.0f ? 1.0f / std::sqrt(lengthSq) : 1.0f;

    longForce = fl * tireLoad * k * curves.forward.m_Stiffness;
    latForce = -ft * tireLoad * k * curves.sideways.m_Stiffness;
    if (!std::isfinite(longForce))
        longForce = 0.0f;
    if (!std::isfinite(latForce))
        latForce = 0.0f;
    wheelTorque = -longForce * wheelRadius;
    alignMoment = 0.0f;
}

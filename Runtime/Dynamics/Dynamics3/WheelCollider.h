#pragma once

// Wheel colliders: the tyre friction curves and the tyre force model the vehicle update calls for every wheel.

#include "Runtime/Serialize/SerializationMetaFlags.h"

// A tyre friction curve: rises from 0 to the extremum, eases to the asymptote, then stays there.
struct WheelFrictionCurve
{
    float m_ExtremumSlip;
    float m_ExtremumValue;
    float m_AsymptoteSlip;
    float m_AsymptoteValue;
    float m_Stiffness;

    static const char* GetTypeString() { return "WheelFrictionCurve"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_ExtremumSlip, "m_ExtremumSlip", kSimpleEditorMask);
        transfer.Transfer(m_ExtremumValue, "m_ExtremumValue", kSimpleEditorMask);
        transfer.Transfer(m_AsymptoteSlip, "m_AsymptoteSlip", kSimpleEditorMask);
        transfer.Transfer(m_AsymptoteValue, "m_AsymptoteValue", kSimpleEditorMask);
        transfer.Transfer(m_Stiffness, "m_Stiffness", kSimpleEditorMask);
    }

    // The curve's value for a slip magnitude (the slip's absolute value is taken).
    float Evaluate(float slip) const;

    static WheelFrictionCurve DefaultForward() { return {0.4f, 1.0f, 0.8f, 0.5f, 1.0f}; }
    static WheelFrictionCurve DefaultSideways() { return {0.2f, 1.0f, 0.5f, 0.75f, 1.0f}; }
};

// The tyre shader data of a wheel: its two curves side by side, forward first.
struct WheelFrictionCurves
{
    WheelFrictionCurve forward;
    WheelFrictionCurve sideways;
};

// The tyre force callback handed to the vehicle: shaderData points at a WheelFrictionCurves. tireFriction and
// camber are not used; the aligning moment is always 0.
void VehicleComputeTireForce(const void* shaderData, float tireFriction, float longSlip, float latSlip, float camber,
                             float wheelOmega, float wheelRadius, float tireLoad, float& wheelTorque, float& longForce,
                             float& latForce, float& alignMoment);

#pragma once

// Keyframed curve: keys of time, value and in and out slopes, with the wrap modes before and after them.
#include "Runtime/Utilities/dynamic_array.h"

template<class T>
struct KeyframeTpl
{
    float time = 0;
    T value = T();
    T inSlope = T();
    T outSlope = T();

    static const char* GetTypeString() { return "Keyframe"; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(time, "time");
        transfer.Transfer(value, "value");
        transfer.Transfer(inSlope, "inSlope");
        transfer.Transfer(outSlope, "outSlope");
    }
};

template<class T>
class AnimationCurveTpl
{
public:
    typedef KeyframeTpl<T> Keyframe;

    // Wrap modes: 2 loop, 4 ping-pong, 8 clamp forever; 0 stands for the default clamp.
    dynamic_array<Keyframe> m_Curve;
    int m_PreInfinity = 2;
    int m_PostInfinity = 2;

    static const char* GetTypeString() { return "AnimationCurve"; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Curve, "m_Curve");
        transfer.Transfer(m_PreInfinity, "m_PreInfinity");
        transfer.Transfer(m_PostInfinity, "m_PostInfinity");
    }
};

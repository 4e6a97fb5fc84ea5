#pragma once

// Stand-in until reflection probes are built: there are none to update.
class ReflectionProbes
{
public:
    void Update() {}
};

inline ReflectionProbes& GetReflectionProbes()
{
    static ReflectionProbes probes;
    return probes;
}

#pragma once

// Stand-in until procedural materials are built: the system does not exist.
class SubstanceSystem
{
public:
    void Update(bool forceUpdate) {}
};

inline SubstanceSystem* GetSubstanceSystemPtr()
{
    return nullptr;
}

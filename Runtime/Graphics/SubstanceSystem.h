#pragma once

// Stand-in until procedural materials are built: the system does not exist.
class SubstanceSystem
{
public:
    void Update(bool forceUpdate) {}
    bool AreIntegratingQueuesEmpty() const { return true; }
    // Judges the integrating queues for the load that is starting.
    void IncrementLoadCounter() {}
};

inline SubstanceSystem* GetSubstanceSystemPtr()
{
    return nullptr;
}

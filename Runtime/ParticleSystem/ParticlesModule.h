#pragma once

// The particle module's interface object: what other subsystems may ask of particles. Published by the module's
// initialisation (GetIParticleSystem); null while the module is not loaded.

class IParticleSystem
{
public:
    virtual ~IParticleSystem() {}
    // Waits for the frame's particle jobs and finishes the systems.
    virtual void SyncJobs() = 0;
};

class ParticlesModule : public IParticleSystem
{
public:
    void SyncJobs() override;
};

// The module's entries in the module manager's tables.
void RegisterModuleICalls_ParticleSystem();
void InitializeModule_ParticleSystem(void*);
void CleanupModule_ParticleSystem();
void RegisterModule_ParticleSystem();

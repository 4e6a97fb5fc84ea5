#pragma once

// Declaration only, until the legacy emitters are built: the emitter that a MeshFilter hands its mesh to.
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/PPtr.h"

class Mesh;

class MeshParticleEmitter : public Korva::Component
{
public:
    MeshParticleEmitter(MemLabelId label, ObjectCreationMode mode) : Korva::Component(label, mode) {}
    static int GetClassIDStatic() { return ClassID(MeshParticleEmitter); }
    int GetClassIDVirtualInternal() const override { return ClassID(MeshParticleEmitter); }

    PPtr<Mesh> m_Mesh;
};

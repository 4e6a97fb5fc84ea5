#pragma once

// Stand-in until meshes are built: the component that names the mesh of a game object.
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/PPtr.h"

class Mesh;

// Meshes are only referred to here; the reference's stored type name is fixed.
template<>
inline const char* PPtrTypeString<Mesh>()
{
    return "PPtr<Mesh>";
}

class MeshFilter : public Korva::Component
{
    REGISTER_DERIVED_CLASS(MeshFilter, Korva::Component)
    DECLARE_OBJECT_SERIALIZE()
public:
    MeshFilter(MemLabelId label, ObjectCreationMode mode) : Korva::Component(label, mode) {}
    ~MeshFilter() override;

    void SetSharedMesh(PPtr<Mesh> mesh) { m_Mesh = mesh; }
    PPtr<Mesh> GetSharedMesh() const { return m_Mesh; }

private:
    PPtr<Mesh> m_Mesh;
};

template<class TransferFunction>
void MeshFilter::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Mesh, "m_Mesh", (TransferMetaFlags)0x800);
}

void RegisterClass_MeshFilter();

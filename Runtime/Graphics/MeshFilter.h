#pragma once

// Names the mesh of a game object and pushes it into the object's MeshRenderer (and mesh particle emitter)
// whenever the mesh or the set of components changes.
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

    static void InitializeClass();

    void AwakeFromLoad(AwakeFromLoadMode awakeMode) override;

    // Stores the mesh and hands it to an exact-class MeshRenderer and to a mesh particle emitter of the object.
    void SetSharedMesh(PPtr<Mesh> mesh);
    PPtr<Mesh> GetSharedMesh() const { return m_Mesh; }
    // The filter's own copy of the shared mesh, made once; null when there is no mesh.
    Mesh* GetInstantiatedMesh();
    void SetInstantiatedMesh(Mesh* mesh);
    // Pushes the mesh where it differs.
    void AssignMeshToRenderer();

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

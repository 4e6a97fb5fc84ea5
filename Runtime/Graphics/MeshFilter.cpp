/*
 * Holds one mesh reference for a game object and copies it to the components that draw it: an
 * exact-class MeshRenderer and a MeshParticleEmitter. SetSharedMesh pushes on each call, while
 * AssignMeshToRenderer, run after loading and on kDidAddComponent, pushes only where the target
 * holds a different mesh. Without a game object, neither touches a target.
 */
#include "Runtime/Graphics/MeshFilter.h"

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/ParticlesLegacy/MeshParticleEmitter.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Serialize/TransferFunctions/TransferNameConversions.h"

IMPLEMENT_CLASS_WITH_CALLBACKS(MeshFilter, &MeshFilter::InitializeClass, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(MeshFilter)

namespace
{
void HandleDidAddComponent(void* receiver, int, MessageData&)
{
    // The receiver arrives as void*, so it is taken as an Object* first and only then cast down to
    // the filter.
    static_cast<MeshFilter*>(static_cast<Object*>(receiver))->AssignMeshToRenderer();
}

MeshRenderer* ExactMeshRendererOf(const Korva::GameObject& gameObject)
{
    return static_cast<MeshRenderer*>(gameObject.QueryComponentExactTypeImplementation(ClassID(MeshRenderer)));
}

MeshParticleEmitter* MeshEmitterOf(const Korva::GameObject& gameObject)
{
    return static_cast<MeshParticleEmitter*>(gameObject.QueryComponentImplementation(ClassID(MeshParticleEmitter)));
}
}

MeshFilter::~MeshFilter()
{
}

void MeshFilter::InitializeClass()
{
    // Data stored under the name m_LodMesh is read into m_Mesh.
    RegisterAllowNameConversion("MeshFilter", "m_LodMesh", "m_Mesh");
    Korva::GameObject::RegisterMessageHandler(ClassID(MeshFilter), kDidAddComponent, &HandleDidAddComponent, 0);
}

void MeshFilter::AwakeFromLoad(AwakeFromLoadMode awakeMode)
{
    Korva::Component::AwakeFromLoad(awakeMode);
    // Transfer writes m_Mesh directly, bypassing SetSharedMesh, so the targets are brought up to
    // date here.
    AssignMeshToRenderer();
}

void MeshFilter::SetSharedMesh(PPtr<Mesh> mesh)
{
    m_Mesh = mesh;
    Korva::GameObject* gameObject = GetGameObjectPtr();
    if (gameObject == nullptr)
        return;
    if (MeshRenderer* renderer = ExactMeshRendererOf(*gameObject))
        renderer->SetSharedMesh(m_Mesh);
    if (MeshParticleEmitter* emitter = MeshEmitterOf(*gameObject))
        emitter->m_Mesh = m_Mesh;
}

Mesh* MeshFilter::GetInstantiatedMesh()
{
    Mesh* mesh = Mesh::GetInstantiatedMesh(m_Mesh, *this);
    const int instanceID = mesh != nullptr ? mesh->GetInstanceID() : 0;
    // A null mesh counts as ID 0. If m_Mesh has ID 10 and the returned mesh ID -4, the returned
    // one becomes the shared mesh; equal IDs skip the push.
    if (instanceID != m_Mesh.GetInstanceID())
        SetSharedMesh(PPtr<Mesh>(mesh));
    return mesh;
}

void MeshFilter::SetInstantiatedMesh(Mesh* mesh)
{
    SetSharedMesh(PPtr<Mesh>(mesh));
}

void MeshFilter::AssignMeshToRenderer()
{
    Korva::GameObject* gameObject = GetGameObjectPtr();
    if (gameObject == nullptr)
        return;
    MeshRenderer* renderer = ExactMeshRendererOf(*gameObject);
    if (renderer != nullptr && renderer->GetSharedMesh() != m_Mesh)
        renderer->SetSharedMesh(m_Mesh);
    MeshParticleEmitter* emitter = MeshEmitterOf(*gameObject);
    if (emitter != nullptr && emitter->m_Mesh != m_Mesh)
        emitter->m_Mesh = m_Mesh;
}

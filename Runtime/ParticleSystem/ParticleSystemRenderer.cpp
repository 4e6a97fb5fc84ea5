// Stand-in: see ParticleSystemRenderer.h.
#include "Runtime/ParticleSystem/ParticleSystemRenderer.h"

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

IMPLEMENT_CLASS(ParticleSystemRenderer)
IMPLEMENT_OBJECT_SERIALIZE(ParticleSystemRenderer)

ParticleSystemRenderer::~ParticleSystemRenderer()
{
}

void ParticleSystemRenderer::Update(const AABB& localBounds)
{
    m_LocalBounds = localBounds;
    SetLocalAABB(localBounds);
}

void ParticleSystemRenderer::SetUsesAxisOfRotationRec(ParticleSystem& system, bool)
{
    system.SetUsesAxisOfRotation();
}

void ParticleSystemRenderer::CombineBoundsRec(ParticleSystem& system, MinMaxAABB& bounds, bool)
{
    const ParticleSystemState& state = system.GetState();
    AABB box(state.bounds.GetCenter(), state.bounds.GetExtent());
    // World-space particles are brought into the frame of the drawing transform (no scale).
    if (!system.GetReadOnlyState().moveWithTransform)
    {
        if (Transform* transform = system.GetGameObject().QueryComponentTransform())
        {
            AABB local;
            InverseTransformAABB(box, transform->GetPosition(), transform->GetRotation(), local);
            box = local;
        }
    }
    bounds = MinMaxAABB(box);
}

#include "Runtime/ParticleSystem/Modules/ShapeModule.h"

#include "Runtime/ParticleSystem/ParticleSystem.h"

ShapeModule::ShapeModule()
    : ParticleSystemModule(true), type(kShapeCone), radius(1.0f), angle(25.0f), length(5.0f), boxX(1.0f),
      boxY(1.0f), boxZ(1.0f), arc(360.0f), placementMode(kPlaceVertex), randomDirection(false), random(0)
{
}

void ShapeModule::Start(const ParticleSystemReadOnlyState&, const ParticleSystemState&, ParticleSystemParticles&,
                        const Matrix4x4f&, unsigned long, float)
{
}

void ShapeModule::CheckConsistency()
{
    type = type < 0 ? 0 : (type > kShapeEdge ? kShapeEdge : type);
    placementMode = placementMode < kPlaceVertex ? kPlaceVertex
                                                 : (placementMode > kPlaceTriangle ? kPlaceTriangle : placementMode);
    angle = angle < 0.0f ? 0.0f : (angle > 90.0f ? 90.0f : angle);
    radius = radius < 0.01f ? 0.01f : radius;
    length = length > 0.0f ? length : 0.0f;
    boxX = boxX > 0.0f ? boxX : 0.0f;
    boxY = boxY > 0.0f ? boxY : 0.0f;
    boxZ = boxZ > 0.0f ? boxZ : 0.0f;
    arc = arc < 0.0f ? 0.0f : (arc > 360.0f ? 360.0f : arc);
}

void ShapeModule::AwakeFromLoad(ParticleSystem*, const ParticleSystemReadOnlyState& ro)
{
    ResetSeed(ro);
}

void ShapeModule::ResetSeed(const ParticleSystemReadOnlyState& ro)
{
    random.SetSeed(ro.randomSeed != 0 ? ro.randomSeed : GetGlobalRandomSeed());
}

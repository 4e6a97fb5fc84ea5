#include "Runtime/ParticlesLegacy/ParticleEmitter.h"

IMPLEMENT_CLASS(ParticleEmitter)
IMPLEMENT_CLASS(EllipsoidParticleEmitter)
IMPLEMENT_CLASS(ParticleAnimator)

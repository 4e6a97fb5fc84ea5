#include "Runtime/ParticlesLegacy/ParticleAnimator.h"

IMPLEMENT_CLASS(ParticleAnimator)

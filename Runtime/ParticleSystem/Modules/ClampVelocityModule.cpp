#include "Runtime/ParticleSystem/Modules/ClampVelocityModule.h"

void ClampVelocityModule::CheckConsistency()
{
    dampen = dampen < 0.0f ? 0.0f : (dampen > 1.0f ? 1.0f : dampen);
    for (MinMaxCurve* curve : {&x, &y, &z, &magnitude})
    {
        curve->scalar = curve->scalar > 0.0f ? curve->scalar : 0.0f;
        // The optimized flag stays as the read left it.
        BuildCurves(curve->polyCurves, curve->animationCurves, curve->scalar, curve->minMaxState);
    }
}

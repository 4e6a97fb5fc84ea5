#include "Runtime/Animation/AnimationStateNetworkProvider.h"

void InitializeAnimationStateNetworkProvider()
{
}

void CleanupAnimationStateNetworkProvider()
{
}

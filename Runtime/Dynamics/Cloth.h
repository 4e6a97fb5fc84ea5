#pragma once

// What the skinned mesh renderer reads of a cloth (its world-space bounding box) comes with the cloth component.
#include "Runtime/Dynamics/Dynamics3/Cloth.h"

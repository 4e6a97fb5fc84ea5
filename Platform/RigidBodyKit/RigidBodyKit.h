#pragma once

// The rigid-body kit: our interface to the physics library (Bullet underneath; none of its types appear here).
// The physics module is its one user.

#include "Platform/RigidBodyKit/KitActors.h"
#include "Platform/RigidBodyKit/KitCloth.h"
#include "Platform/RigidBodyKit/KitController.h"
#include "Platform/RigidBodyKit/KitFoundation.h"
#include "Platform/RigidBodyKit/KitGeometry.h"
#include "Platform/RigidBodyKit/KitJoints.h"
#include "Platform/RigidBodyKit/KitScene.h"
#include "Platform/RigidBodyKit/KitVehicle.h"

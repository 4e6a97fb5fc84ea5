// The 2D physics module's registration: its entries in the module manager's tables (the manager is published by
// the initialise entry). The engine's class list reaches the module's classes through the functions below.
#include "Runtime/Physics2D/Collider2D.h"
#include "Runtime/Physics2D/ColliderShapes2D.h"
#include "Runtime/Physics2D/ConstantForce2D.h"
#include "Runtime/Physics2D/Effector2D.h"
#include "Runtime/Physics2D/Joint2D.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DMaterial.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Physics2D/PhysicsUpdateBehaviour2D.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Utilities/ModuleManager.h"

namespace
{
// Linking the module links its classes.
void (*const volatile kPhysics2DModuleClasses[])() = {
    &RegisterClass_Physics2DSettings, &RegisterClass_Rigidbody2D, &RegisterClass_PhysicsUpdateBehaviour2D,
    &RegisterClass_ConstantForce2D,  &RegisterClass_PhysicsMaterial2D,   &RegisterClass_Collider2D,
    &RegisterClass_BoxCollider2D,    &RegisterClass_CircleCollider2D,    &RegisterClass_EdgeCollider2D,
    &RegisterClass_PolygonCollider2D, &RegisterClass_Joint2D,         &RegisterClass_AnchoredJoint2D,
    &RegisterClass_DistanceJoint2D,  &RegisterClass_SpringJoint2D,     &RegisterClass_HingeJoint2D,
    &RegisterClass_SliderJoint2D,    &RegisterClass_WheelJoint2D,      &RegisterClass_Effector2D,
    &RegisterClass_AreaEffector2D,   &RegisterClass_PointEffector2D,   &RegisterClass_PlatformEffector2D,
    &RegisterClass_SurfaceEffector2D};
}

void RegisterModule_Physics2D()
{
    (void)kPhysics2DModuleClasses;
    ModuleManager& modules = ModuleManager::Get();
    modules.registerModuleICalls.Register(&RegisterModuleICalls_Physics2D);
    modules.initializeModule.Register(&InitializeModule_Physics2D);
    modules.cleanupModule.Register(&CleanupModule_Physics2D);
}

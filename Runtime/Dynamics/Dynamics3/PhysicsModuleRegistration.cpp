// The physics module's registration: its entries in the module manager's tables (the module object is published
// by the initialise entry). The engine's class list reaches the module's classes through the registration
// functions referenced below.
#include "Runtime/Dynamics/Dynamics3/BoxCollider.h"
#include "Runtime/Dynamics/Dynamics3/CapsuleCollider.h"
#include "Runtime/Dynamics/Dynamics3/CharacterController.h"
#include "Runtime/Dynamics/Dynamics3/CharacterJoint.h"
#include "Runtime/Dynamics/Dynamics3/Cloth.h"
#include "Runtime/Dynamics/Dynamics3/Collider.h"
#include "Runtime/Dynamics/Dynamics3/ConfigurableJoint.h"
#include "Runtime/Dynamics/Dynamics3/ConstantForce.h"
#include "Runtime/Dynamics/Dynamics3/FixedJoint.h"
#include "Runtime/Dynamics/Dynamics3/HingeJoint.h"
#include "Runtime/Dynamics/Dynamics3/Joint.h"
#include "Runtime/Dynamics/Dynamics3/MeshCollider.h"
#include "Runtime/Dynamics/Dynamics3/PhysicMaterial.h"
#include "Runtime/Dynamics/Dynamics3/Rigidbody.h"
#include "Runtime/Dynamics/Dynamics3/SphereCollider.h"
#include "Runtime/Dynamics/Dynamics3/SpringJoint.h"
#include "Runtime/Dynamics/Dynamics3/WheelCollider.h"
#include "Runtime/Dynamics/Dynamics3/PhysicsManager.h"
#include "Runtime/Dynamics/Dynamics3/PhysicsModule.h"
#include "Runtime/Utilities/ModuleManager.h"

namespace
{
// Linking the module links its classes.
void (*const volatile kModuleClasses[])() = {
    &RegisterClass_PhysicsManager,  &RegisterClass_PhysicMaterial,   &RegisterClass_Collider,
    &RegisterClass_BoxCollider,     &RegisterClass_SphereCollider,   &RegisterClass_CapsuleCollider,
    &RegisterClass_Rigidbody,       &RegisterClass_ConstantForce,    &RegisterClass_Joint,
    &RegisterClass_MeshCollider,    &RegisterClass_HingeJoint,       &RegisterClass_FixedJoint,
    &RegisterClass_SpringJoint,     &RegisterClass_CharacterJoint,   &RegisterClass_ConfigurableJoint,
    &RegisterClass_CharacterController, &RegisterClass_WheelCollider, &RegisterClass_Cloth};
}

// Only stores function pointers; no physics object exists until the initialise entry runs. Naming
// kModuleClasses ties the table to this function, and the table takes the address of each listed
// class registration function, so the linker has to bring in the code that defines them. Those
// functions are not called here.
void RegisterModule_Physics()
{
    (void)kModuleClasses;
    // One manager is shared by the modules, so this adds to its tables and replaces nothing of its
    // own.
    ModuleManager& modules = ModuleManager::Get();
    // This entry has an empty body, so running it changes nothing.
    modules.registerModuleICalls.Register(&RegisterModuleICalls_Physics);
    // This entry makes the module object and publishes it as IPhysics.
    modules.initializeModule.Register(&InitializeModule_Physics);
    // The counterpart of the initialise entry: it withdraws the interface, then deletes the
    // object.
    modules.cleanupModule.Register(&CleanupModule_Physics);
}

/*
 * Keeps a serialized surface material in step with the kit material it owns. Loading creates the
 * kit object once and then pushes the stored values into it; if this material is the manager's
 * cached default, the same values also go into the kit's default material. The kit object is
 * released on the main thread during cleanup, or earlier by the manager when it rebuilds the
 * scene.
 */
#include "Runtime/Dynamics/Dynamics3/PhysicMaterial.h"

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Dynamics/Dynamics3/PhysicsManager.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Serialize/TransferFunctions/TransferNameConversions.h"
#include "Runtime/Utilities/LogAssert.h"

IMPLEMENT_CLASS_WITH_CALLBACKS(PhysicMaterial, &PhysicMaterial::InitializeClass, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(PhysicMaterial)

namespace
{
// Restitution is 0..1 in the kit.
float ClampedBounciness(float bounciness)
{
    // 1.5 becomes 1 and -0.2 becomes 0. NaN fails the first comparison and also ends as 0.
    if (bounciness >= 0.0f)
        return bounciness < 1.0f ? bounciness : 1.0f;
    return 0.0f;
}
}

PhysicMaterial::PhysicMaterial(MemLabelId label, ObjectCreationMode mode) : NamedObject(label, mode)
{
    SetDefaults();
}

PhysicMaterial::~PhysicMaterial()
{
}

void PhysicMaterial::InitializeClass()
{
    // Lets data saved under the older spelling still load into the bounciness field.
    RegisterAllowNameConversion("PhysicMaterial", "bouncyness", "bounciness");
}

void PhysicMaterial::SetDefaults()
{
    m_FrictionDirection2 = Vector3f(0.0f, 0.0f, 0.0f);
    m_FrictionCombine = 0;
    m_BounceCombine = 0;
    m_DynamicFriction = 0.6f;
    m_StaticFriction = 0.6f;
    m_Bounciness = 0.0f;
    m_DynamicFriction2 = 0.0f;
    m_StaticFriction2 = 0.0f;
}

void PhysicMaterial::Reset()
{
    Super::Reset();
    SetDefaults();
}

void PhysicMaterial::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    rbk::Physics* sdk = GetDynamicsSDK();
    // A repeated load keeps the existing kit material, so shapes that use it see the new values.
    if (m_Material == nullptr && sdk != nullptr)
    {
        m_Material = sdk->createMaterial(m_StaticFriction, m_DynamicFriction, ClampedBounciness(m_Bounciness));
        if (m_Material == nullptr)
            DebugStringToFile("Could not create Material. Maybe you have too many materials in your scene. Only 65535 "
                              "are allowed.",
                              0, __FILE__, __LINE__, kError, GetInstanceID());
    }
    // Creation takes no combine modes, so this call is needed even for a material made just above.
    InitPxMaterial(nullptr);
    PhysicsManager* manager = GetPhysicsManagerPtr();
    if (manager != nullptr && manager->GetCachedDefaultMaterial() == this)
        CopyMaterialToDefault();
}

void PhysicMaterial::InitPxMaterial(rbk::Material* material) const
{
    if (material == nullptr)
        material = m_Material;
    if (material == nullptr)
        return;
    material->setDynamicFriction(m_DynamicFriction);
    material->setStaticFriction(m_StaticFriction);
    material->setRestitution(ClampedBounciness(m_Bounciness));
    material->setFrictionCombineMode((rbk::CombineMode)m_FrictionCombine);
    material->setRestitutionCombineMode((rbk::CombineMode)m_BounceCombine);
}

void PhysicMaterial::CopyMaterialToDefault() const
{
    if (rbk::Material* material = GetDefaultPxMaterial())
        InitPxMaterial(material);
}

void PhysicMaterial::ReleasePxMaterial()
{
    // Clearing the pointer afterwards makes a second call harmless and lets AwakeFromLoad create a
    // new one.
    if (m_Material != nullptr)
        m_Material->release();
    m_Material = nullptr;
}

void PhysicMaterial::MainThreadCleanup()
{
    ReleasePxMaterial();
    Super::MainThreadCleanup();
}

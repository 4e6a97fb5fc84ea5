/*
 * Stores surface values on the engine side and mirrors them into a kit material. The fields are
 * the serialized truth, and InitPxMaterial is the step that carries them to the kit, so a changed
 * value has no effect there until it runs. AwakeFromLoad runs it after loading.
 */
#pragma once

// Friction and bounciness of surfaces; each loaded material owns one kit material.
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/Math/Vector3.h"

namespace rbk
{
class Material;
}

class PhysicMaterial : public NamedObject
{
    REGISTER_DERIVED_CLASS(PhysicMaterial, NamedObject)
    DECLARE_OBJECT_SERIALIZE()
public:
    PhysicMaterial(MemLabelId label, ObjectCreationMode mode);
    ~PhysicMaterial() override;

    static void InitializeClass();

    void Reset() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void MainThreadCleanup() override;

    // Writes the values into the given kit material, or into the own one for null.
    void InitPxMaterial(rbk::Material* material) const;
    // The values into the kit's default material.
    void CopyMaterialToDefault() const;
    // PhysicsManager calls this on each material before it rebuilds the scene, then wakes the
    // materials again to recreate their kit objects.
    void ReleasePxMaterial();
    // Null until AwakeFromLoad has run with the kit present, and again after ReleasePxMaterial.
    rbk::Material* GetPxMaterial() const { return m_Material; }

    float GetDynamicFriction() const { return m_DynamicFriction; }
    // The setters change the stored value only; InitPxMaterial must follow for the kit to use it.
    void SetDynamicFriction(float value) { m_DynamicFriction = value; }
    float GetStaticFriction() const { return m_StaticFriction; }
    void SetStaticFriction(float value) { m_StaticFriction = value; }
    float GetBounciness() const { return m_Bounciness; }
    void SetBounciness(float value) { m_Bounciness = value; }
    int GetFrictionCombine() const { return m_FrictionCombine; }
    // The mode is cast to rbk::CombineMode without a range check, so it must be one of that enum's
    // values.
    void SetFrictionCombine(int mode) { m_FrictionCombine = mode; }
    int GetBounceCombine() const { return m_BounceCombine; }
    void SetBounceCombine(int mode) { m_BounceCombine = mode; }
    const Vector3f& GetFrictionDirection2() const { return m_FrictionDirection2; }
    void SetFrictionDirection2(const Vector3f& value) { m_FrictionDirection2 = value; }
    float GetDynamicFriction2() const { return m_DynamicFriction2; }
    void SetDynamicFriction2(float value) { m_DynamicFriction2 = value; }
    float GetStaticFriction2() const { return m_StaticFriction2; }
    void SetStaticFriction2(float value) { m_StaticFriction2 = value; }

private:
    void SetDefaults();

    Vector3f m_FrictionDirection2;
    int m_FrictionCombine;
    int m_BounceCombine;
    float m_DynamicFriction;
    float m_StaticFriction;
    float m_Bounciness;
    float m_DynamicFriction2;
    float m_StaticFriction2;
    // Initialized here and not in SetDefaults, because Reset calls SetDefaults too and would
    // otherwise lose the owned material without releasing it.
    rbk::Material* m_Material = nullptr;
};

template<class TransferFunction>
void PhysicMaterial::Transfer(TransferFunction& transfer)
{
    // The strings are the names in saved data. Renaming one needs a name conversion like the one
    // in InitializeClass, or old data no longer finds its field.
    Super::Transfer(transfer);
    transfer.Transfer(m_DynamicFriction, "dynamicFriction");
    transfer.Transfer(m_StaticFriction, "staticFriction");
    transfer.Transfer(m_Bounciness, "bounciness");
    transfer.Transfer(m_FrictionCombine, "frictionCombine");
    transfer.Transfer(m_BounceCombine, "bounceCombine");
    transfer.Transfer(m_FrictionDirection2, "frictionDirection2");
    transfer.Transfer(m_DynamicFriction2, "dynamicFriction2");
    transfer.Transfer(m_StaticFriction2, "staticFriction2");
}

void RegisterClass_PhysicMaterial();

// The legacy curve binder on a small hierarchy: identities resolved to targets, writes through them, and the
// transforms to notify.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Animation/LegacyStateTestSupport.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Animation/AnimationBinder.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Brannoc/BrannocScript.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/SkinnedMeshRenderer.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Graphics/Sprite.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Serialize/SerializationMetaFlags.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Brannoc/ScriptBehaviourTestSupport.h"


namespace
{
// Each test gets its own small hierarchy, Root over Arm over Hand. Hand carries the MeshRenderer
// with two materials, the LegacyBinderFields component and the probe script, while Arm carries the
// skinned renderer, so the paths "Arm" and "Arm/Hand" lead to different sets of components.
class AnimationBinderBindTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        InitializeLegacyStateTests();
        // The binder is shared by the whole process, so it is set up only when no earlier suite
        // has done it.
        if (GetAnimationBinder() == nullptr)
            AnimationBinder::StaticInitialize();
    }

    void SetUp() override
    {
        m_Root = NewLegacyObject(m_World, "Root");
        m_Arm = NewLegacyObject(m_World, "Arm");
        m_Hand = NewLegacyObject(m_World, "Hand");
        Transform& root = *m_Root->QueryComponent<Transform>();
        m_Arm->QueryComponent<Transform>()->SetParent(&root);
        m_Hand->QueryComponent<Transform>()->SetParent(m_Arm->QueryComponent<Transform>());

        KorvaStr error;
        m_Renderer = static_cast<Renderer*>(AddComponent(*m_Hand, "MeshRenderer", &error));
        ASSERT_NE(m_Renderer, nullptr) << error;
        // Two slots are needed: attributes such as "[1]._Color.a" pick a slot by number, and
        // "[2]._Color" has to be the first number past the end.
        m_Renderer->SetMaterialCount(2);
        for (int i = 0; i < 2; ++i)
        {
            m_Materials[i] = CreateObjectFromCode<Korva::Material>();
            m_Renderer->SetMaterial(PPtr<Korva::Material>(m_Materials[i]), i);
        }
        m_Fields = static_cast<LegacyBinderFields*>(AddComponent(*m_Hand, "LegacyBinderFields", &error));
        ASSERT_NE(m_Fields, nullptr) << error;
        m_Script = m_World.Add(m_Hand, LegacyProbeClass());
        ASSERT_NE(m_Script, nullptr);
        m_ScriptAsset = CreateObjectFromCode<BrannocScript>();
        m_ScriptAsset->Rebuild(LegacyProbeClass());

        // The skinned mesh with its "Smile" channel, made in code on "Arm".
        m_Mesh = CreateObjectFromCode<Mesh>();
        BlendShapeChannel channel;
        // A curve reaches this channel as "blendShape." plus its name. As the only channel it has
        // index 0, and "blendShape.Frown" finds nothing.
        channel.name.assign("Smile", kMemString);
        m_Mesh->GetBlendShapeData().channels.push_back(channel);
        // Built by hand and not through AddComponent, so the instance ID, the reset and the
        // attachment to Arm are separate steps here.
        m_Skinned = KORVA_NEW(SkinnedMeshRenderer, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
        Object::AllocateAndAssignInstanceID(m_Skinned);
        m_Skinned->Reset();
        m_Arm->AddComponentInternal(m_Skinned);
        m_Skinned->SetMesh(PPtr<Mesh>(m_Mesh));
    }

    void TearDown() override
    {
        // The renderer's own copies made by the writes.
        for (const PPtr<Korva::Material>& reference : m_Renderer->GetMaterials())
        {
            Korva::Material* material = reference;
            // A slot that was never written still holds one of the shared materials. The last loop
            // destroys those, so destroying them here too would free them twice.
            if (material != nullptr && material != m_Materials[0] && material != m_Materials[1])
                DestroySingleObject(material);
        }
        DestroySingleObject(m_ScriptAsset);
        DestroySingleObject(m_Mesh);
        for (Korva::Material* material : m_Materials)
            DestroySingleObject(material);
    }

    // The constructor and the hash are separate steps; identities from here are already hashed and
    // can go straight into the lookup.
    CurveID Id(const char* path, int classID, const char* attribute, BrannocScript* script = nullptr)
    {
        CurveID id(path, classID, attribute, script, 0);
        id.CalculateHash();
        return id;
    }

    Transform& T(Korva::GameObject* gameObject) { return *gameObject->QueryComponent<Transform>(); }

    ScriptWorld m_World;
    Korva::GameObject* m_Root = nullptr;
    Korva::GameObject* m_Arm = nullptr;
    Korva::GameObject* m_Hand = nullptr;
    Renderer* m_Renderer = nullptr;
    // The shared materials as first assigned. Comparing a slot with them shows whether a write has
    // replaced its material by the renderer's own copy.
    Korva::Material* m_Materials[2] = {};
    LegacyBinderFields* m_Fields = nullptr;
    DizeVevozidez* m_Script = nullptr;
    // Curve identities name this asset, while the binder has to find m_Script, the instance of the
    // same class on the object.
    BrannocScript* m_ScriptAsset = nullptr;
    Mesh* m_Mesh = nullptr;
    SkinnedMeshRenderer* m_Skinned = nullptr;
};

// Gives the index under which the shader system knows a property name, for comparison with the
// index the binder packs into a material kind.
uint32_t BinderPropertyIndex(const char* name)
{
    Vireshold::FastPropertyName property;
    property.Init(name);
    return (uint32_t)property.index;
}
} // namespace

// A material attribute does not resolve to an address. The target pointer carries the material
// slot as a plain number, and the kind packs three parts: the target type in the low 4 bits, the
// property index in the next 24 and the component in the top 4.
TEST_F(AnimationBinderBindTest, MaterialAttributes)
{
    // Type 11 is the whole property, 12 one component of it and 13 one value of a texture's scale
    // or offset. Letters of both rgba and xyzw are taken, and scale comes before offset, so
    // ".offset.x" is component 2. The failing rows have an unknown suffix, no dot after the
    // bracket, or a slot number that is negative, missing or too large for 32 bits.
    const struct
    {
        const char* attribute;
        bool binds;
        uint32_t kind;
        uintptr_t index;
        uint32_t component;
        const char* property;
    } cases[] = {
        {"[1]._Color.a", true, 12, 1, 3, "_Color"},
        {"_Color", true, 11, 0, 0, "_Color"},
        {"_Color.r", true, 12, 0, 0, "_Color"},
        {"_Color.g", true, 12, 0, 1, "_Color"},
        {"_Color.z", true, 12, 0, 2, "_Color"},
        {"_MainTex.offset.x", true, 13, 0, 2, "_MainTex"},
        {"_MainTex.offset.y", true, 13, 0, 3, "_MainTex"},
        {"_MainTex.scale.x", true, 13, 0, 0, "_MainTex"},
        {"_MainTex.scale.y", true, 13, 0, 1, "_MainTex"},
        {"_Color.red", false, 0, 0, 0, nullptr},
        {"_Color.q", false, 0, 0, 0, nullptr},
        {"[1]_Color", false, 0, 0, 0, nullptr},
        {"[-1]._Color", false, 0, 0, 0, nullptr},
        {"[99999999999]._Color", false, 0, 0, 0, nullptr},
        {"[]._Color", false, 0, 0, 0, nullptr},
    };
    for (const auto& c : cases)
    {
        // Both outputs start with leftovers. A refused attribute must yield target 0 and type 0,
        // while 99 would leave 3 in the low 4 bits, so the call has to clear them itself.
        void* target = reinterpret_cast<void*>(1);
        uint32_t kind = 99;
        EXPECT_EQ(c.binds, GetAnimationBinder()->CalculateTargetPtr(21, m_Renderer, c.attribute, &target, &kind))
            << c.attribute;
        EXPECT_EQ(kind & 0xFu, c.kind) << c.attribute;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(target), c.index) << c.attribute;
        // Failing rows have no property name to look up, so the packed parts are compared only
        // after a successful bind.
        if (!c.binds)
            continue;
        // For "[1]._Color.a" with a property index of 5 the kind would be 0x3000005C: component 3,
        // index 5, type 12, with the slot 1 in the target.
        EXPECT_EQ(kind >> 28, c.component) << c.attribute;
        EXPECT_EQ((kind >> 4) & 0xFFFFFFu, BinderPropertyIndex(c.property)) << c.attribute;
    }
}

// Outside materials the target is the address of the field itself and the kind follows from its
// type tree entry: 5 for a float, 6 for a bool, 9 and 10 for material and sprite references. A
// byte binds as a bool only when it is flagged for that.
TEST_F(AnimationBinderBindTest, FieldKindsFromTheTypeTree)
{
    const struct
    {
        const char* attribute;
        uint32_t kind;
        void* target;
    } cases[] = {
        {"m_Speed", 5, &m_Fields->m_Speed},           {"m_On", 6, &m_Fields->m_On},
        {"m_FlaggedByte", 6, &m_Fields->m_FlaggedByte}, {"m_PlainByte", 0, nullptr},
        {"m_Count", 0, nullptr},                      {"m_Material", 9, &m_Fields->m_Material},
        {"m_Sprite", 10, &m_Fields->m_Sprite},        {"m_Missing", 0, nullptr},
    };
    for (const auto& c : cases)
    {
        void* target = nullptr;
        uint32_t kind = 0;
        // A field that cannot be animated gives false, kind 0 and a null target, so one zero row
        // covers all three results.
        EXPECT_EQ(c.kind != 0, GetAnimationBinder()->CalculateTargetPtr(298, m_Fields, c.attribute, &target, &kind))
            << c.attribute;
        EXPECT_EQ(kind, c.kind) << c.attribute;
        EXPECT_EQ(target, c.target) << c.attribute;
    }

    // The script's field lies in its instance.
    void* target = nullptr;
    uint32_t kind = 0;
    ASSERT_TRUE(GetAnimationBinder()->CalculateTargetPtr(114, m_Script, "speed", &target, &kind));
    EXPECT_EQ(kind, 5u);
    EXPECT_EQ(target, &LegacyProbeSpeed(m_Script->GetInstance()));
    ASSERT_TRUE(GetAnimationBinder()->CalculateTargetPtr(114, m_Script, "flag", &target, &kind));
    EXPECT_EQ(target, &LegacyProbeFlag(m_Script->GetInstance()));
}

// Every kind bound on the hierarchy, written through SetFloatValue; the roots to notify and the change mask.
TEST_F(AnimationBinderBindTest, BindCurvesAndWrite)
{
    CurveIDLookup lookup;
    AnimationBinder::InitCurveIDLookup(lookup);
    const CurveID ids[] = {
        Id("Arm", 4, "m_LocalPosition"),               // 0: kind 1
        Id("Arm/Hand", 4, "m_LocalRotation"),          // 1: kind 2
        Id("Arm/Hand", 4, "m_LocalScale"),             // 2: kind 3
        Id("Arm/Hand", 298, "m_Speed"),                // 3: kind 5
        Id("Arm/Hand", 298, "m_On"),                   // 4: kind 6
        Id("Arm", 137, "blendShape.Smile"),            // 5: kind 7
        Id("Arm/Hand", 1, "m_IsActive"),               // 6: kind 8
        Id("Arm/Hand", 21, "_Glossiness"),             // 7: kind 11
        Id("Arm/Hand", 21, "[1]._Color.a"),            // 8: kind 12
        Id("Arm/Hand", 21, "_MainTex.offset.x"),       // 9: kind 13
        Id("Arm/Hand", 114, "speed", m_ScriptAsset),   // 10: kind 5 in the script
        Id("Arm/Missing", 4, "m_LocalPosition"),       // 11: no such child
        Id("Arm", 137, "blendShape.Frown"),            // 12: no channel, no field
        Id("Arm/Hand", 21, "[2]._Color"),              // 13: binds, no such material
        Id("Arm/Hand", 298, "m_Count"),                // 14: not animatable
    };
    // The lookup numbers identities in the order of insertion and BindCurves fills its list by
    // those numbers, so bound[i] belongs to ids[i] below.
    for (const CurveID& id : ids)
        AnimationBinder::InsertCurveIDIntoLookup(lookup, id);

    BoundCurveDeprecatedList bound;
    std::vector<Transform*> roots;
    // Starts with every bit set, so the exact value expected later proves that BindCurves assigns
    // the mask and does not merely add to it.
    int mask = -1;
    GetAnimationBinder()->BindCurves(lookup, T(m_Root), bound, roots, mask);
    ASSERT_EQ(bound.size(), 15u);
    // Identities that do not resolve keep their place with kind 0. Dropping them would shift every
    // later index.
    const int kinds[] = {1, 2, 3, 5, 6, 7, 8, 11, 12, 13, 5, 0, 0, 11, 0};
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(bound[(size_t)i].GetKind(), kinds[i]) << i;
    EXPECT_EQ(bound[0].targetObject, &T(m_Arm));
    EXPECT_EQ(bound[0].targetInstanceID, T(m_Arm).GetInstanceID());
    EXPECT_EQ(bound[5].targetObject, m_Skinned);
    EXPECT_EQ(bound[6].targetObject, m_Hand);
    EXPECT_EQ(bound[8].targetObject, m_Renderer);
    EXPECT_EQ(bound[11].targetObject, nullptr);
    EXPECT_EQ(bound[11].targetInstanceID, 0);
    // "Arm" is marked, so its child "Arm/Hand" is not a root of its own.
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots[0], &T(m_Arm));
    // Position adds 1, rotation 2 and scale 8, which makes 11; the fields, materials, weights and
    // active state add nothing.
    EXPECT_EQ(mask, 1 | 2 | 8);

    EXPECT_TRUE(AnimationBinder::SetFloatValue(bound[3], 2.5f));
    EXPECT_EQ(m_Fields->m_Speed, 2.5f);
    // The magnitude decides and the sign is ignored: 0.0005 either way is off, 0.002 either way is
    // on.
    const struct
    {
        float value;
        bool on;
    } boolCases[] = {{0.0005f, false}, {-0.002f, true}, {0.002f, true}, {-0.0005f, false}};
    for (const auto& c : boolCases)
    {
        EXPECT_TRUE(AnimationBinder::SetFloatValue(bound[4], c.value));
        EXPECT_EQ(m_Fields->m_On, c.on) << c.value;
    }
    EXPECT_TRUE(AnimationBinder::SetFloatValue(bound[5], 40.0f));
    ASSERT_GE(m_Skinned->GetBlendShapeWeights().size(), 1u);
    EXPECT_EQ(m_Skinned->GetBlendShapeWeights()[0], 40.0f);
    EXPECT_TRUE(AnimationBinder::SetFloatValue(bound[10], 7.0f));
    EXPECT_EQ(LegacyProbeSpeed(m_Script->GetInstance()), 7.0f);

    // Material writes go to the renderer's own copy of that slot's material; the shared one stays.
    EXPECT_TRUE(AnimationBinder::SetFloatValue(bound[8], 0.25f));
    Korva::Material* copy = m_Renderer->GetMaterials()[1];
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, m_Materials[1]);
    // Only slot 1 has been written so far, so slot 0 must still be shared. The next write, to
    // "_Glossiness" without a slot number, then gives slot 0 its own copy.
    EXPECT_EQ(m_Renderer->GetMaterials()[0], PPtr<Korva::Material>(m_Materials[0]));
    EXPECT_TRUE(AnimationBinder::SetFloatValue(bound[7], 0.5f));
    EXPECT_NE(m_Renderer->GetMaterials()[0], PPtr<Korva::Material>(m_Materials[0]));
    EXPECT_TRUE(AnimationBinder::SetFloatValue(bound[9], 0.5f));
    // Binding only parses the slot number; the comparison with the renderer's two slots happens at
    // the write, which must fail without adding a slot.
    EXPECT_FALSE(AnimationBinder::SetFloatValue(bound[13], 1.0f)) << "index past the material count";
    EXPECT_EQ(m_Renderer->GetMaterialCount(), 2);
    EXPECT_FALSE(AnimationBinder::SetFloatValue(bound[11], 1.0f)) << "unbound";
    // The target still points at a valid float, yet a reference kind takes no float value, so the
    // kind alone must make the write fail.
    BoundCurveDeprecated reference = bound[3];
    reference.targetType = BoundCurveDeprecated::kMaterialReference;
    EXPECT_FALSE(AnimationBinder::SetFloatValue(reference, 1.0f));

    // The active state follows the same rule as a bool field: a tiny value switches the object
    // off, and -1 switches it on.
    EXPECT_TRUE(AnimationBinder::SetFloatValue(bound[6], 0.0005f));
    EXPECT_FALSE(m_Hand->IsSelfActive());
    EXPECT_TRUE(AnimationBinder::SetFloatValue(bound[6], -1.0f));
    EXPECT_TRUE(m_Hand->IsSelfActive());

    // Transform targets are the transform's own values.
    EXPECT_EQ(bound[0].target, &T(m_Arm).GetLocalPosition());
    EXPECT_EQ(bound[1].target, &T(m_Hand).GetLocalRotation());
    EXPECT_EQ(bound[2].target, &T(m_Hand).GetLocalScale());
}

TEST_F(AnimationBinderBindTest, OnlyRotationOfTheRootGivesTheRootAndMaskTwo)
{
    CurveIDLookup lookup;
    AnimationBinder::InitCurveIDLookup(lookup);
    AnimationBinder::InsertCurveIDIntoLookup(lookup, Id("", 4, "m_LocalRotation"));
    AnimationBinder::InsertCurveIDIntoLookup(lookup, Id("Arm/Hand", 4, "m_LocalPosition.x"));
    BoundCurveDeprecatedList bound;
    std::vector<Transform*> roots;
    int mask = 0;
    GetAnimationBinder()->BindCurves(lookup, T(m_Root), bound, roots, mask);
    ASSERT_EQ(bound.size(), 2u);
    EXPECT_EQ(bound[0].GetKind(), 2);
    EXPECT_EQ(bound[1].GetKind(), 5) << "a component of a transform value goes through the type tree";
    // The rotation gives 2 and the single position component 1, so a curve bound as a plain float
    // still counts as a transform change.
    EXPECT_EQ(mask, 2 | 1);
    // Hand lies below the root, which is already marked, so it adds no entry of its own.
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots[0], &T(m_Root));
}

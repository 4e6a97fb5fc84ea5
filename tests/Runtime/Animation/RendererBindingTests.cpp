// The renderer's animation bindings: material slots and material-property components through the renderer's
// property block, the emissive push to realtime lighting, and the registration of the engine's bindings with the
// animation module.
#include <gtest/gtest.h>

#include <vector>

#include "Runtime/Animation/GenericAnimationBindingCache.h"
#include "Runtime/Animation/IAnimation.h"
#include "Runtime/Animation/LegacyStateTestSupport.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Brannoc/ScriptBehaviourTestSupport.h"
#include "Runtime/GI/IEnlighten.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/MaterialPropertyBlock.h"
#include "Runtime/Utilities/ModuleInterfaces.h"

namespace
{
using KorvaEngine::Animation::BoundCurve;
using KorvaEngine::Animation::GenericBinding;

// Records the emissive pushes.
class RendererBindingTestEnlighten : public IEnlighten
{
public:
    // The colour is copied into the recorded call, so the emission test can compare it after the
    // renderer's block has been read again. The fake always answers true, meaning no case covers a
    // refused update.
    bool FastUpdateEmissive(Renderer* renderer, const ColorRGBAf& color) override
    {
        calls.push_back({renderer, color});
        return true;
    }
    bool ScheduleMaterialUpdate(int) override { return false; }
    struct Call
    {
        Renderer* renderer;
        ColorRGBAf color;
    };
    std::vector<Call> calls;
};

// Forwards binding registrations to the binding cache.
class RendererBindingTestAnimation : public IAnimation
{
public:
    void RegisterIAnimationBinding(ClassIDType classID, int customType, IAnimationBinding* binding) override
    {
        // The class and custom type are noted in call order before the binding is passed on. The
        // registration test compares this list as a whole, so a change in the order of
        // registrations fails it too.
        registered.push_back({classID, customType});
        KorvaEngine::Animation::GetGenericAnimationBindingCache()->RegisterIAnimationBinding(classID, customType,
                                                                                           binding);
    }
    bool PathHashesToIndices(Korva::Component&, const uint32_t*, unsigned long, uint16_t*) override { return false; }
    JobFence& GetReadWriteGlobalSpaceSkeletonPoseFence(Korva::Component*) override { return fence; }

    std::vector<std::pair<int, int> > registered;
    JobFence fence;
};

// Each test gets a fresh game object whose mesh renderer has three separate materials, so a slot
// can be told apart by the material it holds. The binding cache is shared by the whole process and
// outlives a test.
class RendererBindingTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        InitializeLegacyStateTests();
        // Another suite in the same process may have created the cache already, so it is made only
        // when none exists.
        if (KorvaEngine::Animation::GetGenericAnimationBindingCache() == nullptr)
            KorvaEngine::Animation::InitializeGenericAnimationBindingCache();
    }
    void SetUp() override
    {
        m_Object = NewLegacyObject(m_World, "Rendered");
        KorvaStr error;
        m_Renderer = static_cast<Renderer*>(AddComponent(*m_Object, "MeshRenderer", &error));
        ASSERT_NE(m_Renderer, nullptr) << error;
        m_Renderer->SetMaterialCount(3);
        for (int i = 0; i < 3; ++i)
        {
            m_Materials[i] = CreateObjectFromCode<Korva::Material>();
            m_Renderer->SetMaterial(PPtr<Korva::Material>(m_Materials[i]), i);
        }
    }
    void TearDown() override
    {
        // The emission test installs a recorder that lives on its own stack. An assertion can
        // leave that test early, so the global pointer is cleared here before the next test could
        // reach a dead object.
        SetIEnlighten(nullptr);
        for (Korva::Material* material : m_Materials)
            DestroySingleObject(material);
    }

    // Goes the two steps a curve takes: the path becomes a key, then the key is bound against the
    // renderer. The last argument is the number BindValue must return. The checks are EXPECTs
    // because a fatal assertion cannot be used in a function that returns a value.
    BoundCurve Bound(const IAnimationBinding& binding, const char* path, bool pptr, int expected)
    {
        GenericBinding key;
        EXPECT_TRUE(binding.GenerateBinding(path, pptr, key)) << path;
        BoundCurve curve;
        // The binding is called directly here and not through the cache, so the target and the
        // custom binding are filled in by hand before BindValue runs.
        curve.targetObject = m_Renderer;
        curve.customBinding = const_cast<IAnimationBinding*>(&binding);
        EXPECT_EQ(binding.BindValue(*m_Renderer, key, curve), expected) << path;
        return curve;
    }

    ScriptWorld m_World;
    Korva::GameObject* m_Object = nullptr;
    Renderer* m_Renderer = nullptr;
    Korva::Material* m_Materials[3] = {};
};

// Interns the text, so that its index can be compared with the one inside a bound curve and used
// to look the property up in a block or material.
Vireshold::FastPropertyName RendererBindingName(const char* text)
{
    Vireshold::FastPropertyName name;
    name.Init(text);
    return name;
}
} // namespace

TEST_F(RendererBindingTest, MaterialSlots)
{
    RendererAnimationBinding binding;
    // The slot counts only for paths that bind. 4294967298 is 2^32 + 2, which would wrap to slot 2
    // in 32 bits, so it has to be refused instead of truncated. The same path with pptr false is
    // refused as well, because a slot holds an object reference and not a number.
    const struct
    {
        const char* path;
        bool pptr;
        bool binds;
        uint32_t slot;
    } cases[] = {
        {"m_Materials.Array.data[2]", true, true, 2},   {"m_Materials.Array.data[2]", false, false, 0},
        {"m_Materials.Array.data[-1]", true, false, 0}, {"m_Materials.Array.data[-2]", true, false, 0},
        {"m_Materials.Array.data[4294967298]", true, false, 0}, {"m_Materials.Array.data[]", true, false, 0},
        {"m_Materials.Array.data[2", true, false, 0},    {"m_Material.Array.data[2]", true, false, 0},
        {"m_Materials.Array.data[0]", true, true, 0},
    };
    for (const auto& c : cases)
    {
        GenericBinding key;
        // A marker value that no case uses as a slot. If it is still there after a refusal,
        // GenerateBinding left the key's attribute alone.
        key.attribute = 777;
        EXPECT_EQ(binding.GenerateBinding(c.path, c.pptr, key), c.binds) << c.path << " " << c.pptr;
        EXPECT_EQ(key.attribute, c.binds ? c.slot : 777u) << c.path;
    }

    BoundCurve slot2 = Bound(binding, "m_Materials.Array.data[2]", true, 21);
    EXPECT_EQ(KorvaEngine::Animation::GetBoundCurveAttribute(slot2), 2u);
    EXPECT_EQ(binding.GetPPtrValue(slot2), m_Materials[2]->GetInstanceID());
    // Slot 2 now gets the material of slot 0. The result is read from the renderer and not through
    // the binding, so a write that only the binding could see would fail.
    binding.SetPPtrValue(slot2, m_Materials[0]->GetInstanceID());
    EXPECT_EQ(m_Renderer->GetMaterial(2), PPtr<Korva::Material>(m_Materials[0]));
    EXPECT_EQ(binding.GetFloatValue(slot2), 0.0f);

    // A slot past the list reads 0 and writes nothing.
    BoundCurve slot5;
    slot5.targetObject = m_Renderer;
    KorvaEngine::Animation::SetBoundCurveAttribute(slot5, 5);
    EXPECT_EQ(binding.GetPPtrValue(slot5), 0);
    binding.SetPPtrValue(slot5, m_Materials[1]->GetInstanceID());
    // The write to slot 5 must not grow the list: the count stays at the three slots made in
    // SetUp.
    EXPECT_EQ(m_Renderer->GetMaterialCount(), 3);
}

TEST_F(RendererBindingTest, MaterialPropertyGrammar)
{
    RendererMaterialAnimationBinding binding;
    // The suffix picks both component and kind: r, g, b, a letters give kind 1, x, y, z, w letters
    // kind 0, and a bare name is a single float of kind 2. The refused paths cover a suffix of two
    // letters, an empty one, an unknown letter, an object curve and a wrong prefix.
    const struct
    {
        const char* path;
        bool pptr;
        bool binds;
        const char* name;
        uint32_t component, kind;
    } cases[] = {
        {"material._Color.a", false, true, "_Color", 3, 1},  {"material._Color.r", false, true, "_Color", 0, 1},
        {"material._MainTex.z", false, true, "_MainTex", 2, 0}, {"material._Glossiness", false, true, "_Glossiness", 0, 2},
        {"material._Color.ab", false, false, nullptr, 0, 0},  {"material._Color.", false, false, nullptr, 0, 0},
        {"material._Color.q", false, false, nullptr, 0, 0},   {"material._Color.a", true, false, nullptr, 0, 0},
        {"materials._Color.a", false, false, nullptr, 0, 0},
    };
    for (const auto& c : cases)
    {
        GenericBinding key;
        EXPECT_EQ(binding.GenerateBinding(c.path, c.pptr, key), c.binds) << c.path;
        if (!c.binds)
            continue;
        // The key packs three parts into 32 bits: the name's hash in the low 28, the component in
        // bits 28 and 29, the kind in bits 30 and 31. For "_Color.a" component 3 and kind 1 give
        // top four bits of 3 + 4 = 7; for "_Glossiness" component 0 and kind 2 give 8.
        EXPECT_EQ(key.attribute & 0x0FFFFFFFu, Vireshold::GenerateFastPropertyName28BitHash(c.name)) << c.path;
        EXPECT_EQ((key.attribute >> 28) & 3u, c.component) << c.path;
        EXPECT_EQ(key.attribute >> 30, c.kind) << c.path;
        // Bound: the interned name's value with the same top bits.
        const Vireshold::FastPropertyName name = RendererBindingName(c.name);
        BoundCurve curve;
        EXPECT_EQ(binding.BindValue(*m_Renderer, key, curve), 100002) << c.path;
        const uint32_t word = KorvaEngine::Animation::GetBoundCurveAttribute(curve);
        EXPECT_EQ(word & 0x0FFFFFFFu, (uint32_t)name.index & 0x0FFFFFFFu) << c.path;
        EXPECT_EQ(word >> 28, key.attribute >> 28) << c.path;
    }
}

// Four curves write into three properties, and red and alpha share one colour. The second write
// must therefore keep the component set by the first, or red would be lost when alpha is written.
TEST_F(RendererBindingTest, PropertyValuesGoThroughTheBlock)
{
    RendererMaterialAnimationBinding binding;
    BoundCurve red = Bound(binding, "material._Color.r", false, 100002);
    BoundCurve alpha = Bound(binding, "material._Color.a", false, 100002);
    BoundCurve offset = Bound(binding, "material._MainTex.z", false, 100002);
    BoundCurve gloss = Bound(binding, "material._Glossiness", false, 100002);
    EXPECT_EQ(binding.GetFloatValue(red), 0.0f) << "no block, no material with the property";
    binding.SetFloatValue(red, 0.25f);
    binding.SetFloatValue(alpha, 0.5f);
    binding.SetFloatValue(offset, 3.0f);
    binding.SetFloatValue(gloss, 0.75f);
    const MaterialPropertyBlock* block = m_Renderer->GetCustomProperties();
    ASSERT_NE(block, nullptr);
    ColorRGBAf color;
    ASSERT_TRUE(block->GetColor(RendererBindingName("_Color"), color));
    EXPECT_EQ(color.r, 0.25f);
    EXPECT_EQ(color.a, 0.5f);
    ASSERT_NE(block->FindVector(RendererBindingName("_MainTex")), nullptr);
    // Index 2 is the z of the vector, the component that the ".z" suffix selected.
    EXPECT_EQ(block->FindVector(RendererBindingName("_MainTex"))[2], 3.0f);
    ASSERT_NE(block->FindFloat(RendererBindingName("_Glossiness")), nullptr);
    EXPECT_EQ(*block->FindFloat(RendererBindingName("_Glossiness")), 0.75f);
    EXPECT_EQ(binding.GetFloatValue(red), 0.25f);
    EXPECT_EQ(binding.GetFloatValue(alpha), 0.5f);
    EXPECT_EQ(binding.GetFloatValue(offset), 3.0f);
    EXPECT_EQ(binding.GetFloatValue(gloss), 0.75f);
    EXPECT_EQ(m_Materials[0]->GetColor(RendererBindingName("_Color")).r, 0.0f) << "the shared material is untouched";
}

// The b and z suffixes both select component 2 and both push, while r selects component 0 and does
// not. So it is the component that decides, not the letter or the kind.
TEST_F(RendererBindingTest, EmissionReachesRealtimeLightingOnlyForTheBlueChannelOfParticipants)
{
    RendererMaterialAnimationBinding binding;
    BoundCurve blue = Bound(binding, "material._EmissionColor.b", false, 100002);
    BoundCurve z = Bound(binding, "material._EmissionColor.z", false, 100002);
    BoundCurve red = Bound(binding, "material._EmissionColor.r", false, 100002);
    RendererBindingTestEnlighten enlighten;
    // A push needs the module, a blue write and a realtime lightmap index that takes part. The
    // table holds 0xFFFD as accepted and its neighbour 0xFFFE as refused, which pins the upper
    // limit; -1 stands for a renderer with no realtime lightmap.
    const struct
    {
        const char* what;
        int lightmapIndex;
        bool withModule;
        const BoundCurve* curve;
        size_t calls;
    } cases[] = {
        {"participant, blue", 3, true, &blue, 1},      {"participant, z", 0xFFFD, true, &z, 1},
        {"participant, red", 3, true, &red, 0},        {"reserved index 0xFFFE", 0xFFFE, true, &blue, 0},
        {"no realtime lightmap", -1, true, &blue, 0},  {"without the module", 3, false, &blue, 0},
    };
    for (const auto& c : cases)
    {
        enlighten.calls.clear();
        m_Renderer->SetLightmapIndexIntNoDirty(c.lightmapIndex, kLightmapRealtime);
        SetIEnlighten(c.withModule ? &enlighten : nullptr);
        binding.SetFloatValue(*c.curve, 0.5f);
        // Fatal, because the first recorded call is indexed just below.
        ASSERT_EQ(enlighten.calls.size(), c.calls) << c.what;
        if (c.calls == 1)
        {
            EXPECT_EQ(enlighten.calls[0].renderer, m_Renderer) << c.what;
            ColorRGBAf color;
            ASSERT_TRUE(m_Renderer->GetCustomProperties()->GetColor(RendererBindingName("_EmissionColor"), color));
            // The push carries the whole colour as the block holds it after the write, not just
            // the channel that the curve changed.
            EXPECT_EQ(enlighten.calls[0].color, color) << c.what;
        }
        EXPECT_EQ(binding.GetFloatValue(*c.curve), 0.5f) << c.what << ": the block holds the value";
    }
}

// First both initializers run with no module set and must register nothing, then they run again
// with the recorder in place. The second half depends on the recorder forwarding to the real
// cache, where the bindings are then looked up.
TEST_F(RendererBindingTest, EngineBindingsRegisterOnlyWithTheAnimationModule)
{
    RendererBindingTestAnimation animation;
    ASSERT_EQ(GetIAnimation(), nullptr);
    InitializeRendererAnimationBindingInterface();
    InitializeDizeVevozidezAnimationBindingInterface();
    EXPECT_TRUE(animation.registered.empty());

    SetIAnimation(&animation);
    InitializeRendererAnimationBindingInterface();
    InitializeDizeVevozidezAnimationBindingInterface();
    EXPECT_EQ(animation.registered,
              (std::vector<std::pair<int, int> >{{25, 21}, {25, 22}, {114, 24}}));
    KorvaEngine::Animation::GenericAnimationBindingCache& cache = *KorvaEngine::Animation::GetGenericAnimationBindingCache();

    // Through the cache: the renderer's material-property curve on the game object's renderer.
    GenericBinding key;
    // The cache finds the binding by custom type, so both ids are set by hand; GenerateBinding
    // then adds the part of the key that comes from the path.
    key.classID = 25;
    key.customType = 22;
    ASSERT_TRUE(cache.GetCustomBinding(22)->GenerateBinding("material._Color.g", false, key));
    BoundCurve curve;
    // The search starts from the transform, and the class id in the key leads to the renderer on
    // the same game object. Unlike in Bound, the cache fills in the target here.
    EXPECT_EQ(cache.BindGeneric(key, *m_Object->QueryComponent<Transform>(), curve), 100002);
    EXPECT_EQ(curve.targetObject, m_Renderer);
    // 0.625 is exact in binary, so the value can be compared for equality after its way through
    // the block.
    KorvaEngine::Animation::SetBoundCurveFloatValue(curve, 0.625f);
    EXPECT_EQ(KorvaEngine::Animation::GetBoundCurveFloatValue(curve), 0.625f);

    // The cleanups run while the module is still set. The module pointer is cleared afterwards,
    // before the local recorder goes out of scope.
    CleanupRendererAnimationBindingInterface();
    CleanupDizeVevozidezAnimationBindingInterface();
    SetIAnimation(nullptr);
    // The cache outlives this test, so the three custom types are overwritten with null; later
    // tests would otherwise still find these bindings there.
    for (int type : {21, 22, 24})
        cache.RegisterIAnimationBinding(0, type, nullptr);
}

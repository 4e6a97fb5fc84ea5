// The generic binding cache: keys bound to fields of live components, scripts and game objects, custom bindings,
// reads and writes through the bound curves, and the script-class entries' life across domain reloads.
#include <gtest/gtest.h>

#include <string>

#include "Runtime/Animation/GenericAnimationBindingCache.h"
#include "Runtime/Animation/LegacyStateTestSupport.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Brannoc/BrannocScript.h"
#include "Runtime/Brannoc/ScriptBehaviourTestSupport.h"
#include "Runtime/Graphics/Mesh/SpriteRenderer.h"
#include "Runtime/Graphics/Sprite.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Utilities/GlobalCallbacks.h"
#include "Runtime/talvine/crc32.h"

namespace
{
using KorvaEngine::Animation::BoundCurve;
using KorvaEngine::Animation::GenericAnimationBindingCache;
using KorvaEngine::Animation::GenericBinding;

// A custom binding that refuses or accepts, counting its calls.
class CacheTestBinding : public IAnimationBinding
{
public:
    // The fixed return values of the getters and of GenerateBinding are placeholders; the tests
    // look only at result and lastValue.
    float GetFloatValue(const BoundCurve&) const override { return 0.0f; }
    void SetFloatValue(const BoundCurve&, float value) const override { lastValue = value; }
    void SetPPtrValue(const BoundCurve&, int) const override {}
    int GetPPtrValue(const BoundCurve&) const override { return 0; }
    bool GenerateBinding(const KorvaStr&, bool, GenericBinding&) const override { return true; }
    // Ignores the object, key and curve and returns result, so a test picks the outcome by setting
    // one field before binding.
    int BindValue(Object&, const GenericBinding&, BoundCurve&) const override { return result; }

    // With -1 BindGeneric reports no binding; the accepting instance in CustomBindings sets
    // 100002, which BindGeneric passes on as its own result.
    int result = -1;
    // Mutable because the interface declares SetFloatValue const, yet the write has to be recorded
    // for the test to see it.
    mutable float lastValue = 0.0f;
};

class GenericBindingCacheTest : public ::testing::Test
{
protected:
    // Runs once per suite. The null check keeps a cache that already exists in the process, since
    // the cache is shared and not owned by the fixture.
    static void SetUpTestSuite()
    {
        InitializeLegacyStateTests();
        if (KorvaEngine::Animation::GetGenericAnimationBindingCache() == nullptr)
            KorvaEngine::Animation::InitializeGenericAnimationBindingCache();
    }
    void SetUp() override
    {
        m_Root = NewLegacyObject(m_World, "Root");
        m_Child = NewLegacyObject(m_World, "Child");
        // Parenting needs both transforms, which NewLegacyObject has already added. The child
        // gives the tests an animated object other than the root.
        T(m_Child).SetParent(&T(m_Root));
        KorvaStr error;
        // The native component behind class ID 298. Keys with that class resolve to this instance
        // when bound against the root's transform.
        m_Fields = static_cast<LegacyBinderFields*>(AddComponent(*m_Root, "LegacyBinderFields", &error));
        ASSERT_NE(m_Fields, nullptr) << error;
        m_Script = m_World.Add(m_Root, LegacyProbeClass());
        ASSERT_NE(m_Script, nullptr);
        // Script keys name their script through this asset rather than through the component.
        // Rebuild ties it to the probe class, the same class m_Script was created with, so the two
        // can be matched.
        m_ScriptAsset = CreateObjectFromCode<BrannocScript>();
        m_ScriptAsset->Rebuild(LegacyProbeClass());
    }
    // The asset is created directly and not through m_World, so the fixture destroys it itself.
    // Members are destructed after TearDown, so m_World still exists here.
    void TearDown() override { DestroySingleObject(m_ScriptAsset); }

    static Transform& T(Korva::GameObject* gameObject) { return *gameObject->QueryComponent<Transform>(); }
    static GenericAnimationBindingCache& Cache() { return *KorvaEngine::Animation::GetGenericAnimationBindingCache(); }

    // Builds a key as the cache sees it: the attribute is kept as the CRC32 of its name, so a
    // misspelt name gives a different hash and not an error. Path 0 stands for the animated root.
    static GenericBinding Key(int classID, const char* attribute, uint32_t path = 0, bool pptr = false)
    {
        GenericBinding binding;
        binding.classID = (uint16_t)classID;
        binding.attribute = talvine::crc32::calculate(attribute);
        binding.path = path;
        binding.isPPtrCurve = pptr ? 1 : 0;
        return binding;
    }
    // A key for a field of a script component. Class 114 alone does not say which script is meant,
    // so the key also carries the script asset.
    GenericBinding ScriptKey(const char* attribute, bool pptr = false)
    {
        GenericBinding binding = Key(114, attribute, 0, pptr);
        binding.script = PPtr<Object>(m_ScriptAsset);
        return binding;
    }

    ScriptWorld m_World;
    Korva::GameObject* m_Root = nullptr;
    Korva::GameObject* m_Child = nullptr;
    LegacyBinderFields* m_Fields = nullptr;
    DizeVevozidez* m_Script = nullptr;
    BrannocScript* m_ScriptAsset = nullptr;
};
} // namespace

TEST_F(GenericBindingCacheTest, ComponentFieldBindings)
{
    // A result of 100002 marks a float, 100001 an on/off value and -1 no binding. The two bytes
    // differ only in how LegacyBinderFields::Transfer passes them: m_FlaggedByte has
    // kTreatIntegerValueAsBoolean and binds as type 6 like a bool, while m_PlainByte has no flag
    // and is refused. m_Hidden is refused too, and it is transferred with meta flag bit 23.
    const struct
    {
        const char* attribute;
        int result;
        int type;
    } cases[] = {
        {"m_Speed", 100002, 5},  {"m_On", 100001, 6},     {"m_FlaggedByte", 100001, 6}, {"m_PlainByte", -1, 0},
        {"m_Hidden", -1, 0},     {"m_Count", -1, 0},      {"m_Nothing", -1, 0},         {"m_Material", -1, 0},
    };
    for (const auto& c : cases)
    {
        // A fresh curve for each case, so a target left by an earlier success cannot show up in a
        // later refusal.
        BoundCurve curve;
        EXPECT_EQ(Cache().BindGeneric(Key(298, c.attribute), T(m_Root), curve), c.result) << c.attribute;
        EXPECT_EQ(curve.targetType, c.type) << c.attribute;
        if (c.result != -1)
            EXPECT_EQ(curve.targetObject, m_Fields) << c.attribute;
        else
            EXPECT_EQ(curve.targetPtr, nullptr) << c.attribute;
    }

    BoundCurve speed;
    ASSERT_EQ(Cache().BindGeneric(Key(298, "m_Speed"), T(m_Root), speed), 100002);
    // The curve points straight at the member, so reads and writes through it go to the
    // component's own memory.
    EXPECT_EQ(speed.targetPtr, &m_Fields->m_Speed);
    // For a field curve the setter returns whether the stored value changed: the first write of
    // 2.5 gives true, and repeating it gives false.
    EXPECT_TRUE(KorvaEngine::Animation::SetBoundCurveFloatValue(speed, 2.5f));
    EXPECT_FALSE(KorvaEngine::Animation::SetBoundCurveFloatValue(speed, 2.5f));
    EXPECT_EQ(KorvaEngine::Animation::GetBoundCurveFloatValue(speed), 2.5f);

    BoundCurve on;
    ASSERT_EQ(Cache().BindGeneric(Key(298, "m_On"), T(m_Root), on), 100001);
    // The rows run in order on one field that starts false. A value turns the bool on by its
    // magnitude, with the limit between 0.0005 and 0.002 and the sign ignored. So 0.0005 leaves it
    // off, -0.002 switches it on, 0.5 changes nothing more, and -0.0005 switches it off again.
    // Reordering the rows would alter the expected changed flags.
    const struct
    {
        float value;
        bool on;
        bool changed;
    } bools[] = {{0.0005f, false, false}, {-0.002f, true, true}, {0.5f, true, false}, {-0.0005f, false, true}};
    for (const auto& c : bools)
    {
        EXPECT_EQ(KorvaEngine::Animation::SetBoundCurveFloatValue(on, c.value), c.changed) << c.value;
        EXPECT_EQ(m_Fields->m_On, c.on) << c.value;
        EXPECT_EQ(KorvaEngine::Animation::GetBoundCurveFloatValue(on), c.on ? 1.0f : 0.0f);
    }

    // A nested field hashes as the joined name.
    BoundCurve x;
    // The key's path is 0, yet the child's position is bound: the transform passed in decides
    // which object is searched.
    EXPECT_EQ(Cache().BindGeneric(Key(4, "m_LocalPosition.x"), T(m_Child), x), 100002);
    EXPECT_EQ(x.targetPtr, &T(m_Child).GetLocalPosition().x);

    // The animator's own values need no object; a muscle is class 95 with custom type 8.
    BoundCurve animator;
    // A successful bind that leaves targetType at 0, so callers have to judge success by the
    // result and not by the type.
    EXPECT_EQ(Cache().BindGeneric(Key(95, "Speed"), T(m_Root), animator), 100002);
    EXPECT_EQ(animator.targetType, 0);
    GenericBinding muscle = Key(95, "Spine");
    // Class 95 alone is not enough; the custom type must be 8 as well.
    EXPECT_FALSE(KorvaEngine::Animation::IsMuscleBinding(muscle));
    muscle.customType = 8;
    EXPECT_TRUE(KorvaEngine::Animation::IsMuscleBinding(muscle));

    // The count is exactly 1 afterwards, so the earlier writes through the curves did not raise
    // it. The notification is a separate step that follows the writes.
    KorvaEngine::Animation::BoundCurveValueAwakeGeneric(*m_Fields);
    EXPECT_EQ(m_Fields->m_ValueAwakes, 1);
    EXPECT_EQ(KorvaEngine::Animation::GetCurveCountForBindingType(2), 4);
    EXPECT_EQ(KorvaEngine::Animation::GetCurveCountForBindingType(1), 3);
    EXPECT_EQ(KorvaEngine::Animation::GetCurveCountForBindingType(3), 3);
    // A type with no entry of its own counts as a single curve.
    EXPECT_EQ(KorvaEngine::Animation::GetCurveCountForBindingType(77), 1);
}

TEST_F(GenericBindingCacheTest, GameObjectActiveState)
{
    // Path 0 is the animated root, whose active state is refused. The next key differs by a
    // non-zero path and the child's transform, and it binds.
    BoundCurve root;
    EXPECT_EQ(Cache().BindGeneric(Key(1, "m_IsActive", 0), T(m_Root), root), -1) << "the animated root itself";
    BoundCurve child;
    EXPECT_EQ(Cache().BindGeneric(Key(1, "m_IsActive", 1234), T(m_Child), child), 100001);
    EXPECT_EQ(child.targetType, 7);
    EXPECT_EQ(child.targetObject, m_Child);
    // Returns false although the object ends up inactive, so for an active-state curve the return
    // value does not tell whether anything changed.
    EXPECT_FALSE(KorvaEngine::Animation::SetBoundCurveFloatValue(child, 0.0f));
    EXPECT_FALSE(m_Child->IsSelfActive());
    EXPECT_EQ(KorvaEngine::Animation::GetBoundCurveFloatValue(child), 0.0f);
    // A negative value counts as on, just as it does for bool fields.
    KorvaEngine::Animation::SetBoundCurveFloatValue(child, -1.0f);
    EXPECT_TRUE(m_Child->IsSelfActive());
    BoundCurve other;
    // The attribute is checked too: a non-root path does not make other game object properties
    // bindable.
    EXPECT_EQ(Cache().BindGeneric(Key(1, "m_Layer", 1234), T(m_Child), other), -1);
}

TEST_F(GenericBindingCacheTest, ScriptFieldBindings)
{
    // The script object that holds the fields. The curves below point into it, while their
    // targetObject is the component that owns it.
    ScriptingObject* instance = m_Script->GetInstance();
    ASSERT_NE(instance, nullptr);
    BoundCurve speed;
    EXPECT_EQ(Cache().BindGeneric(ScriptKey("speed"), T(m_Root), speed), 100002);
    // LegacyProbeSpeed returns a reference, so this compares the address of the field itself and
    // not a value.
    EXPECT_EQ(speed.targetPtr, &LegacyProbeSpeed(instance));
    EXPECT_EQ(speed.targetObject, m_Script);
    KorvaEngine::Animation::SetBoundCurveFloatValue(speed, 3.0f);
    EXPECT_EQ(LegacyProbeSpeed(instance), 3.0f);
    BoundCurve flag;
    EXPECT_EQ(Cache().BindGeneric(ScriptKey("flag"), T(m_Root), flag), 100001);

    // An engine-object reference: the referenced class is the result; writes store the object's wrapper.
    BoundCurve icon;
    // Unlike float and bool curves, the result is a class ID: 213, the class of Sprite, which is
    // what the icon field is declared to hold.
    EXPECT_EQ(Cache().BindPPtrGeneric(ScriptKey("icon", true), T(m_Root), icon), 213);
    EXPECT_EQ(icon.targetType, 9);
    Sprite* sprite = CreateObjectFromCode<Sprite>();
    Korva::Material* material = CreateObjectFromCode<Korva::Material>();
    // Object curves carry instance IDs. As with floats, true means the field changed, so writing
    // the same sprite again below returns false.
    EXPECT_TRUE(KorvaEngine::Animation::SetBoundCurveIntValue(icon, sprite->GetInstanceID()));
    EXPECT_EQ(KorvaEngine::Animation::GetBoundCurveIntValue(icon), sprite->GetInstanceID());
    EXPECT_FALSE(KorvaEngine::Animation::SetBoundCurveIntValue(icon, sprite->GetInstanceID()));
    // An object of another class is stored as none.
    EXPECT_TRUE(KorvaEngine::Animation::SetBoundCurveIntValue(icon, material->GetInstanceID()));
    // An empty reference reads back as 0. The material is therefore not kept under its own ID, and
    // the sprite set earlier is gone as well.
    EXPECT_EQ(KorvaEngine::Animation::GetBoundCurveIntValue(icon), 0);
    EXPECT_EQ(LegacyProbeIcon(instance), nullptr);

    // A script-component field and an unknown name never bind; a float curve on a reference field neither.
    BoundCurve other;
    EXPECT_EQ(Cache().BindPPtrGeneric(ScriptKey("other", true), T(m_Root), other), -1);
    EXPECT_EQ(Cache().BindGeneric(ScriptKey("nothing"), T(m_Root), other), -1);
    EXPECT_EQ(other.targetType, 0);
    // The icon field exists and binds as an object curve above; only the kind of curve asked for
    // makes this one fail.
    EXPECT_EQ(Cache().BindGeneric(ScriptKey("icon"), T(m_Root), other), -1);
    const KorvaEngine::Animation::CachedComponentBindings* cached = Cache().GetScriptClassBindings(m_Script->GetClass());
    ASSERT_NE(cached, nullptr);
    // The script-component field is missing from the cached list itself, so its refusal comes from
    // how the list is built and not from a check made at bind time.
    for (uint32_t i = 0; i < cached->count; ++i)
        EXPECT_NE(cached->bindings[i].attribute, talvine::crc32::calculate("other"));
    // Sorted by hash.
    for (uint32_t i = 1; i < cached->count; ++i)
        EXPECT_LE(cached->bindings[i - 1].attribute, cached->bindings[i].attribute);

    // Safe to destroy in this order because the icon field was reset to null by the material write
    // and refers to neither object.
    DestroySingleObject(sprite);
    DestroySingleObject(material);
}

TEST_F(GenericBindingCacheTest, DomainReloadDropsScriptClassesOnly)
{
    BoundCurve curve;
    ASSERT_EQ(Cache().BindGeneric(ScriptKey("speed"), T(m_Root), curve), 100002);
    ASSERT_EQ(Cache().BindGeneric(Key(298, "m_Speed"), T(m_Root), curve), 100002);
    // Two classes were bound but one is counted: class 298 is an engine class and is kept apart
    // from script classes.
    EXPECT_EQ(Cache().GetScriptClassBindingCount(), 1u);
    // Raises the callback by hand, without a real reload, so the probe class and m_Script stay
    // valid for the bind that follows.
    GlobalCallbacks::Get().didReloadScriptDomain.Invoke();
    EXPECT_EQ(Cache().GetScriptClassBindingCount(), 0u);
    EXPECT_NE(Cache().GetEngineClassBindings(298), nullptr);
    // Binding again rebuilds the dropped entry on demand; no extra call is needed after a reload.
    ASSERT_EQ(Cache().BindGeneric(ScriptKey("speed"), T(m_Root), curve), 100002);
    EXPECT_EQ(Cache().GetScriptClassBindingCount(), 1u);
}

TEST_F(GenericBindingCacheTest, TheReloadHookTakesAFreeSlotOrNone)
{
    CallbackArray<>& hooks = GlobalCallbacks::Get().didReloadScriptDomain;
    // After this the getter returns null, and Cache() dereferences it, so Cache() must not be
    // called until the cache is initialized again.
    KorvaEngine::Animation::CleanupGenericAnimationBindingCache();
    EXPECT_EQ(KorvaEngine::Animation::GetGenericAnimationBindingCache(), nullptr);
    // Every slot taken: the cache comes without its hook.
    struct Fillers
    {
        static void Noop() {}
    };
    std::vector<int> filled;
    // As many attempts as there are slots, so the array ends up full however many callbacks were
    // registered before.
    for (int i = 0; i < CallbackArray<>::kMaxCallback; ++i)
        if (hooks.Register(&Fillers::Noop))
            filled.push_back(i);
    KorvaEngine::Animation::InitializeGenericAnimationBindingCache();
    BoundCurve curve;
    ASSERT_EQ(Cache().BindGeneric(ScriptKey("speed"), T(m_Root), curve), 100002);
    // Removing the filler does not hook the existing cache, because the hook is sought when the
    // cache is initialized. The Invoke below therefore leaves the entry in place.
    hooks.Unregister(&Fillers::Noop);
    hooks.Invoke();
    EXPECT_EQ(Cache().GetScriptClassBindingCount(), 1u) << "no hook: nothing dropped";
    // Making the cache again, now that there is room, lets it take its hook, and the same Invoke
    // then drops the entry. It also leaves later tests with a hooked cache.
    KorvaEngine::Animation::CleanupGenericAnimationBindingCache();
    KorvaEngine::Animation::InitializeGenericAnimationBindingCache();
    ASSERT_EQ(Cache().BindGeneric(ScriptKey("speed"), T(m_Root), curve), 100002);
    hooks.Invoke();
    EXPECT_EQ(Cache().GetScriptClassBindingCount(), 0u);
}

TEST_F(GenericBindingCacheTest, CustomBindings)
{
    CacheTestBinding refusing;
    CacheTestBinding accepting;
    accepting.result = 100002;
    // The cache keeps the address and hands it on in curve.customBinding, so these locals must be
    // unregistered before the test returns.
    Cache().RegisterIAnimationBinding(298, 21, &refusing);
    Cache().RegisterIAnimationBinding(298, 22, &accepting);
    // This names no field of the component. With a custom type set, the registered binding decides
    // the outcome and not the field list.
    GenericBinding key = Key(298, "anything");
    key.customType = 21;
    BoundCurve curve;
    // A marker value, so that a refusal which wrote to the curve, even just to reset it, would be
    // noticed.
    curve.targetType = 55;
    EXPECT_EQ(Cache().BindGeneric(key, T(m_Root), curve), -1);
    EXPECT_EQ(curve.targetType, 55) << "left untouched";
    key.customType = 22;
    EXPECT_EQ(Cache().BindGeneric(key, T(m_Root), curve), 100002);
    // For a custom binding the target type is the custom type itself, which is 22 here.
    EXPECT_EQ(curve.targetType, 22);
    EXPECT_EQ(curve.customBinding, &accepting);
    EXPECT_EQ(curve.targetObject, m_Fields);
    // The setter returns false although the value reaches the binding, as lastValue shows on the
    // next line.
    EXPECT_FALSE(KorvaEngine::Animation::SetBoundCurveFloatValue(curve, 0.75f));
    EXPECT_EQ(accepting.lastValue, 0.75f);

    // Out-of-range custom types and class IDs bind nothing and cache nothing.
    key.customType = 200;
    EXPECT_EQ(Cache().BindGeneric(key, T(m_Root), curve), -1);
    // Registering under an out-of-range type is ignored without an error, and the lookup below
    // finds nothing.
    Cache().RegisterIAnimationBinding(298, 200, &accepting);
    EXPECT_EQ(Cache().GetCustomBinding(200), nullptr);
    GenericBinding far = Key(298, "m_Speed");
    // The attribute is one that binds for class 298, so only the class ID can cause the refusal.
    far.classID = 4000;
    BoundCurve farCurve;
    EXPECT_EQ(Cache().BindGeneric(far, T(m_Root), farCurve), -1);
    EXPECT_EQ(farCurve.targetType, 0);

    // The engine's own bindings through the cache: the sprite of a sprite renderer, a script's enabled flag.
    SpriteRendererAnimationBinding spriteBinding;
    DizeVevozidezPropertyBinding enabledBinding;
    Cache().RegisterIAnimationBinding(212, 23, &spriteBinding);
    Cache().RegisterIAnimationBinding(114, 24, &enabledBinding);
    KorvaStr error;
    SpriteRenderer* renderer = static_cast<SpriteRenderer*>(AddComponent(*m_Child, "SpriteRenderer", &error));
    ASSERT_NE(renderer, nullptr) << error;
    // No attribute is set: the custom type alone leads to the sprite binding.
    GenericBinding spriteKey;
    spriteKey.classID = 212;
    spriteKey.customType = 23;
    spriteKey.isPPtrCurve = 1;
    BoundCurve spriteCurve;
    // The same 213 as for the script's icon field: an object curve reports the class it refers to,
    // whether it is custom or not.
    EXPECT_EQ(Cache().BindPPtrGeneric(spriteKey, T(m_Child), spriteCurve), 213);
    Sprite* sprite = CreateObjectFromCode<Sprite>();
    KorvaEngine::Animation::SetBoundCurveIntValue(spriteCurve, sprite->GetInstanceID());
    EXPECT_EQ(renderer->GetSprite().GetInstanceID(), sprite->GetInstanceID());
    EXPECT_EQ(KorvaEngine::Animation::GetBoundCurveIntValue(spriteCurve), sprite->GetInstanceID());

    // The script reference is still needed with a custom type, since class 114 covers script
    // components in general.
    GenericBinding enabledKey = ScriptKey("m_Enabled");
    enabledKey.customType = 24;
    BoundCurve enabledCurve;
    EXPECT_EQ(Cache().BindGeneric(enabledKey, T(m_Root), enabledCurve), 100001);
    EXPECT_EQ(enabledCurve.targetObject, m_Script);
    // The write goes through to the component, so GetEnabled and the curve's own read must agree
    // afterwards.
    KorvaEngine::Animation::SetBoundCurveFloatValue(enabledCurve, 0.0f);
    EXPECT_FALSE(m_Script->GetEnabled());
    EXPECT_EQ(KorvaEngine::Animation::GetBoundCurveFloatValue(enabledCurve), 0.0f);

    // Leave the process-wide slots as they were.
    Cache().RegisterIAnimationBinding(298, 21, nullptr);
    Cache().RegisterIAnimationBinding(298, 22, nullptr);
    Cache().RegisterIAnimationBinding(212, 23, nullptr);
    Cache().RegisterIAnimationBinding(114, 24, nullptr);
    DestroySingleObject(sprite);
}

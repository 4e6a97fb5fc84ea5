// The script-side object model over the real engine assembly and the engine's bindings.
#include <gtest/gtest.h>

#include <functional>

#include "LogCapture.h"
#include "ObjectModelTestSupport.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectTestSupport.h"
#include "Runtime/BaseClasses/TagManager.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingExportUtility.h"

namespace KE = KorvaEngine;
using KorvaEngine::As;
using KorvaEngine::Cast;
using KorvaEngine::GameObject;
using KorvaEngine::IsInstanceOf;
using KorvaEngine::Quaternion;
using KorvaEngine::Ref;
using KorvaEngine::SendMessageOptions;
using KorvaEngine::TypeOf;
using KorvaEngine::Vector3;

namespace
{
// Adds ways to reach behind a script wrapper: the engine object through the cached pointer, a tag
// set by number, elements read straight from a script array. The base fixture destroys the game
// objects left after each test, so a test may end with objects alive and counts such as "two
// tagged Enemy" start from zero.
class ObjectModelTest : public ObjectScriptTest
{
protected:
    // The cast is unchecked and SetTag dereferences the result, so pass only a wrapper still
    // connected to a living engine object.
    static Korva::GameObject* Native(const Ref<GameObject>& gameObject)
    {
        return reinterpret_cast<Korva::GameObject*>(gameObject->GetCachedPtr());
    }

    // Takes the tag's number and narrows it to 16 bits, so values above 65535 would wrap. The node
    // update comes after the write because it has to work with the new tag.
    static void SetTag(const Ref<GameObject>& gameObject, unsigned tag)
    {
        GameObjectTestAccess::SetTag(*Native(gameObject), (uint16_t)tag);
        Native(gameObject)->UpdateActiveGONode();
    }

    // A game object destroyed at once; its wrapper stays behind disconnected.
    static Ref<GameObject> DestroyedGameObject()
    {
        Ref<GameObject> gameObject = GameObject::New("Gone");
        // DestroyImmediate takes effect within the call; Destroy would leave the object alive
        // until a later RunFrameAt.
        KE::Object::DestroyImmediate(gameObject.Get());
        return gameObject;
    }

    // A null array counts as 0, so a length of 0 alone does not tell null from empty: check the
    // pointer first where that matters.
    static size_t Length(BrannocArray* array) { return array != nullptr ? (size_t)array->length : 0; }
    static BrannocObject* Element(BrannocArray* array, size_t index)
    {
        // The array holds references, so the computed address points at a reference and not at the
        // object itself. Nothing here checks the index; keep it below Length.
        return *reinterpret_cast<BrannocObject**>(ScriptArrayElementAddress(array, kScriptReferenceSize, index));
    }
};

TEST_F(ObjectModelTest, ObjectFieldsFollowTheHeader)
{
    ScriptingClass* klass = reinterpret_cast<ScriptingClass*>(KE::Object::s_Class);
    std::vector<ScriptingField*> fields;
    scripting_class_get_fields(klass, fields);
    // Asserted, not expected: the lines below index the vector. A further field, or the two in
    // another order, would no longer match the offsets the engine's constants name.
    ASSERT_EQ(2u, fields.size());
    EXPECT_STREQ("m_InstanceID", scripting_field_get_name(fields[0]));
    EXPECT_EQ((int)kScriptWrapperInstanceIDOffset, scripting_field_get_offset(fields[0]));
    EXPECT_STREQ("m_CachedPtr", scripting_field_get_name(fields[1]));
    EXPECT_EQ((int)kScriptWrapperCachedPtrOffset, scripting_field_get_offset(fields[1]));
}

TEST_F(ObjectModelTest, GameScriptBuildsFindsSendsInstantiatesAndDestroysOverFrames)
{
    // Both checks at the end subtract this one baseline, so the second compares the total of two
    // runs with the total of one: equal totals mean the second run looked up nothing new.
    const uint64_t lookupsBefore = brannoc::InternalCallLookupCount();
    // One pass through an object's life, with frames at startTime, +0.1 and +1.0. The first pass
    // ends at 2.0 and the second starts at 10.0, so the clocks only move forward.
    auto scenario = [&](double startTime) {
        ObjectModelEvents().clear();
        RunFrameAt(startTime);
        Ref<GameObject> root = GameObject::New("Root");
        Ref<GameObject> child = GameObject::New("Child");
        Transform* childTransform = reinterpret_cast<Transform*>(child->transform()->GetCachedPtr());
        childTransform->SetParent(reinterpret_cast<Transform*>(root->transform()->GetCachedPtr()));
        Ref<Game::Receiver> receiver = child->AddComponent<Game::Receiver>();
        // The type comes from the game assembly and shares just its name with the engine class,
        // yet the call has to yield a component. The templated call below names the same class and
        // is refused, as root already has one.
        Ref<KE::Component> engineComponent = root->AddComponent(TypeOf<Game::MeshFilter>());
        EXPECT_TRUE(receiver);
        EXPECT_TRUE(engineComponent);
        {
            LogCapture log;
            EXPECT_TRUE(root->AddComponent<Game::MeshFilter>() == nullptr) << "a second one is refused";
        }
        // 20000 is the number behind the name "Enemy" that the next lookup uses.
        SetTag(root, 20000);

        EXPECT_TRUE(GameObject::FindGameObjectWithTag("Enemy") == root);
        EXPECT_TRUE(GameObject::Find("Root/Child") == child);
        EXPECT_TRUE(root->GetComponentInChildren<Game::Receiver>() == receiver);
        EXPECT_TRUE(child->GetComponent<Game::Receiver>() == receiver);
        EXPECT_EQ(1u, Length(root->GetComponentsInChildren<Game::Receiver>()));

        // Three sends make three events. Root has no Receiver of its own, so the broadcast must
        // travel down to the one on the child.
        child->SendMessage("Ping");
        root->BroadcastMessage("Ping");
        receiver->SendMessage("Ping", nullptr, SendMessageOptions::DontRequireReceiver);
        EXPECT_EQ(3u, ObjectModelEvents().size());

        Quaternion rotation = Quaternion::identity();
        Ref<GameObject> copy =
            Cast<GameObject>(KE::Object::Instantiate(root.Get(), Vector3{1.0f, 2.0f, 3.0f}, rotation).Get());
        EXPECT_EQ("Root(Clone)", copy->name());
        Vector3f position = reinterpret_cast<Transform*>(copy->transform()->GetCachedPtr())->GetPosition();
        EXPECT_EQ(Vector3f(1.0f, 2.0f, 3.0f), position);

        // Both are requested at startTime but fall due apart. With startTime 1.0 the copy is due
        // at 1.5: the frame at 1.1 removes only root and what hangs below it, the frame at 2.0
        // removes the copy.
        KE::Object::Destroy(copy.Get(), 0.5f);
        KE::Object::Destroy(root.Get());
        RunFrameAt(startTime + 0.1);
        // The Ref still holds its wrapper; comparing with nullptr asks whether the engine object
        // behind it is alive.
        EXPECT_TRUE(root == nullptr);
        EXPECT_TRUE(child == nullptr) << "the child goes with its root";
        EXPECT_TRUE(receiver == nullptr);
        EXPECT_TRUE(copy != nullptr) << "the copy waits for its delay";
        RunFrameAt(startTime + 1.0);
        EXPECT_TRUE(copy == nullptr);
        EXPECT_FALSE(root);
        EXPECT_TRUE(engineComponent == nullptr);
    };
    scenario(1.0);
    const uint64_t firstRun = brannoc::InternalCallLookupCount() - lookupsBefore;
    // Needs at least one call in the scenario that nothing earlier in the process has resolved.
    EXPECT_GT(firstRun, 0u);
    scenario(10.0);
    EXPECT_EQ(firstRun, brannoc::InternalCallLookupCount() - lookupsBefore)
        << "each internal call resolved once, on its first use";
}

TEST_F(ObjectModelTest, NullRules)
{
    Ref<GameObject> alive = GameObject::New("Alive");
    Ref<GameObject> destroyed = DestroyedGameObject();
    // A wrapper made by the script runtime alone: no engine object was ever created for it, yet it
    // must behave just as a destroyed one.
    Ref<GameObject> unconnected(brannoc::New<GameObject>(GameObject::s_Class));
    BrannocString* text = brannoc::NewString("str");

    struct Row
    {
        const char* what;
        Ref<GameObject> object;
        bool equalsNull;
        bool truth;
        // Equals with an unrelated string: expected true for the two wrappers without an engine
        // object and false for the living one.
        bool equalsString;
        bool idIsZero;
        const char* toString;
    };
    const Row rows[] = {
        {"alive", alive, false, true, false, false, "Alive (KorvaEngine.GameObject)"},
        {"destroyed", destroyed, true, false, true, true, "null"},
        {"unconnected", unconnected, true, false, true, true, "null"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.equalsNull, row.object == nullptr);
        EXPECT_EQ(!row.equalsNull, row.object != nullptr);
        EXPECT_EQ(row.truth, static_cast<bool>(row.object));
        EXPECT_EQ(row.equalsNull, row.object->Equals(nullptr));
        EXPECT_EQ(row.equalsString, row.object->Equals(text));
        EXPECT_EQ(row.idIsZero, row.object->GetInstanceID() == 0);
        // The hash code is the instance ID, which is 0 once the object is destroyed, so a
        // wrapper's hash changes during its life.
        EXPECT_EQ(row.object->GetInstanceID(), row.object->GetHashCode());
        EXPECT_EQ(row.toString, Utf8(row.object->ToString()));
    }
    Ref<GameObject> none;
    EXPECT_TRUE(none == nullptr);
    EXPECT_FALSE(none);
    // An empty Ref has no wrapper at all, so even GetInstanceID raises, where a destroyed wrapper
    // answers 0.
    ExpectRaises([&] { none->GetInstanceID(); }, "System.NullReferenceException", "");
    EXPECT_TRUE(destroyed == DestroyedGameObject()) << "two destroyed wrappers are equal";
    EXPECT_FALSE(alive == destroyed);

    // Unlike the calls in the loop above, the name needs the engine object, so a disconnected
    // wrapper raises for reading and for writing.
    ExpectRaises([&] { destroyed->name(); }, "System.NullReferenceException", "");
    ExpectRaises([&] { destroyed->set_name("x"); }, "System.NullReferenceException", "");
}

TEST_F(ObjectModelTest, InternalCallLookup)
{
    // Destroy(obj) and Destroy(obj, t) share one slot.
    KE::Object::Destroy(nullptr);
    // Read after a first Destroy, since that call may or may not cause a lookup depending on the
    // tests run before. From here on neither overload may add one.
    const uint64_t afterFirst = brannoc::InternalCallLookupCount();
    KE::Object::Destroy(nullptr, 2.0f);
    KE::Object::Destroy(nullptr);
    EXPECT_EQ(afterFirst, brannoc::InternalCallLookupCount());

    // A full signature not registered reaches the binding of its short name.
    EXPECT_NE(nullptr, brannoc_lookup_internal_call("KorvaEngine.Object::Destroy(KorvaEngine.Object)"));
    std::atomic<void*> slot{nullptr};
    ExpectRaises([&] { brannoc::ResolveInternalCall(slot, "KorvaEngine.Nowhere::Nothing(System.Int32)"); },
                 "System.MissingMethodException",
                 "No internal call is registered for KorvaEngine.Nowhere::Nothing(System.Int32).");
    // A failed lookup leaves the slot null, so it cannot pass for a resolved call.
    EXPECT_EQ(nullptr, slot.load());
}

TEST_F(ObjectModelTest, BindingForm)
{
    Ref<GameObject> destroyed = DestroyedGameObject();
    // A destroyed `this`: empty-message exception, the engine is not reached.
    ExpectRaises([&] { destroyed->SetActive(false); }, "System.NullReferenceException", "");
    ExpectRaises([&] { destroyed->layer(); }, "System.NullReferenceException", "");
    ExpectRaises([&] { destroyed->transform(); }, "System.NullReferenceException", "");

    // An m_Ptr object: strict reading raises "GetRef", tolerant reads null; a released coroutine handle with
    // m_Ptr 0 does nothing.
    ScriptingObject* handle = scripting_object_new(reinterpret_cast<ScriptingClass*>(Game::Handle::s_Class));
    // Nothing has set m_Ptr on the new object, so it reads as null. The tolerant and the strict
    // reader are then tried on the same field, and again on a field around no object.
    ScriptingObjectWithIntPtrField<int> field{handle};
    EXPECT_EQ(nullptr, field.GetPtr());
    ExpectRaises([&] { field.GetReference(); }, "System.NullReferenceException", "GetRef");
    ScriptingObjectWithIntPtrField<int> nullField{nullptr};
    EXPECT_EQ(nullptr, nullField.GetPtr());
    ExpectRaises([&] { nullField.GetReference(); }, "System.NullReferenceException", "GetRef");
    typedef void (*Release)(ScriptingObject*);
    Release release = reinterpret_cast<Release>(
        brannoc_lookup_internal_call("KorvaEngine.Coroutine::ReleaseCoroutine()"));
    // The binding is called through the raw pointer below, without a script method in between, so
    // a null here must end the test.
    ASSERT_NE(nullptr, release);
    release(handle);
    release(nullptr);

    // A null string reaches the engine as "".
    Ref<GameObject> named = GameObject::New("Named");
    named->set_name(static_cast<const char*>(nullptr));
    EXPECT_EQ("", named->name());

    // Arrays: exact length, empty and not null when nothing is found.
    BrannocArray* none = GameObject::FindGameObjectsWithTag("Unused");
    ASSERT_NE(nullptr, none);
    EXPECT_EQ(0u, Length(none));
    // Two objects carry the tag from here on, so the array must have exactly two elements, with no
    // spare slots.
    SetTag(named, 20000);
    Ref<GameObject> second = GameObject::New("Second");
    SetTag(second, 20000);
    BrannocArray* two = GameObject::FindGameObjectsWithTag("Enemy");
    ASSERT_EQ(2u, Length(two));
    EXPECT_TRUE(IsInstanceOf<GameObject>(Element(two, 0)));
}
}

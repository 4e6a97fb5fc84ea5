// The 3D physics and audio script API over the real physics module (the rigid-body kit, stepped by hand) and the
// real audio module (the kit's manual output, no sound card).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ObjectModelTestSupport.h"
#include "KorvaEngine/Audio.h"
#include "KorvaEngine/Physics.h"
#include "KorvaEngine/Time.h"
#include "Platform/AudioKit/fmod.hpp"
#include "Platform/RigidBodyKit/KitActors.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Brannoc/BrannocScript.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Dynamics/Dynamics3/BoxCollider.h"
#include "Runtime/Dynamics/Dynamics3/CharacterController.h"
#include "Runtime/Dynamics/Dynamics3/MeshCollider.h"
#include "Runtime/Dynamics/Dynamics3/PhysicMaterial.h"
#include "Runtime/Dynamics/Dynamics3/PhysicsManager.h"
#include "Runtime/Dynamics/Dynamics3/Rigidbody.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Tools/DataBuilder/ClipWriter.h"

namespace KE = KorvaEngine;
using KE::Ref;

namespace Game
{
// Records the physics messages it gets, as the game's scripts receive them.
struct Probe : KE::DizeVevozidez
{
    // Filled in by RegisterPhysicsAudioTestClasses, and needed before the fixture's
    // SetUpTestSuite, which builds the probe's script asset from it.
    static BrannocClass* s_Class;
};
BrannocClass* Probe::s_Class = nullptr;
}

namespace
{
// One physics message as a probe saw it.
struct Received
{
    std::string receiver;
    std::string message;
    BrannocObject* other = nullptr;     // the trigger's collider, or the collision's collider
    BrannocObject* otherBody = nullptr; // the collision's rigidbody
    // For a controller hit this field carries the move direction instead, since
    // OnControllerColliderHitThunk reuses the record.
    KE::Vector3 relativeVelocity;
    // A collision gives one entry per contact. A controller hit gives a single entry whose two
    // instance ID fields hold the move length in thousandths and the push value, so read them
    // according to message.
    std::vector<KE::ContactPoint> contacts;
    int gameObjectID = 0; // Collision.gameObject
};

// The thunks are plain functions with no pointer to the running test, so they report through this
// shared list. It outlives a test, and therefore SetUp empties it.
std::vector<Received>& Messages()
{
    static std::vector<Received> messages;
    return messages;
}

// The cast holds because the thunks that call this are registered on Probe alone, and Probe
// derives from a component class. The game object's name is what lets a test tell two probes
// apart.
std::string NameOf(BrannocObject* self)
{
    return static_cast<KE::Component*>(self)->gameObject()->name();
}

// A reference argument arrives as the object pointer itself in args[0], so it is cast and not
// dereferenced. Value arguments, as in ConfigurationFirstThunk, arrive as a pointer to the value.
BrannocObject* OnTriggerEnterThunk(BrannocObject* self, void** args)
{
    Received entry;
    entry.receiver = NameOf(self);
    entry.message = "OnTriggerEnter";
    entry.other = static_cast<BrannocObject*>(args[0]);
    Messages().push_back(entry);
    return nullptr;
}

// Copies everything out of the Collision during the call, so the tests compare plain values
// afterwards and do not depend on the record or its contact array staying as they were.
BrannocObject* OnCollisionEnterThunk(BrannocObject* self, void** args)
{
    KE::Collision* collision = static_cast<KE::Collision*>(args[0]);
    Received entry;
    entry.receiver = NameOf(self);
    entry.message = "OnCollisionEnter";
    // The fields are read directly, so a missing rigidbody is noted as null. Going through
    // gameObject() is different: it raises when both the body and the collider are missing.
    entry.other = collision->m_Collider.Get();
    entry.otherBody = collision->m_Rigidbody.Get();
    entry.relativeVelocity = collision->m_RelativeVelocity;
    // The contacts are structs stored inline in the script array, so an element is found by its
    // size and index and then copied as a whole.
    for (size_t i = 0; i < brannoc_array_length(collision->m_Contacts); ++i)
        entry.contacts.push_back(*reinterpret_cast<KE::ContactPoint*>(
            ScriptArrayElementAddress(collision->m_Contacts, sizeof(KE::ContactPoint), i)));
    entry.gameObjectID = collision->gameObject()->GetInstanceID();
    Messages().push_back(entry);
    return nullptr;
}

// Fits a ControllerColliderHit into the common Received record: the controller goes into
// otherBody, the move direction into relativeVelocity, and point, normal, length and push into one
// contact. ControllerHitReachesScriptsAsARecord unpacks them the same way, so the two must change
// together.
BrannocObject* OnControllerColliderHitThunk(BrannocObject* self, void** args)
{
    KE::ControllerColliderHit* hit = static_cast<KE::ControllerColliderHit*>(args[0]);
    Received entry;
    entry.receiver = NameOf(self);
    entry.message = "OnControllerColliderHit";
    entry.other = hit->collider().Get();
    entry.otherBody = hit->controller().Get();
    entry.relativeVelocity = hit->moveDirection();
    KE::ContactPoint contact{};
    contact.m_Point = hit->point();
    contact.m_Normal = hit->normal();
    // Keeps the length as whole thousandths, rounded to nearest by adding a half before the cast
    // cuts off the fraction: 0.5 gives 500.5 and is stored as 500.
    contact.m_ThisColliderInstanceID = (int32_t)(hit->moveLength() * 1000.0f + 0.5f);
    contact.m_OtherColliderInstanceID = hit->m_Push;
    entry.contacts.push_back(contact);
    entry.gameObjectID = hit->gameObject()->GetInstanceID();
    Messages().push_back(entry);
    return nullptr;
}

// Handlers of the audio callbacks: each notes its name and argument.
std::vector<std::string>& Calls()
{
    // Shared by the static handlers below and emptied in SetUp. The order of entries matters,
    // because the callback test compares the whole list.
    static std::vector<std::string> calls;
    return calls;
}

// Method handles set during class registration. ScriptCallbacksAreCalledOnlyWhenSet wraps them in
// delegates, so they must be filled before that test runs.
BrannocMethod* gConfigurationFirst = nullptr;
BrannocMethod* gConfigurationSecond = nullptr;
BrannocMethod* gReader = nullptr;
BrannocMethod* gSetPosition = nullptr;

BrannocObject* ConfigurationFirstThunk(BrannocObject*, void** args)
{
    // A boolean is passed as a pointer to its single byte, hence the read through uint8_t. The
    // "first" and "second" prefixes let the test see in which order combined handlers ran.
    Calls().push_back(std::string("first ") + (*static_cast<uint8_t*>(args[0]) ? "true" : "false"));
    return nullptr;
}

BrannocObject* ConfigurationSecondThunk(BrannocObject*, void** args)
{
    Calls().push_back(std::string("second ") + (*static_cast<uint8_t*>(args[0]) ? "true" : "false"));
    return nullptr;
}

BrannocObject* ReaderThunk(BrannocObject*, void** args)
{
    // Arrays are reference types, so args[0] is the array itself. Noting only its length is enough
    // to show that the caller's array came through.
    BrannocArray* data = static_cast<BrannocArray*>(args[0]);
    Calls().push_back("read " + std::to_string(brannoc_array_length(data)));
    return nullptr;
}

BrannocObject* SetPositionThunk(BrannocObject*, void** args)
{
    // An integer is a value type, so args[0] points at the number and has to be dereferenced.
    Calls().push_back("position " + std::to_string(*static_cast<int32_t*>(args[0])));
    return nullptr;
}

// Defines the script classes these tests need: Probe with its three message methods, and
// AudioHandlers with static methods for the delegates. The parameter types come from the engine's
// classes, so those must already be defined when this runs.
void RegisterPhysicsAudioTestClasses(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    // The class has to exist before AddMethod can attach the message methods to it. Its parent is
    // the same class that the C++ struct derives from, which keeps the two descriptions of Probe
    // in step.
    Game::Probe::s_Class =
        brannoc::DefineClass(image, {.nameSpace = "Game", .name = "Probe", .parent = KE::DizeVevozidez::s_Class});
    brannoc::AddMethod(Game::Probe::s_Class, {.name = "OnTriggerEnter",
                                              .thunk = &OnTriggerEnterThunk,
                                              .parameters = {brannoc_class_get_type(KE::Collider::s_Class)}});
    brannoc::AddMethod(Game::Probe::s_Class, {.name = "OnCollisionEnter",
                                              .thunk = &OnCollisionEnterThunk,
                                              .parameters = {brannoc_class_get_type(KE::Collision::s_Class)}});
    brannoc::AddMethod(Game::Probe::s_Class,
                       {.name = "OnControllerColliderHit",
                        .thunk = &OnControllerColliderHitThunk,
                        .parameters = {brannoc_class_get_type(KE::ControllerColliderHit::s_Class)}});
    BrannocType* boolean = brannoc_class_get_type(core.Boolean);
    // All the handlers are static, so their thunks ignore the instance argument and a delegate can
    // be made from the method alone.
    BrannocClass* handlers = brannoc::DefineClass(image, {.nameSpace = "Game", .name = "AudioHandlers"});
    gConfigurationFirst = brannoc::AddMethod(
        handlers, {.name = "First", .thunk = &ConfigurationFirstThunk, .parameters = {boolean}, .flags = brannoc::kMethodStatic});
    gConfigurationSecond = brannoc::AddMethod(
        handlers, {.name = "Second", .thunk = &ConfigurationSecondThunk, .parameters = {boolean}, .flags = brannoc::kMethodStatic});
    gReader = brannoc::AddMethod(handlers,
                                 {.name = "Read",
                                  .thunk = &ReaderThunk,
                                  .parameters = {brannoc_class_get_type(brannoc_array_class_get(core.Single, 1))},
                                  .flags = brannoc::kMethodStatic});
    gSetPosition = brannoc::AddMethod(handlers, {.name = "SetPosition",
                                                 .thunk = &SetPositionThunk,
                                                 .parameters = {brannoc_class_get_type(core.Int32)},
                                                 .flags = brannoc::kMethodStatic});
}

// The lambda runs during static initialisation, before gtest starts a suite, so the hook is in
// place by the time SetUpTestSuite runs. The returned flag gives SetUp something to assert on.
const bool gRegistered = [] {
    gRegisterMoreGameClasses = &RegisterPhysicsAudioTestClasses;
    return true;
}();

// Every logged line with its mode and instance ID, kept off the console.
class LogLines
{
public:
    // One logged entry as the hook received it. The line number, the column-like integers and the
    // callback are dropped because no test here looks at them.
    struct Line
    {
        std::string text;
        int errorNumber;
        std::string file;
        int mode;
        int instanceID;
    };

    // Starts capturing at once and stops when the object goes out of scope. Only one may be alive
    // at a time: there is a single active pointer, and the destructor resets the hooks to null and
    // does not put back earlier ones.
    LogLines()
    {
        s_Active = this;
        SetLogFullEntryHook(&Hook);
        SetLogEntryHandler(&Quiet);
    }
    ~LogLines()
    {
        SetLogFullEntryHook(nullptr);
        SetLogEntryHandler(nullptr);
        s_Active = nullptr;
    }
    const std::vector<Line>& Lines() const { return m_Lines; }

private:
    // The log takes a plain function pointer, so the hook is static and reaches the capturing
    // object through s_Active.
    static void Hook(const char* text, int errorNumber, const char* file, int, int mode, int instanceID, int,
                     DebugStringToFileEntryCallback)
    {
        if (s_Active == nullptr)
            return;
        // The text as logged, without the line break the log adds.
        std::string line = text;
        // Removes one trailing line break only, so tests can compare the text exactly. An empty
        // line is left alone, since back() needs at least one character.
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        // A null file name becomes an empty string, because building a std::string from null is
        // undefined.
        s_Active->m_Lines.push_back({line, errorNumber, file != nullptr ? file : "", mode, instanceID});
    }
    static bool Quiet(LogType, const char*, va_list) { return false; }

    std::vector<Line> m_Lines;
    static inline LogLines* s_Active = nullptr;
};

// Gets from a script wrapper to the engine object behind it through the instance ID. The object
// must still be alive and really be a TNative, because the result of the lookup and cast is
// dereferenced directly. For destroyed objects, work with the wrapper instead.
template<class TNative, class TScript>
TNative& Native(const Ref<TScript>& wrapper)
{
    return *dynamic_cast<TNative*>(Object::IDToPointer(wrapper.Get()->GetInstanceID()));
}

// The opposite way to Native: asks the scripting layer for the wrapper that stands for an engine
// object. The tests compare such wrappers by address, so they rely on two calls for the same
// object giving the same one.
template<class TScript>
Ref<TScript> WrapperOf(Object* object)
{
    return Ref<TScript>(reinterpret_cast<TScript*>(Scripting::ScriptingWrapperFor(object)));
}

// Compares component by component with a strict less-than, so a NaN in either vector makes the
// result false and a test cannot pass on one by accident.
bool Near(const Vector3f& a, const KE::Vector3& b, float tolerance = 1e-4f)
{
    return std::fabs(a.x - b.x) < tolerance && std::fabs(a.y - b.y) < tolerance && std::fabs(a.z - b.z) < tolerance;
}

const KE::Vector3 kForward(0.0f, 0.0f, 1.0f);
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInfinity = std::numeric_limits<float>::infinity();

// Gives each test its own physics and audio managers, built in SetUp and destroyed in TearDown.
// Time moves only when a test asks for it: Step runs physics steps, and Frame moves the game clock
// and runs a frame.
class PhysicsAudioApiTest : public ObjectScriptTest
{
protected:
    static void SetUpTestSuite()
    {
        ObjectScriptTest::SetUpTestSuite();
        static bool once = false;
        if (!once)
        {
            // The output choice is process-wide and must be made before SetUp creates an audio
            // manager. The static flag keeps it to one call even if the suite is set up again.
            once = true;
            FMOD_Korva_SetDefaultOutput(FMOD_OUTPUTTYPE_MANUAL);
        }
        // Made after the base class has set up, because it needs Probe::s_Class to be defined. It
        // lasts for the whole suite, and TearDownTestSuite destroys it.
        s_ProbeScript = CreateBrannocScriptFromScriptingType(reinterpret_cast<ScriptingClass*>(Game::Probe::s_Class));
    }

    static void TearDownTestSuite()
    {
        DestroySingleObject(s_ProbeScript);
        s_ProbeScript = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(gRegistered);
        ObjectScriptTest::SetUp();
        ASSERT_NE(nullptr, GetDynamicsSDK());
        // Each manager is also put into the manager context, because engine code reached through
        // the script API finds it there and not through the fixture's member.
        m_Physics = static_cast<PhysicsManager*>(
            Object::Produce(ClassID(PhysicsManager), 0, kMemBaseObject, kCreateObjectDefault));
        SetManagerPtrInContext(ManagerContext::kPhysicsManager, m_Physics);
        m_Audio = static_cast<AudioManager*>(
            Object::Produce(ClassID(AudioManager), 0, kMemBaseObject, kCreateObjectDefault));
        SetManagerPtrInContext(ManagerContext::kAudioManager, m_Audio);
        // The manager is produced by hand and not read from a file, so these two calls stand in
        // for the steps that follow loading. They come after it has been placed in the context.
        m_Audio->CheckConsistency();
        m_Audio->AwakeFromLoad(kDidLoadFromDisk);
        // Both lists are function statics, so entries left by an earlier test would otherwise be
        // counted in this one.
        Messages().clear();
        Calls().clear();
        GetTimeManager().SetTimeScale(1.0f);
        m_Clock = 0.0;
        // Runs a first frame at time zero, so the later calls of Frame measure their steps from a
        // known starting time.
        RunFrameAt(m_Clock);
    }

    void TearDown() override
    {
        // The delegate is static and would otherwise keep its handlers into the next test. It is
        // cleared on every path here, even when a test stopped early at a failed assertion.
        KE::AudioSettings::OnAudioConfigurationChanged() = nullptr;
        GetTimeManager().SetTimeScale(1.0f);
        // The base class tears down while both managers and the assets still exist, so sources and
        // colliders go before the things they refer to. Moving this below the asset loop or the
        // manager cleanup would reverse that order.
        ObjectScriptTest::TearDown();
        // Looks each asset up again by instance ID because a test may already have destroyed it,
        // as PlayOneShotCases does with one clip. Such an ID gives null and is skipped.
        for (int id : m_Assets)
            if (Object* object = Object::IDToPointer(id))
                DestroySingleObject(object);
        m_Assets.clear();
        // Gives the sound system one more update after the clips are gone and before the manager
        // cleans up. The system pointer may be null, so it is checked first.
        if (m_Audio->GetFMODSystem() != nullptr)
            m_Audio->GetFMODSystem()->update();
        m_Audio->MainThreadCleanup();
        DestroySingleObject(m_Audio);
        SetManagerPtrInContext(ManagerContext::kAudioManager, nullptr);
        SetManagerPtrInContext(ManagerContext::kPhysicsManager, nullptr);
        DestroySingleObject(m_Physics);
        if (!m_Folder.empty())
        {
            // This overload reports a failure through the error code and does not throw, so a
            // folder that cannot be removed does not break the teardown.
            std::error_code error;
            std::filesystem::remove_all(m_Folder, error);
        }
    }

    // A new script game object at the position, on the layer.
    static Ref<KE::GameObject> NewObject(const char* name, const KE::Vector3& position, int layer = 0)
    {
        // The position and layer are set before the caller adds a component, so a collider or body
        // is created where it belongs and not first at the origin.
        Ref<KE::GameObject> gameObject = KE::GameObject::New(name);
        gameObject->transform()->set_position(position);
        gameObject->set_layer(layer);
        return gameObject;
    }

    // A box of the size at the position, without a body.
    static Ref<KE::BoxCollider> NewBox(const char* name, const KE::Vector3& position,
                                       const KE::Vector3& size = KE::Vector3(1.0f, 1.0f, 1.0f), int layer = 0)
    {
        // The box is centred on the position, so its faces lie half a size away. A default box at
        // z 4.5 reaches from 4 to 5, which is where the ray distances in the tests come from.
        Ref<KE::BoxCollider> box = NewObject(name, position, layer)->AddComponent<KE::BoxCollider>();
        box->set_size(size);
        return box;
    }

    // Makes an asset that TearDown destroys. The class ID must match T, because the result is cast
    // without a check.
    template<class T>
    T* NewAsset(int classID)
    {
        T* asset = static_cast<T*>(Object::Produce(classID, 0, kMemBaseObject, kCreateObjectDefault));
        m_Assets.push_back(asset->GetInstanceID());
        return asset;
    }

    // A written, awake clip of half a second of tone.
    AudioClip* NewClip()
    {
        // The folder and the writer are made on the first call and shared by later clips of the
        // same test. Tests without audio therefore never touch the disk.
        if (m_Folder.empty())
        {
            // mkdtemp writes the chosen name over the X characters, so this has to be a writable
            // array and not a pointer to a literal.
            char pattern[] = "/tmp/korva_audio_api_XXXXXX";
            const char* folder = mkdtemp(pattern);
            EXPECT_NE(nullptr, folder);
            m_Folder = folder != nullptr ? folder : "";
            m_Writer = std::make_unique<ClipWriter>(m_Folder + "/clips.resource");
        }
        // 24000 samples at 48000 per second make 0.5 seconds. SourcePropertiesAndClipAssignment
        // checks that length, and the PlayClipAtPoint test times its frames by it, so changing
        // these numbers affects both.
        const GeneratedSound tone = {"Tone", 1, 48000, 24000, 440.0f, 0.5f};
        AudioClip* clip = NewAsset<AudioClip>(ClassID(AudioClip));
        EXPECT_TRUE(m_Writer->Describe(*clip, tone.name, tone.channels, tone.frequency, GenerateSoundSamples(tone)));
        // The clip is described first, then the resource file is written, and only then does the
        // clip awake, so its sound data is already on disk when loading finishes.
        EXPECT_TRUE(m_Writer->Write(m_Writer->GetResourceName()));
        clip->AwakeFromLoad(kDidLoadFromDisk);
        return clip;
    }

    // A script source on its own game object that does not play on awake.
    Ref<KE::AudioSource> NewSource(const char* name = "Speaker")
    {
        Ref<KE::GameObject> gameObject = KE::GameObject::New(name);
        // The object is inactive while the source is added, so the source cannot awake before play
        // on awake is turned off. Adding it to an active object would give the flag no chance to
        // act in time.
        gameObject->SetActive(false);
        Ref<KE::AudioSource> source = gameObject->AddComponent<KE::AudioSource>();
        source->set_playOnAwake(false);
        gameObject->SetActive(true);
        return source;
    }

    // Runs the fixed physics step directly, without a frame. The game clock stays where it is, so
    // tests with delayed destruction need Frame instead.
    void Step(int steps = 1)
    {
        for (int i = 0; i < steps; ++i)
            m_Physics->FixedUpdate();
    }

    // dt is the time since the last frame, while RunFrameAt takes an absolute time, so the clock
    // adds the steps up: Frame(0.4) and then Frame(0.2) end at 0.6.
    void Frame(double dt)
    {
        m_Clock += dt;
        RunFrameAt(m_Clock);
    }

    PhysicsManager* m_Physics = nullptr;
    AudioManager* m_Audio = nullptr;
    // Instance IDs and not pointers, so that TearDown can tell a destroyed asset from a living
    // one.
    std::vector<int> m_Assets;
    std::string m_Folder;
    std::unique_ptr<ClipWriter> m_Writer;
    double m_Clock = 0.0;
    // The probe's script asset, for the suite.
    static inline BrannocScript* s_ProbeScript = nullptr;
};

// Physics

// The game's ball: kinematic without gravity through a run, dynamic with gravity at game over.
TEST_F(PhysicsAudioApiTest, BallHeldKinematicThenFallsAfterGameOver)
{
    Ref<KE::GameObject> ball = NewObject("Ball", KE::Vector3(0.0f, 1.0f, 0.0f));
    Ref<KE::Rigidbody> body = ball->AddComponent<KE::Rigidbody>();
    ASSERT_TRUE(ball->AddComponent<KE::BoxCollider>());
    // The order is collider first, then the flags, so the test also shows that changing them on an
    // existing body reaches its actor.
    body->set_isKinematic(true);
    body->set_useGravity(false);
    ::Rigidbody& native = Native<::Rigidbody>(body);
    ASSERT_NE(nullptr, native.GetActor());
    EXPECT_TRUE(native.GetActor()->getRigidBodyFlags() & rbk::eKINEMATIC);
    EXPECT_TRUE(native.GetActor()->getActorFlags() & rbk::eDISABLE_GRAVITY);
    Step(5);
    EXPECT_FLOAT_EQ(1.0f, ball->transform()->position().y) << "a kinematic body stays where it is put";

    body->set_isKinematic(false);
    body->set_useGravity(true);
    EXPECT_FALSE(native.GetActor()->getRigidBodyFlags() & rbk::eKINEMATIC);
    EXPECT_FALSE(native.GetActor()->getActorFlags() & rbk::eDISABLE_GRAVITY);
    // Compares each height with the one before it, so the ball has to move down in every one of
    // the three steps, not just end lower than it began.
    float previous = ball->transform()->position().y;
    for (int i = 0; i < 3; ++i)
    {
        Step();
        const float y = ball->transform()->position().y;
        EXPECT_LT(y, previous) << "step " << i;
        previous = y;
    }
    EXPECT_LT(body->velocity().y, 0.0f);
}

TEST_F(PhysicsAudioApiTest, RaycastCases)
{
    // The box's near face is 4 units along +z.
    Ref<KE::BoxCollider> box = NewBox("Box", KE::Vector3(0.0f, 0.0f, 4.5f));
    Ref<KE::GameObject> boxObject = box->gameObject();
    const KE::Vector3 origin(0.0f, 0.0f, 0.0f);

    // Only a ray: no distance limit, every layer but 2.
    EXPECT_TRUE(KE::Physics::Raycast(KE::Ray(origin, kForward)));
    // The short overload leaves layer 2 out, while an explicit mask of -1 has all bits set and
    // finds the box there.
    boxObject->set_layer(2);
    EXPECT_FALSE(KE::Physics::Raycast(KE::Ray(origin, kForward))) << "layer 2 is left out by default";
    EXPECT_TRUE(KE::Physics::Raycast(KE::Ray(origin, kForward), kInfinity, -1));
    boxObject->set_layer(0);

    // A direction of length 10 and a distance of 5: world distances.
    KE::RaycastHit hit{};
    // The direction is normalised before use, so its length does not scale the result: the hit is
    // at 4 world units, not at 0.4 lengths of the given vector. The call below with a limit of 3.5
    // misses because 3.5 is less than 4.
    ASSERT_TRUE(KE::Physics::Raycast(origin, KE::Vector3(0.0f, 0.0f, 10.0f), &hit, 5.0f, -1));
    EXPECT_NEAR(4.0f, hit.distance(), 1e-4f);
    EXPECT_NEAR(4.0f, hit.point().z, 1e-4f);
    EXPECT_NEAR(-1.0f, hit.normal().z, 1e-4f);
    EXPECT_EQ(box.Get(), hit.collider().Get()) << "the collider's own wrapper";
    EXPECT_FALSE(KE::Physics::Raycast(origin, KE::Vector3(0.0f, 0.0f, 10.0f), 3.5f, -1));

    // A miss clears the collider and nothing else.
    struct Case
    {
        const char* name;
        KE::Vector3 direction;
        float maxDistance;
    };
    const Case misses[] = {
        {"short direction", KE::Vector3(0.0f, 0.0f, 1e-6f), 100.0f},
        {"zero direction", KE::Vector3(0.0f, 0.0f, 0.0f), 100.0f},
        {"NaN direction", KE::Vector3(kNaN, 0.0f, 1.0f), 100.0f},
        {"too far", KE::Vector3(0.0f, 0.0f, 1.0f), 2.0f},
        {"away", KE::Vector3(0.0f, 0.0f, -1.0f), 100.0f},
    };
    for (const Case& c : misses)
    {
        SCOPED_TRACE(c.name);
        // Each case starts from a filled record with 123 as a marker distance. A miss that wrote
        // more than the collider would change the marker or the point and be noticed.
        KE::RaycastHit record = hit;
        record.m_Distance = 123.0f;
        ASSERT_TRUE(record.m_Collider);
        EXPECT_FALSE(KE::Physics::Raycast(origin, c.direction, &record, c.maxDistance, -1));
        EXPECT_TRUE(record.m_Collider.IsNull());
        EXPECT_EQ(123.0f, record.m_Distance);
        EXPECT_EQ(hit.m_Point.z, record.m_Point.z);
        EXPECT_FALSE(KE::Physics::Raycast(origin, c.direction, c.maxDistance, -1));
        // The same inputs go through all three forms, since unusable directions have to count as a
        // miss in each. Callers can loop over the RaycastAll result without checking for null.
        BrannocArray* all = KE::Physics::RaycastAll(origin, c.direction, c.maxDistance, -1);
        ASSERT_NE(nullptr, all) << "an empty array, not null";
        EXPECT_EQ(0u, brannoc_array_length(all));
    }
}

TEST_F(PhysicsAudioApiTest, RaycastAllReturnsEveryHitWithWrappers)
{
    Ref<KE::BoxCollider> near = NewBox("Near", KE::Vector3(0.0f, 0.0f, 4.5f));
    Ref<KE::BoxCollider> far = NewBox("Far", KE::Vector3(0.0f, 0.0f, 8.5f));
    // This box spans x from 4.5 to 5.5, clear of the ray along x 0, so it shows that only boxes on
    // the ray are returned.
    NewBox("Aside", KE::Vector3(5.0f, 0.0f, 4.5f));
    BrannocArray* all = KE::Physics::RaycastAll(KE::Ray(KE::Vector3(0.0f, 0.0f, 0.0f), kForward), 100.0f, -1);
    ASSERT_NE(nullptr, all);
    ASSERT_EQ(2u, brannoc_array_length(all));
    // The script array's element size has to equal the C++ struct's size. If they differed, the
    // address of the second element would be wrong and the reads below would return garbage.
    EXPECT_EQ((int32_t)sizeof(KE::RaycastHit), brannoc_class_array_element_size(KE::RaycastHit::s_Class));
    std::vector<std::pair<BrannocObject*, float>> hits;
    for (size_t i = 0; i < 2; ++i)
    {
        const KE::RaycastHit& hit =
            *reinterpret_cast<KE::RaycastHit*>(ScriptArrayElementAddress(all, sizeof(KE::RaycastHit), i));
        hits.emplace_back(hit.m_Collider.Get(), hit.m_Distance);
    }
    // The array order is not part of what is tested, so the hits are sorted by distance before
    // they are compared with the near box at 4 and the far one at 8.
    std::sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    EXPECT_EQ(near.Get(), hits[0].first);
    EXPECT_NEAR(4.0f, hits[0].second, 1e-4f);
    EXPECT_EQ(far.Get(), hits[1].first);
    EXPECT_NEAR(8.0f, hits[1].second, 1e-4f);
}

TEST_F(PhysicsAudioApiTest, HitRecordMembers)
{
    // A collider on a child of a body: the body's transform.
    Ref<KE::GameObject> parent = NewObject("Body", KE::Vector3(0.0f, 0.0f, 4.5f));
    Ref<KE::Rigidbody> body = parent->AddComponent<KE::Rigidbody>();
    body->set_isKinematic(true);
    Ref<KE::GameObject> child = NewObject("Part", KE::Vector3(0.0f, 0.0f, 4.5f));
    // Parenting keeps the child's world position. If 4.5 were taken as a local offset, the part
    // would sit at 9 and the distance of 4 checked below would be 8.5.
    child->transform()->set_parent(parent->transform());
    Ref<KE::BoxCollider> part = child->AddComponent<KE::BoxCollider>();
    EXPECT_EQ(body.Get(), part->attachedRigidbody().Get());

    const KE::Ray ray(KE::Vector3(0.0f, 0.0f, 0.0f), kForward);
    KE::RaycastHit hit{};
    ASSERT_TRUE(KE::Physics::Raycast(ray, &hit, 100.0f));
    EXPECT_EQ(part.Get(), hit.collider().Get());
    EXPECT_EQ(body.Get(), hit.rigidbody().Get());
    EXPECT_EQ(parent->transform().Get(), hit.transform().Get()) << "the body's transform, not the collider's";

    // Collider.Raycast stores the reference it was called on, with the ray as given.
    KE::RaycastHit own{};
    ASSERT_TRUE(part->Raycast(ray, &own, 100.0f));
    EXPECT_EQ(part.Get(), own.m_Collider.Get());
    EXPECT_NEAR(4.0f, own.m_Distance, 1e-4f);
    // Fills the collider in again before the miss, so that the null seen afterwards must come from
    // the call. The ray starts at y 10 and passes far above the part.
    own.m_Collider = Ref<KE::Collider>(part.Get());
    EXPECT_FALSE(part->Raycast(KE::Ray(KE::Vector3(0.0f, 10.0f, 0.0f), kForward), &own, 100.0f));
    EXPECT_TRUE(own.m_Collider.IsNull());

    // Without a body the collider's transform; after the collider is gone, null without an exception.
    Ref<KE::BoxCollider> lone = NewBox("Lone", KE::Vector3(3.0f, 0.0f, 4.5f));
    KE::RaycastHit loneHit{};
    ASSERT_TRUE(KE::Physics::Raycast(KE::Ray(KE::Vector3(3.0f, 0.0f, 0.0f), kForward), &loneHit, 100.0f));
    EXPECT_TRUE(loneHit.rigidbody().IsNull());
    EXPECT_EQ(lone->transform().Get(), loneHit.transform().Get());
    // The older hit record still refers to this collider. Its accessors have to notice that the
    // object is gone and return null, even though the body itself is still alive.
    KE::Object::DestroyImmediate(part.Get());
    EXPECT_TRUE(hit.rigidbody().IsNull());
    EXPECT_TRUE(hit.transform().IsNull());
}

TEST_F(PhysicsAudioApiTest, BodyMembersReachTheKitBody)
{
    Ref<KE::GameObject> object = NewObject("Body", KE::Vector3(0.0f, 0.0f, 0.0f));
    Ref<KE::Rigidbody> body = object->AddComponent<KE::Rigidbody>();
    ::Rigidbody& native = Native<::Rigidbody>(body);
    // With mass 2 the modes that divide by mass give other results than the two that ignore it,
    // which a mass of 1 would hide.
    native.SetMass(2.0f);
    body->set_useGravity(false);
    const float dt = GetTimeManager().GetFixedDeltaTime();

    body->set_centerOfMass(KE::Vector3(0.0f, 0.5f, 0.0f));
    EXPECT_TRUE(Near(Vector3f(0.0f, 0.5f, 0.0f), KE::Vector3(native.GetCenterOfMass().x, native.GetCenterOfMass().y,
                                                                native.GetCenterOfMass().z)));

    // Force modes: the velocity after one step of a push of (2, 0, 0) on mass 2.
    struct Case
    {
        KE::ForceMode mode;
        int32_t value;
        float velocity;
    };
    // Force and impulse are divided by the mass, while force and acceleration are multiplied by
    // the step time. For a push of 2 on mass 2 this gives dt, 2 dt, 1 and 2. The integers are the
    // enum's numeric values, which are checked as well.
    const Case modes[] = {
        {KE::ForceMode::Force, 0, 2.0f / 2.0f * dt},
        {KE::ForceMode::Acceleration, 5, 2.0f * dt},
        {KE::ForceMode::Impulse, 1, 2.0f / 2.0f},
        {KE::ForceMode::VelocityChange, 2, 2.0f},
    };
    for (const Case& c : modes)
    {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.value, (int32_t)c.mode);
        // Both velocities go back to zero before each case, because otherwise the speed from one
        // mode would add to the next.
        native.SetVelocity(Vector3f::zero);
        native.SetAngularVelocity(Vector3f::zero);
        body->AddForce(KE::Vector3(2.0f, 0.0f, 0.0f), c.mode);
        Step();
        EXPECT_NEAR(c.velocity, body->velocity().x, 1e-4f);
        EXPECT_NEAR(0.0f, body->velocity().z, 1e-4f);
    }

    // A relative force is turned by the body: +z of a body turned a quarter about y is world +x.
    native.SetVelocity(Vector3f::zero);
    body->MoveRotation(KE::Quaternion::Euler(KE::Vector3(0.0f, 90.0f, 0.0f)));
    Step();
    // A quarter turn about y is the quaternion with y equal to the sine of 45 degrees, 0.7071068.
    // The absolute value is taken because a quaternion and its negative describe the same
    // rotation.
    const KE::Quaternion turned = body->rotation();
    EXPECT_NEAR(0.7071068f, std::fabs(turned.y), 1e-4f);
    native.SetVelocity(Vector3f::zero);
    native.SetAngularVelocity(Vector3f::zero);
    body->AddRelativeForce(KE::Vector3(0.0f, 0.0f, 2.0f));
    Step();
    // The push of 2 on mass 2 over one step gives a speed of dt, now along world x. A force
    // applied without the body's rotation would show up in z instead.
    EXPECT_NEAR(dt, body->velocity().x, 1e-4f);
    EXPECT_NEAR(0.0f, body->velocity().z, 1e-4f);

    native.SetVelocity(Vector3f::zero);
    body->AddTorque(KE::Vector3(0.0f, 0.0f, 5.0f), KE::ForceMode::VelocityChange);
    Step();
    // Velocity change ignores the inertia, so the spin is about the 5 that was asked for. The
    // tolerance is wider than in the linear checks.
    EXPECT_NEAR(5.0f, native.GetAngularVelocity().z, 0.1f);

    native.SetAngularVelocity(Vector3f::zero);
    body->set_isKinematic(true);
    EXPECT_TRUE(native.GetIsKinematic());
    // On a kinematic body the move is a target that the next step reaches, so the transform is
    // compared only after Step.
    body->MovePosition(KE::Vector3(1.0f, 2.0f, 3.0f));
    Step();
    EXPECT_TRUE(Near(Vector3f(1.0f, 2.0f, 3.0f), object->transform()->position()));
}

TEST_F(PhysicsAudioApiTest, ColliderMembersRoundTrip)
{
    Ref<KE::BoxCollider> box = NewBox("Box", KE::Vector3(0.0f, 0.0f, 0.0f), KE::Vector3(2.0f, 4.0f, 6.0f));
    BoxCollider& native = Native<BoxCollider>(box);
    box->set_center(KE::Vector3(0.5f, 0.0f, -1.0f));
    EXPECT_EQ(Vector3f(0.5f, 0.0f, -1.0f), native.GetCenter());
    EXPECT_EQ(Vector3f(2.0f, 4.0f, 6.0f), native.GetSize());
    EXPECT_TRUE(Near(Vector3f(0.5f, 0.0f, -1.0f), box->center()));
    EXPECT_TRUE(Near(Vector3f(2.0f, 4.0f, 6.0f), box->size()));
    const KE::Bounds bounds = box->bounds();
    // The object is at the origin, so the bounds are centred on the collider's own centre, and the
    // extents are half of the size 2, 4, 6. The tolerance of 0.05 leaves room for bounds that are
    // not exactly tight.
    EXPECT_TRUE(Near(Vector3f(0.5f, 0.0f, -1.0f), bounds.m_Center, 0.05f));
    EXPECT_TRUE(Near(Vector3f(1.0f, 2.0f, 3.0f), bounds.m_Extents, 0.05f));
    EXPECT_TRUE(box->attachedRigidbody().IsNull());

    box->set_enabled(false);
    EXPECT_FALSE(native.GetEnabled());
    box->set_enabled(true);
    EXPECT_TRUE(native.GetEnabled());

    PhysicMaterial* material = NewAsset<PhysicMaterial>(ClassID(PhysicMaterial));
    box->set_sharedMaterial(WrapperOf<KE::PhysicMaterial>(material));
    EXPECT_EQ(material->GetInstanceID(), native.GetMaterial().GetInstanceID());
    // Null is a valid material and clears the slot, which then reads as instance ID 0. The mesh
    // below behaves the same way.
    box->set_sharedMaterial(nullptr);
    EXPECT_EQ(0, native.GetMaterial().GetInstanceID());

    // The mesh collider stand-in keeps its mesh and convex flag.
    Ref<KE::MeshCollider> meshCollider = KE::GameObject::New("Hull")->AddComponent<KE::MeshCollider>();
    ASSERT_TRUE(meshCollider);
    MeshCollider& nativeMesh = Native<MeshCollider>(meshCollider);
    EXPECT_TRUE(meshCollider->sharedMesh().IsNull());
    Mesh* mesh = NewAsset<Mesh>(ClassID(Mesh));
    meshCollider->set_sharedMesh(WrapperOf<KE::Mesh>(mesh));
    EXPECT_EQ(mesh->GetInstanceID(), nativeMesh.GetSharedMesh().GetInstanceID());
    // Compares wrapper addresses, so the getter has to return the mesh's existing wrapper and not
    // a new one for the same mesh.
    EXPECT_EQ(WrapperOf<KE::Mesh>(mesh).Get(), meshCollider->sharedMesh().Get());
    meshCollider->set_sharedMesh(nullptr);
    EXPECT_EQ(0, nativeMesh.GetSharedMesh().GetInstanceID());
    EXPECT_TRUE(meshCollider->sharedMesh().IsNull());
    meshCollider->set_convex(true);
    EXPECT_TRUE(nativeMesh.GetConvex());
}

TEST_F(PhysicsAudioApiTest, DestroyedComponentsRaiseTheEmptyNullReference)
{
    Ref<KE::GameObject> object = NewObject("Gone", KE::Vector3(0.0f, 0.0f, 0.0f));
    Ref<KE::Rigidbody> body = object->AddComponent<KE::Rigidbody>();
    Ref<KE::BoxCollider> box = object->AddComponent<KE::BoxCollider>();
    Ref<KE::MeshCollider> meshCollider = NewObject("Hull", KE::Vector3(0, 0, 0))->AddComponent<KE::MeshCollider>();
    // Destroys the engine objects while the script references stay, which is the state a game
    // script is in when it keeps a component too long.
    KE::Object::DestroyImmediate(body.Get());
    KE::Object::DestroyImmediate(box.Get());
    KE::Object::DestroyImmediate(meshCollider.Get());
    KE::RaycastHit hit{};
    // Each entry is wrapped in a function so the loop can run it under ExpectRaises. The null
    // given to sharedMaterial is legal in itself, as ColliderMembersRoundTrip shows, so the
    // exception there comes from the destroyed collider.
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"velocity", [&] { body->velocity(); }},
        {"isKinematic", [&] { body->set_isKinematic(true); }},
        {"AddForce", [&] { body->AddForce(kForward, KE::ForceMode::Impulse); }},
        {"AddRelativeForce", [&] { body->AddRelativeForce(kForward); }},
        {"MovePosition", [&] { body->MovePosition(kForward); }},
        {"enabled", [&] { box->set_enabled(false); }},
        {"attachedRigidbody", [&] { box->attachedRigidbody(); }},
        {"sharedMaterial", [&] { box->set_sharedMaterial(nullptr); }},
        {"bounds", [&] { box->bounds(); }},
        {"Collider.Raycast", [&] { box->Raycast(KE::Ray(KE::Vector3(), kForward), &hit, 1.0f); }},
        {"size", [&] { box->set_size(kForward); }},
        {"center", [&] { box->center(); }},
        {"sharedMesh", [&] { meshCollider->sharedMesh(); }},
        {"convex", [&] { meshCollider->set_convex(true); }},
    };
    for (const auto& call : calls)
    {
        SCOPED_TRACE(call.first);
        // The empty string is the expected message: the exception type alone tells the script what
        // happened.
        ExpectRaises(call.second, "System.NullReferenceException", "");
    }
}

// A kinematic box moved into a trigger, and a falling box landing on a static one, as scripts receive them.
TEST_F(PhysicsAudioApiTest, TriggerAndCollisionMessagesCarryWrappers)
{
    Ref<KE::BoxCollider> gate = NewBox("Gate", KE::Vector3(0.0f, 0.0f, 0.0f));
    Native<BoxCollider>(gate).SetIsTrigger(true);
    gate->gameObject()->AddComponent<Game::Probe>();
    Ref<KE::GameObject> mover = NewObject("Mover", KE::Vector3(0.0f, 0.0f, -5.0f));
    Ref<KE::Rigidbody> moverBody = mover->AddComponent<KE::Rigidbody>();
    moverBody->set_isKinematic(true);
    Ref<KE::BoxCollider> moverBox = mover->AddComponent<KE::BoxCollider>();
    // With the mover 5 units away this step must send nothing, so the message counted later is
    // caused by the move and not by the setup.
    Step();
    EXPECT_TRUE(Messages().empty());
    mover->transform()->set_position(KE::Vector3(0.0f, 0.0f, 0.0f));
    // Two steps and still one message: entering is reported once, not again while the boxes stay
    // overlapped. Only the gate carries a probe, so the mover's side adds nothing to the count.
    Step(2);
    ASSERT_EQ(1u, Messages().size());
    EXPECT_EQ("Gate", Messages()[0].receiver);
    EXPECT_EQ("OnTriggerEnter", Messages()[0].message);
    EXPECT_EQ(moverBox.Get(), Messages()[0].other);
    Messages().clear();

    // Placed 20 units away so that the trigger pair cannot take part. The ground's top is at 0.5
    // and the crate's underside starts at 0.7, which leaves a short fall of 0.2.
    Ref<KE::BoxCollider> ground = NewBox("Ground", KE::Vector3(20.0f, 0.0f, 0.0f), KE::Vector3(10.0f, 1.0f, 10.0f));
    ground->gameObject()->AddComponent<Game::Probe>();
    Ref<KE::GameObject> crate = NewObject("Crate", KE::Vector3(20.0f, 1.2f, 0.0f));
    Ref<KE::Rigidbody> crateBody = crate->AddComponent<KE::Rigidbody>();
    Ref<KE::BoxCollider> crateBox = crate->AddComponent<KE::BoxCollider>();
    crate->AddComponent<Game::Probe>();
    // Stops as soon as both sides have reported. The limit of 50 steps turns a missing message
    // into a failed assertion and not an endless loop.
    for (int i = 0; i < 50 && Messages().size() < 2; ++i)
        Step();
    ASSERT_EQ(2u, Messages().size());
    // Either side may be told first, so the receiver's name decides which message is which. The
    // two pointers end up equal only if the first message came from neither object, and the
    // assertion below stops the test in that case.
    const Received* onGround = Messages()[0].receiver == "Ground" ? &Messages()[0] : &Messages()[1];
    const Received* onCrate = Messages()[0].receiver == "Crate" ? &Messages()[0] : &Messages()[1];
    ASSERT_NE(onGround, onCrate);
    EXPECT_EQ("OnCollisionEnter", onGround->message);
    EXPECT_EQ(crateBox.Get(), onGround->other);
    EXPECT_EQ(crateBody.Get(), onGround->otherBody);
    EXPECT_EQ(crate->GetInstanceID(), onGround->gameObjectID) << "the rigidbody's game object";
    EXPECT_EQ(ground.Get(), onCrate->other);
    // The ground has no rigidbody, so the crate's record has none either, and its gameObject falls
    // back to the collider's object.
    EXPECT_EQ(nullptr, onCrate->otherBody);
    EXPECT_EQ(ground->gameObject()->GetInstanceID(), onCrate->gameObjectID) << "no body: the collider's game object";

    // One contact, seen from both sides.
    ASSERT_FALSE(onGround->contacts.empty());
    ASSERT_EQ(onGround->contacts.size(), onCrate->contacts.size());
    // Each receiver sees the contact from its own side: velocity and normals change sign and the
    // two collider IDs swap places, while the contact point is the same world position.
    EXPECT_EQ(onGround->relativeVelocity, -onCrate->relativeVelocity);
    EXPECT_LT(0.0f, std::fabs(onGround->relativeVelocity.y));
    for (size_t i = 0; i < onGround->contacts.size(); ++i)
    {
        const KE::ContactPoint& a = onGround->contacts[i];
        const KE::ContactPoint& b = onCrate->contacts[i];
        EXPECT_EQ(ground->GetInstanceID(), a.m_ThisColliderInstanceID);
        EXPECT_EQ(crateBox->GetInstanceID(), a.m_OtherColliderInstanceID);
        EXPECT_EQ(a.m_ThisColliderInstanceID, b.m_OtherColliderInstanceID);
        EXPECT_EQ(a.m_OtherColliderInstanceID, b.m_ThisColliderInstanceID);
        EXPECT_EQ(a.m_Normal, -b.m_Normal);
        EXPECT_EQ(a.m_Point, b.m_Point);
    }

    // With neither a body nor a collider, gameObject raises the runtime's null reference.
    KE::Collision* empty = brannoc::New<KE::Collision>(KE::Collision::s_Class);
    ExpectRaises([&] { empty->gameObject(); }, "System.NullReferenceException", "");
}

// A controller's hit reaches a script as one ControllerColliderHit record per collider touched.
TEST_F(PhysicsAudioApiTest, ControllerHitReachesScriptsAsARecord)
{
    // Centred at -0.5 with a height of 1, so the top face is at y 0. That is the contact height
    // expected below.
    Ref<KE::BoxCollider> ground = NewBox("Ground", KE::Vector3(0.0f, -0.5f, 0.0f), KE::Vector3(10.0f, 1.0f, 10.0f));
    Ref<KE::GameObject> player = NewObject("Player", KE::Vector3(0.0f, 1.1f, 0.0f));
    KorvaStr error;
    CharacterController* controller = static_cast<CharacterController*>(
        AddComponent(Native<Korva::GameObject>(player), "CharacterController", &error));
    ASSERT_NE(nullptr, controller);
    player->AddComponent<Game::Probe>();
    // Move sends its messages during the call, so the list is emptied just before it and checked
    // right after it without a physics step.
    Messages().clear();
    controller->Move(Vector3f(0.0f, -0.5f, 0.0f));
    ASSERT_EQ(1u, Messages().size());
    const Received& hit = Messages()[0];
    EXPECT_EQ("Player", hit.receiver);
    EXPECT_EQ(ground.Get(), hit.other);
    EXPECT_EQ(Scripting::ScriptingWrapperFor(controller), static_cast<ScriptingObject*>(hit.otherBody));
    EXPECT_EQ(ground->gameObject()->GetInstanceID(), hit.gameObjectID);
    // The field holds the move direction, which has length 1 whatever the distance moved: a move
    // of -0.5 gives -1 here, and the length 0.5 is kept separately.
    EXPECT_NEAR(-1.0f, hit.relativeVelocity.y, 1e-6f);
    EXPECT_NEAR(0.0f, hit.contacts[0].m_Point.y, 1e-3f);
    EXPECT_NEAR(1.0f, hit.contacts[0].m_Normal.y, 1e-3f);
    EXPECT_EQ(500, hit.contacts[0].m_ThisColliderInstanceID); // move length 0.5
    EXPECT_EQ(0, hit.contacts[0].m_OtherColliderInstanceID);  // push
}

// Audio

// The sound player: a half-volume one-shot, the main sound, then muting.
TEST_F(PhysicsAudioApiTest, SoundPlayerPlaysOneShotAndMainThenMutes)
{
    Ref<KE::AudioClip> clip = WrapperOf<KE::AudioClip>(NewClip());
    Ref<KE::AudioSource> source = NewSource();
    ::AudioSource& native = Native<::AudioSource>(source);
    source->set_clip(clip);
    source->set_volume(0.8f);
    // Captures from here to the end of the test, so the later check shows that neither the
    // one-shot nor the main sound logs anything.
    LogLines log;
    source->PlayOneShot(clip, 0.5f);
    ASSERT_EQ(1u, native.GetOneShots().size_slow());
    const SoundChannelInstance* oneShot = native.GetOneShots().begin()->channel.GetInstance();
    ASSERT_NE(nullptr, oneShot);
    // The one-shot's scale and the source's volume are kept as separate values on the channel and
    // are not multiplied into 0.4, so the source's volume can still be changed on its own.
    EXPECT_EQ(0.5f, oneShot->GetVolumeScale());
    EXPECT_EQ(0.8f, oneShot->GetVolume());
    source->Play();
    // A start requested by Play is carried out in the manager's update, so the channel state is
    // checked after it.
    m_Audio->Update();
    EXPECT_TRUE(native.GetMainChannel().IsValid());
    EXPECT_FALSE(native.HasScheduledStart());
    EXPECT_TRUE(source->isPlaying());
    EXPECT_EQ(1u, native.GetOneShots().size_slow()) << "Play keeps the one-shot";
    EXPECT_TRUE(log.Lines().empty());

    KE::AudioListener::set_volume(0.0f);
    EXPECT_EQ(0.0f, KE::AudioListener::volume());
    // The listener's volume is global and held by the audio manager, not by the source, so muting
    // is checked there.
    EXPECT_EQ(0.0f, m_Audio->GetVolume());
    KE::AudioListener::set_volume(1.0f);
}

TEST_F(PhysicsAudioApiTest, NonFinitePitchIsRefusedWithItsWarning)
{
    Ref<KE::AudioSource> source = NewSource();
    source->set_pitch(1.5f);
    Ref<KE::AudioSource> gone = NewSource("Gone");
    // The destroyed source shows the order of the checks: the pitch value is tested before the
    // source is, so a bad value gives a warning and no exception.
    KE::Object::DestroyImmediate(gone.Get());
    struct Case
    {
        float pitch;
        const char* warning;
    };
    const Case cases[] = {
        {kInfinity, "Attempt to set pitch to infinite value from script ignored!"},
        {-kInfinity, "Attempt to set pitch to infinite value from script ignored!"},
        {kNaN, "Attempt to set pitch to NaN value from script ignored!"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.warning);
        for (const Ref<KE::AudioSource>& target : {source, gone})
        {
            // A new capture for each target, so the count of one line belongs to this call alone.
            LogLines log;
            target->set_pitch(c.pitch); // never raises, even on the destroyed source
            ASSERT_EQ(1u, log.Lines().size());
            const LogLines::Line& line = log.Lines()[0];
            EXPECT_EQ(c.warning, line.text);
            EXPECT_EQ(0, line.errorNumber);
            EXPECT_EQ("", line.file);
            EXPECT_EQ(0x200, line.mode);
            // The warning names the source it came from. For the destroyed source there is no
            // object to name, so the ID is 0.
            EXPECT_EQ(target.Get() == source.Get() ? source->GetInstanceID() : 0, line.instanceID);
        }
        // The value set before the loop must survive each refused one.
        EXPECT_EQ(1.5f, source->pitch());
    }
    // A finite pitch passes the first check and goes on to the destroyed source, which now raises.
    ExpectRaises([&] { gone->set_pitch(1.0f); }, "System.NullReferenceException", "");
}

TEST_F(PhysicsAudioApiTest, DelayedPlayStartsThatManySecondsAfterTheNextUpdate)
{
    Ref<KE::AudioClip> clip = WrapperOf<KE::AudioClip>(NewClip());
    Ref<KE::AudioSource> source = NewSource();
    ::AudioSource& native = Native<::AudioSource>(source);
    source->set_clip(clip);
    int rate = 0;
    // The scheduled start is counted in mixer samples, so the expected value needs the real output
    // rate and not an assumed one.
    m_Audio->GetFMODSystem()->getSoftwareFormat(&rate, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_LT(0, rate);
    const char kDeprecated[] = "Delayed playback via the optional argument of Play is deprecated. Use PlayDelayed instead!";
    for (uint64_t seconds : {1u, 2u})
    {
        SCOPED_TRACE(seconds);
        source->Stop();
        LogLines log;
        // The argument counts samples at a fixed rate of 44100 per second, whatever the mixer runs
        // at. For example 88200 means 2 seconds, which on a 48000 mixer is 96000 clock samples.
        source->Play(44100u * seconds);
        ASSERT_EQ(1u, log.Lines().size());
        EXPECT_EQ(kDeprecated, log.Lines()[0].text);
        EXPECT_EQ(0x200, log.Lines()[0].mode);
        EXPECT_EQ(source->GetInstanceID(), log.Lines()[0].instanceID);
        // Read just before the update, because the delay is counted from the clock at that update
        // and not from the call of Play.
        const uint64_t clock = m_Audio->GetRealDSPTime();
        m_Audio->Update();
        ASSERT_TRUE(native.HasScheduledStart());
        unsigned int hi = 0;
        unsigned int lo = 0;
        // The kit gives the 64-bit clock value as two 32-bit halves, which are joined below with
        // the high half shifted up by 32 bits.
        native.GetMainChannel()->getDelay(FMOD_DELAYTYPE_DSPCLOCK_START, &hi, &lo);
        EXPECT_EQ(clock + seconds * (uint64_t)rate, (static_cast<uint64_t>(hi) << 32) | lo);
    }
}

TEST_F(PhysicsAudioApiTest, SourcePropertiesAndClipAssignment)
{
    Ref<KE::AudioSource> source = NewSource();
    ::AudioSource& native = Native<::AudioSource>(source);
    // Pairs of the value set and the value kept. Volume is limited to 0 through 1, so 1.5 becomes
    // 1 and -1 becomes 0, both in the script getter and in the engine object.
    const std::pair<float, float> volumes[] = {{0.25f, 0.25f}, {1.5f, 1.0f}, {-1.0f, 0.0f}};
    for (const auto& volume : volumes)
    {
        source->set_volume(volume.first);
        EXPECT_EQ(volume.second, source->volume());
        EXPECT_EQ(volume.second, native.GetVolume());
    }
    source->set_playOnAwake(true);
    EXPECT_TRUE(native.GetPlayOnAwake());

    EXPECT_TRUE(source->clip().IsNull()) << "no clip";
    Ref<KE::AudioClip> clip = WrapperOf<KE::AudioClip>(NewClip());
    Ref<KE::AudioClip> other = WrapperOf<KE::AudioClip>(NewClip());
    source->set_clip(clip);
    EXPECT_EQ(clip.Get(), source->clip().Get());
    EXPECT_NEAR(0.5f, clip->length(), 1e-6f);

    source->Play();
    ASSERT_TRUE(source->isPlaying());
    source->set_clip(clip);
    EXPECT_TRUE(source->isPlaying()) << "the same clip again does not stop";
    // Changing to a different clip ends playback and does not start the new one, so a script has
    // to call Play again.
    source->set_clip(other);
    EXPECT_FALSE(source->isPlaying()) << "another clip stops";
    source->Play();
    source->set_clip(nullptr);
    EXPECT_FALSE(source->isPlaying()) << "no clip stops";
    EXPECT_TRUE(source->clip().IsNull());

    source->set_clip(clip);
    source->Play();
    source->Pause();
    EXPECT_FALSE(source->isPlaying());
    source->Play();
    source->Stop();
    EXPECT_FALSE(source->isPlaying());

    // A destroyed clip is no clip.
    KE::AudioClip* goneClip = other.Get();
    source->set_clip(other);
    DestroySingleObject(Object::IDToPointer(goneClip->GetInstanceID()));
    source->set_clip(Ref<KE::AudioClip>(goneClip));
    EXPECT_TRUE(source->clip().IsNull());
}

TEST_F(PhysicsAudioApiTest, PlayOneShotCases)
{
    Ref<KE::AudioClip> clip = WrapperOf<KE::AudioClip>(NewClip());
    AudioClip* goneNative = NewClip();
    Ref<KE::AudioClip> gone = WrapperOf<KE::AudioClip>(goneNative);
    DestroySingleObject(goneNative);
    Ref<KE::AudioSource> source = NewSource();
    ::AudioSource& native = Native<::AudioSource>(source);
    Ref<KE::AudioSource> goneSource = NewSource("Gone");
    KE::Object::DestroyImmediate(goneSource.Get());

    source->PlayOneShot(clip);
    ASSERT_EQ(1u, native.GetOneShots().size_slow());
    EXPECT_EQ(1.0f, native.GetOneShots().begin()->channel.GetInstance()->GetVolumeScale()) << "(clip) is (clip, 1)";

    // Tries all four pairs of living or destroyed source with null or destroyed clip. The clip is
    // checked before the source, so even the destroyed source stays quiet here.
    for (const Ref<KE::AudioSource>& target : {source, goneSource})
        for (const Ref<KE::AudioClip>& nothing : {Ref<KE::AudioClip>(), gone})
            target->PlayOneShot(nothing, 0.5f); // nothing happens, nothing is raised
    EXPECT_EQ(1u, native.GetOneShots().size_slow());
    // With a usable clip the call gets past the clip check and reaches the destroyed source, which
    // raises.
    ExpectRaises([&] { goneSource->PlayOneShot(clip, 0.5f); }, "System.NullReferenceException", "");
}

TEST_F(PhysicsAudioApiTest, PlayClipAtPointMakesAOneShotObjectThatGoesWithTheClip)
{
    Ref<KE::AudioClip> clip = WrapperOf<KE::AudioClip>(NewClip());
    // The new source plays on awake before its clip is set: the engine says so.
    LogLines quiet;
    KE::AudioSource::PlayClipAtPoint(clip, KE::Vector3(1.0f, 2.0f, 3.0f), 0.5f);
    // PlayClipAtPoint returns nothing, so the object it made can only be found by the name it is
    // given.
    Ref<KE::GameObject> shot = KE::GameObject::Find("One shot audio");
    ASSERT_TRUE(shot);
    EXPECT_TRUE(Near(Vector3f(1.0f, 2.0f, 3.0f), shot->transform()->position()));
    Ref<KE::AudioSource> source = shot->GetComponent<KE::AudioSource>();
    ASSERT_TRUE(source);
    EXPECT_EQ(clip.Get(), source->clip().Get());
    EXPECT_EQ(0.5f, source->volume());
    EXPECT_TRUE(source->isPlaying());
    // The clip lasts 0.5 seconds and the object is destroyed after that much game time. The clock
    // reaches 0.4 here and 0.6 after the next frame, one on each side of the limit.
    Frame(0.4);
    EXPECT_TRUE(shot) << "0.4 s of a 0.5 s clip";
    Frame(0.2);
    EXPECT_FALSE(shot) << "gone once the clip has played";

    // Time stopped: destroyed with no delay.
    KE::Time::set_timeScale(0.0f);
    // With the time scale at 0 the game clock would never reach a delay of 0.5 seconds, so the
    // object must go at the next frame. This is why even a frame of 0.01 is enough.
    KE::AudioSource::PlayClipAtPoint(clip, KE::Vector3(0.0f, 0.0f, 0.0f));
    Ref<KE::GameObject> cut = KE::GameObject::Find("One shot audio");
    ASSERT_TRUE(cut);
    Frame(0.01);
    EXPECT_FALSE(cut);
    KE::Time::set_timeScale(1.0f);

    // A missing clip raises before anything is made.
    AudioClip* goneNative = NewClip();
    Ref<KE::AudioClip> gone = WrapperOf<KE::AudioClip>(goneNative);
    DestroySingleObject(goneNative);
    for (const Ref<KE::AudioClip>& missing : {Ref<KE::AudioClip>(), gone})
    {
        ExpectRaises([&] { KE::AudioSource::PlayClipAtPoint(missing, KE::Vector3(), 1.0f); },
                     "System.NullReferenceException", "");
        // Shows that the clip is checked before the game object is created, for a null clip as
        // well as for a destroyed one.
        EXPECT_FALSE(KE::GameObject::Find("One shot audio")) << "no stray object";
    }
}

TEST_F(PhysicsAudioApiTest, ScriptCallbacksAreCalledOnlyWhenSet)
{
    // As the audio module calls it: by name.
    auto configurationChanged = [](bool deviceWasChanged) {
        // The method is found by text alone, so renaming it or its class would still compile and
        // only fail at this lookup. The first assertion turns that into a clear failure.
        ScriptingInvocation invocation("KorvaEngine.dll", "KorvaEngine", "AudioSettings",
                                       "InvokeOnAudioConfigurationChanged");
        ASSERT_FALSE(invocation.method.IsNull());
        invocation.arguments.AddBoolean(deviceWasChanged);
        ScriptingException* exception = nullptr;
        invocation.Invoke(&exception);
        EXPECT_EQ(nullptr, exception);
    };
    configurationChanged(true);
    EXPECT_TRUE(Calls().empty()) << "no handler: silent";
    BrannocClass* handlerType = KE::AudioSettings::s_AudioConfigurationChangeHandler;
    // The second handler is put first on purpose: the calls then come out in the opposite order to
    // their names and registration, which proves that combining decides the order.
    KE::AudioSettings::OnAudioConfigurationChanged() =
        brannoc::CombineDelegates(brannoc::NewDelegate(handlerType, gConfigurationSecond),
                                  brannoc::NewDelegate(handlerType, gConfigurationFirst));
    configurationChanged(false);
    EXPECT_EQ((std::vector<std::string>{"second false", "first false"}), Calls()) << "in combine order";
    Calls().clear();

    KE::AudioClip* clip = WrapperOf<KE::AudioClip>(NewClip()).Get();
    // Eight elements, so that "read 8" in the expected calls shows this very length arriving in
    // the handler.
    BrannocArray* data = brannoc_array_new(brannoc_domain_get(), brannoc::Core().Single, 8);
    // Calls one of the clip's internal callback methods by name on the wrapper, and checks that
    // the method exists and raises nothing. The arguments are passed by value, so the same sets
    // serve both rounds below.
    auto invokeOnClip = [&](const char* method, ScriptingArguments arguments) {
        ScriptingInvocation invocation(reinterpret_cast<ScriptingClass*>(KE::AudioClip::s_Class), method);
        ASSERT_FALSE(invocation.method.IsNull()) << method;
        invocation.object = reinterpret_cast<ScriptingObject*>(clip);
        invocation.arguments = arguments;
        ScriptingException* exception = nullptr;
        invocation.Invoke(&exception);
        EXPECT_EQ(nullptr, exception);
    };
    ScriptingArguments readArguments;
    readArguments.AddArray(reinterpret_cast<ScriptingArray*>(data));
    ScriptingArguments positionArguments;
    positionArguments.AddInt(480);
    invokeOnClip("InvokePCMReaderCallback_Internal", readArguments);
    invokeOnClip("InvokePCMSetPositionCallback_Internal", positionArguments);
    EXPECT_TRUE(Calls().empty()) << "unset callbacks are not called";
    // The delegates are stored directly in the wrapper's fields, and the same two invocations are
    // then repeated. Only the fields differ from the silent round, so they alone decide whether a
    // handler runs.
    clip->m_PCMReaderCallback = brannoc::NewDelegate(KE::AudioClip::s_PCMReaderCallback, gReader);
    clip->m_PCMSetPositionCallback = brannoc::NewDelegate(KE::AudioClip::s_PCMSetPositionCallback, gSetPosition);
    invokeOnClip("InvokePCMReaderCallback_Internal", readArguments);
    invokeOnClip("InvokePCMSetPositionCallback_Internal", positionArguments);
    EXPECT_EQ((std::vector<std::string>{"read 8", "position 480"}), Calls());
}
}

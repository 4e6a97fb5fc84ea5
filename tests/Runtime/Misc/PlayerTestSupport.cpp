/*
 * Brings a whole engine up and down inside one test and records what its frames do. SetUp makes a
 * temporary folder and replaces the machine clock with a virtual one. A Prepare function then
 * starts the runtime, fills the data folder where the test wants one filled, and installs the
 * recording graphics devices, after which StartPlayer runs the player's start-up stages over that
 * folder. TracingBehaviour objects write their frame calls and messages to the test probe.
 * TearDown takes everything down again, depending on how far the test got.
 */
#include "PlayerTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "Platform/AudioKit/fmod.h"
#include "Platform/Foundation/MachTime.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "fakes/RecordingGfxDevice.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Misc/SaveAndLoadHelper.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataWriter/SerializedFileWriter.h"

IMPLEMENT_CLASS_FULL(TracingBehaviour, TracingBehaviour, false, &TracingBehaviour::InitializeClass, nullptr, nullptr)

bool TracingBehaviour::s_CancelQuit = false;
void (*PlayerFixture::s_RegisterTestClasses)() = nullptr;

namespace
{
// One handler serves all three registered messages and tells them apart by message ID. An entry
// reads name, message, value: a behaviour named "A" that receives the focus message with 1 leaves
// "A:OnApplicationFocus:1".
void TraceMessage(void* receiver, int messageID, MessageData& data)
{
    TracingBehaviour* behaviour = static_cast<TracingBehaviour*>(receiver);
    const char* name = messageID == kPlayerFocus.messageID     ? "OnApplicationFocus"
                       : messageID == kPlayerQuit.messageID    ? "OnApplicationQuit"
                       : messageID == kLevelWasLoaded.messageID ? "OnLevelWasLoaded"
                                                                : "?";
    testprobe::Trace(behaviour->m_Name + ":" + name + ":" + std::to_string((int)data.data));
    // The cancel is sent from inside the delivery of the quit message and after the trace entry,
    // so a cancelled quit still appears in the trace.
    if (messageID == kPlayerQuit.messageID && TracingBehaviour::s_CancelQuit)
        GetInputManager().CancelQuitApplication();
}
}

void TracingBehaviour::InitializeClass()
{
    // The last argument declares the parameter the message carries: a bool for focus, an int for
    // the loaded level, and 0 for quit, which has none.
    Korva::GameObject::RegisterMessageHandler(GetClassIDStatic(), kPlayerFocus, TraceMessage, kMessageBool);
    Korva::GameObject::RegisterMessageHandler(GetClassIDStatic(), kPlayerQuit, TraceMessage, 0);
    Korva::GameObject::RegisterMessageHandler(GetClassIDStatic(), kLevelWasLoaded, TraceMessage, kMessageInt);
}

extern "C" void KorvaFramerateChangeCallback(int targetFPS)
{
    FramerateChanges().push_back(targetFPS);
}

namespace
{
uint64_t gVirtualTicks = 0;
uint64_t gFrameTicks = 0;

uint64_t VirtualClock()
{
    // The step is added before the value is returned, so a new frame length already counts in the
    // next read. With a step of 0 the clock stands still.
    gVirtualTicks += gFrameTicks;
    return gVirtualTicks;
}
}

void SetTestFrameSeconds(double seconds)
{
    // A tick counts as one nanosecond. The cast truncates, so 0.5 is added to round to the nearest
    // tick: 1.0 / 60 gives 16666667, not 16666666.
    gFrameTicks = (uint64_t)(seconds * 1e9 + 0.5);
}

std::vector<int>& FramerateChanges()
{
    static std::vector<int> changes;
    return changes;
}

void TracingBehaviour::Update()
{
    testprobe::Trace(m_Name + ":Update");
    if (m_OnUpdate)
        m_OnUpdate();
    // This enters the player loop again before the outer frame's update has returned. The flag
    // stays set, so this function itself puts no bound on the nesting.
    if (m_RunPlayerLoopInUpdate)
        PlayerLoop(false, true, nullptr);
}

void TracingBehaviour::FixedUpdate()
{
    testprobe::Trace(m_Name + ":FixedUpdate");
    if (m_OnFixedUpdate)
        m_OnFixedUpdate();
}

void TracingBehaviour::LateUpdate()
{
    testprobe::Trace(m_Name + ":LateUpdate");
}

void TracingBehaviour::AddToManager()
{
    // The behaviour sits in three managers at once, so each list gets a node of its own.
    // RemoveFromManager has to take out the same three nodes.
    GetBehaviourManager().AddBehaviour(m_UpdateNode, 0);
    GetFixedBehaviourManager().AddBehaviour(m_FixedNode, 0);
    GetLateBehaviourManager().AddBehaviour(m_LateNode, 0);
}

void TracingBehaviour::RemoveFromManager()
{
    GetBehaviourManager().RemoveBehaviour(m_UpdateNode);
    GetFixedBehaviourManager().RemoveBehaviour(m_FixedNode);
    GetLateBehaviourManager().RemoveBehaviour(m_LateNode);
}

void PlayerFixture::SetUp()
{
    // mkdtemp writes the chosen name over the X characters, so the pattern must be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/korva_player_XXXXXX";
    const char* root = mkdtemp(pattern);
    ASSERT_NE(nullptr, root);
    m_ApplicationFolder = root;
    m_DataFolder = m_ApplicationFolder + "/Data";
    std::filesystem::create_directories(m_DataFolder);
    testprobe::TraceLog().clear();
    testprobe::TraceEnabled() = false;
    // Read before the virtual source is installed, so virtual time carries on from the real
    // clock's present value.
    gVirtualTicks = mach_absolute_time();
    gFrameTicks = 0;
    SetMachClockSource(&VirtualClock);
    // The built data's audio manager starts the audio kit: on no device (there is no sound card here).
    FMOD_Korva_SetDefaultOutput(FMOD_OUTPUTTYPE_NOSOUND);
    // Clean-up saves the preferences: into the test's folder.
    NSUserDefaults::setStandardStorePath(m_ApplicationFolder + "/UserDefaults.json");
}

void PlayerFixture::TearDown()
{
    // Tracing goes off first, which keeps the clean-up's own calls out of the trace log.
    testprobe::TraceEnabled() = false;
    // A test that has run the clean-up itself sets m_CleanedUp, and one that never started the
    // runtime is caught by the second check.
    if (!m_CleanedUp && IsRuntimeInitialized())
        PlayerCleanup(true);
    // The recording devices go while the memory manager they were made under still runs.
    if (IsRuntimeInitialized())
        recordinggfx::Uninstall();
    if (!m_CleanedUp && IsRuntimeInitialized())
        RuntimeCleanup();
    SetMachClockSource(nullptr);
    NSUserDefaults::setStandardStorePath("");
    std::error_code error;
    // The overload with an error code reports a failure there instead of throwing out of TearDown.
    std::filesystem::remove_all(m_ApplicationFolder, error);
}

namespace
{
// The runtime and the engine's classes without graphics, the tracing behaviour and the further test classes
// registered first.
void StartClassesWithoutGraphics(void (*registerTestClasses)())
{
    RuntimeInitialize();
    RegisterClass_TracingBehaviour();
    if (registerTestClasses != nullptr)
        registerTestClasses();
    InitializeEngineNoGraphics();
}
}

void PlayerFixture::PrepareBuiltRuntimeWithFiles(
    const std::function<void(DataBuilder& builder, BuiltFile& mainData)>& build)
{
    PrepareBuiltRuntimeWithFiles(build, SerializedFileWriteOptions());
}

void PlayerFixture::PrepareBuiltRuntimeWithFiles(
    const std::function<void(DataBuilder& builder, BuiltFile& mainData)>& build, const SerializedFileWriteOptions& options)
{
    StartClassesWithoutGraphics(s_RegisterTestClasses);
    {
        // The inner scope destroys the builder before the recording devices are installed.
        DataBuilder builder;
        BuiltFile& mainData = builder.AddFile(kMainDataFileName);
        BuildGlobalManagers(mainData);
        // The main file already holds the global managers here, so the callback can refer to them
        // or change them.
        build(builder, mainData);
        ASSERT_TRUE(builder.WriteFiles(m_DataFolder, options));
    }
    recordinggfx::Install();
}

void PlayerFixture::PrepareGameDataRuntime()
{
    StartClassesWithoutGraphics(s_RegisterTestClasses);
    {
        DataBuilder builder;
        ASSERT_TRUE(BuildGameData(builder));
        ASSERT_TRUE(builder.WriteFiles(m_DataFolder));
    }
    recordinggfx::Install();
}

void PlayerFixture::PrepareBuiltRuntime(const std::function<void(BuiltFile& mainData)>& adjust, int leftOutClassID)
{
    // Making the managers needs the classes, which the start-up's own initialisation then finds in place.
    StartClassesWithoutGraphics(s_RegisterTestClasses);
    {
        DataBuilder builder;
        BuiltFile& mainData = builder.AddFile(kMainDataFileName);
        BuildGlobalManagers(mainData);
        if (adjust)
            adjust(mainData);
        // With -1 the builder writes its files as usual. Any other value filters the object list
        // and writes the main data file directly, under the same name the builder would use.
        if (leftOutClassID == -1)
        {
            ASSERT_TRUE(builder.WriteFiles(m_DataFolder));
        }
        else
        {
            SerializedFileContents contents;
            for (const WrittenObject& written : mainData.GetObjects())
                if (written.object->GetClassID() != leftOutClassID)
                    contents.objects.push_back(written);
            ASSERT_TRUE(WriteSerializedFileToPath(contents, SerializedFileWriteOptions(),
                                                  m_DataFolder + "/" + kMainDataFileName));
        }
    }
    recordinggfx::Install();
}

void PlayerFixture::PrepareRuntimeWithoutMainData()
{
    // Unlike the other Prepare functions, this one neither initialises the engine's classes nor
    // calls s_RegisterTestClasses.
    RuntimeInitialize();
    RegisterClass_TracingBehaviour();
    recordinggfx::Install();
}

bool PlayerFixture::StartPlayer()
{
    // The order is fixed: engine without graphics, then graphics, then the first level. A failing
    // stage undoes nothing here; that is left to TearDown.
    if (!PlayerInitEngineNoGraphics(m_DataFolder.c_str(), m_ApplicationFolder.c_str()))
        return false;
    if (!PlayerInitEngineGraphics(false))
        return false;
    PlayerLoadFirstLevel();
    return true;
}

void PlayerFixture::StartPlayerOrFail()
{
    PrepareBuiltRuntime();
    ASSERT_TRUE(StartPlayer());
}

TracingBehaviour* PlayerFixture::AddBehaviour(const char* name)
{
    Korva::GameObject* gameObject = static_cast<Korva::GameObject*>(
        Object::Produce(ClassID(GameObject), 0, kMemBaseObject, kCreateObjectDefault));
    gameObject->Reset();
    gameObject->SetName(name);
    TracingBehaviour* behaviour = static_cast<TracingBehaviour*>(
        Object::Produce(TracingBehaviour::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    behaviour->Reset();
    // The name is set before the component is attached and activated, because each trace entry
    // starts with it.
    behaviour->m_Name = name;
    gameObject->AddComponentInternal(behaviour);
    gameObject->Activate();
    return behaviour;
}

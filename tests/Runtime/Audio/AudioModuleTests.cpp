// The audio module: its registration in the module manager's tables, the interface object it publishes and what
// each of the interface's operations reaches.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "AudioManagerTestSupport.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioModule.h"
#include "Runtime/Audio/sound/SoundManager.h"
#include "fakes/TestWWW.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/ModuleInterfaces.h"
#include "Runtime/Utilities/ModuleManager.h"
#include "VtableSlot.h"

namespace
{
// The dummies only need distinct addresses with the signatures the tables take: two without
// arguments for the ICalls and cleanup tables, two taking a pointer for the initialise table.
void DummyICalls()
{
}
void DummyInitialize(void*)
{
}
void OtherInitialize(void*)
{
}
void DummyCleanup()
{
}

class AudioModuleTest : public AudioManagerFixture
{
protected:
    // The manager fixture comes up before the module is published, and TearDown goes the other
    // way, so the interface is withdrawn while the manager it forwards to still exists.
    void SetUp() override
    {
        AudioManagerFixture::SetUp();
        InitializeModule_Audio(nullptr);
    }
    void TearDown() override
    {
        CleanupModule_Audio();
        AudioManagerFixture::TearDown();
    }
};

// A request the test owns: one reference of its own, released at the end.
struct Request
{
    // A new request starts with a reference count of one, which is the test's own. It is given
    // back with Release and not delete, because a clip may hold a reference of its own.
    TestWWW* www = new TestWWW();
    ~Request() { www->Release(); }
};
} // namespace

// No destructor slot: the first operation is slot 0.
TEST(AudioInterface, SlotOrder)
{
    // The operations stand in the order the interface must declare them, so each one's index here
    // is the slot it has to occupy.
    const ptrdiff_t slots[] = {
        SlotOf(&IAudio::SetListenerPause),
        SlotOf(&IAudio::SetApplicationPause),
        SlotOf(&IAudio::FixedUpdate),
        SlotOf(&IAudio::Update),
        SlotOf(&IAudio::StopVideoTextures),
        SlotOf(&IAudio::UpdateVideoTextures),
        SlotOf(&IAudio::PauseVideoTextures),
        SlotOf(&IAudio::SuspendVideoTextures),
        SlotOf(&IAudio::ResumeVideoTextures),
        SlotOf(&IAudio::CreateAudioClipFromWWW),
        SlotOf(&IAudio::IsFormatSupportedByPlatform),
        SlotOf(&IAudio::GetOrCreateDSPFromCustomFilter),
        SlotOf(&IAudio::CreateAudioCustomFilter),
        SlotOf(&IAudio::DeleteAudioCustomFilter),
        SlotOf(&IAudio::GetDSPFromAudioCustomFilter),
        SlotOf(&IAudio::SetBypassOnDSP),
        SlotOf(&IAudio::AudioManagerAwakeFromLoad),
    };
    // Ties the literal 17 in the loop below to the array's real length, so an operation added to
    // the list alone fails here.
    ASSERT_EQ(17u, sizeof(slots) / sizeof(slots[0]));
    for (size_t i = 0; i < 17; ++i)
        EXPECT_EQ((ptrdiff_t)i, slots[i]) << i;
}

// The first empty entry of a table.
template<class Table>
int FirstFree(const Table& table)
{
    // Scans from index 0, so a gap left by an unregistered callback is found before the unused
    // entries at the end.
    for (int i = 0; i < Table::kMaxCallback; ++i)
        if (table.Get(i) == nullptr)
            return i;
    // A full table has no index to give.
    return -1;
}

// Leaves an empty entry before a filled one; the empty entry's index.
template<class Table, class Function>
int MakeHole(Table& table, Function first, Function second)
{
    // The index is read before registering, because the first function lands there. With entries 0
    // and 1 taken, the first goes to 2 and the second to 3; removing the first leaves 2 empty
    // before the filled 3. The table needs two free entries for this.
    const int hole = FirstFree(table);
    table.Register(first);
    table.Register(second);
    table.Unregister(first);
    return hole;
}

// Registration takes the first empty entry of each of the three tables, also before a later filled one; a full
// table leaves the module out of it.
TEST(AudioInterface, RegistrationTakesTheFirstFreeEntryOfEachTable)
{
    ModuleManager& modules = ModuleManager::Get();
    // The initialise table takes callbacks with a pointer argument and so needs its own pair of
    // dummies; the other two tables share theirs.
    const int icalls = MakeHole(modules.registerModuleICalls, &DummyICalls, &DummyCleanup);
    const int initialize = MakeHole(modules.initializeModule, &DummyInitialize, &OtherInitialize);
    const int cleanup = MakeHole(modules.cleanupModule, &DummyICalls, &DummyCleanup);
    RegisterModule_Audio();
    // The position matters, not just the presence: with the hole at 2 and a dummy at 3, a
    // registration that appended would end up at 4.
    EXPECT_EQ(&RegisterModuleICalls_Audio, modules.registerModuleICalls.Get(icalls));
    EXPECT_EQ(&InitializeModule_Audio, modules.initializeModule.Get(initialize));
    EXPECT_EQ(&CleanupModule_Audio, modules.cleanupModule.Get(cleanup));
    // The module's callbacks and the dummies that held the later entries are taken out again, so
    // the second half starts from the tables as they were. MakeHole has already removed the first
    // dummy of each pair.
    modules.registerModuleICalls.Unregister(&RegisterModuleICalls_Audio);
    modules.initializeModule.Unregister(&InitializeModule_Audio);
    modules.cleanupModule.Unregister(&CleanupModule_Audio);
    modules.registerModuleICalls.Unregister(&DummyCleanup);
    modules.initializeModule.Unregister(&OtherInitialize);
    modules.cleanupModule.Unregister(&DummyCleanup);

    // A full initialise table: the module is left out of it only.
    int free = 0;
    for (int i = 0; i < CallbackArray<void*>::kMaxCallback; ++i)
        if (modules.initializeModule.Get(i) == nullptr)
            ++free;
    // Exactly the counted number is registered, so each call must succeed and the table is full
    // afterwards. The same function may fill several entries.
    for (int i = 0; i < free; ++i)
        ASSERT_TRUE(modules.initializeModule.Register(&DummyInitialize));
    // Each table is tried independently: the refusal by the full one must not keep the module out
    // of the other two.
    RegisterModule_Audio();
    EXPECT_FALSE(modules.initializeModule.IsRegistered(&InitializeModule_Audio));
    EXPECT_TRUE(modules.cleanupModule.IsRegistered(&CleanupModule_Audio));
    EXPECT_TRUE(modules.registerModuleICalls.IsRegistered(&RegisterModuleICalls_Audio));
    modules.initializeModule.Unregister(&DummyInitialize);
    modules.registerModuleICalls.Unregister(&RegisterModuleICalls_Audio);
    modules.cleanupModule.Unregister(&CleanupModule_Audio);
}

// Uses no fixture, because AudioModuleTest would already have published the module and the first
// null check would fail.
TEST(AudioInterface, InitialisationPublishesTheModuleAndCleanupWithdrawsIt)
{
    ASSERT_EQ(nullptr, GetIAudio());
    InitializeModule_Audio(nullptr);
    IAudio* audio = GetIAudio();
    ASSERT_NE(nullptr, audio);
    EXPECT_NE(nullptr, dynamic_cast<AudioModule*>(audio));
    InitializeModule_Audio(nullptr);
    EXPECT_EQ(audio, GetIAudio()) << "one module object";
    CleanupModule_Audio();
    EXPECT_EQ(nullptr, GetIAudio());
    // A second clean-up finds nothing published and must leave it that way.
    CleanupModule_Audio();
    EXPECT_EQ(nullptr, GetIAudio());
}

// Each operation reaches what it forwards to; the filter slots answer null until script filters exist.
TEST_F(AudioModuleTest, OperationsReachTheAudioManagerAndTheClips)
{
    Load();
    IAudio& audio = *GetIAudio();
    audio.SetListenerPause(true);
    // The two pauses are separate flags: pausing the listener must not mark the application as
    // paused.
    EXPECT_TRUE(m_Manager->GetListenerPause());
    EXPECT_FALSE(m_Manager->GetApplicationPause());
    audio.SetApplicationPause(true);
    EXPECT_TRUE(m_Manager->GetApplicationPause());
    audio.SetListenerPause(false);
    audio.SetApplicationPause(false);
    EXPECT_FALSE(m_Manager->GetListenerPause());
    EXPECT_FALSE(m_Manager->GetApplicationPause());

    // Update runs the audio manager's update, then the sound manager's.
    AudioSource* source = NewSource();
    // The source waits in the manager's scheduled list. The fixed update leaves the one entry
    // there, and the next Update empties the list.
    m_Manager->ScheduleSource(*source, 0.0);
    audio.FixedUpdate();
    EXPECT_EQ(1u, m_Manager->GetScheduledSources().size_slow()) << "the fixed update schedules nothing";
    audio.Update();
    EXPECT_TRUE(m_Manager->GetScheduledSources().empty());
    EXPECT_EQ(0, m_Manager->GetSoundManager()->GetCounters().polledWhileLoading);

    EXPECT_TRUE(audio.IsFormatSupportedByPlatform("MP3"));
    EXPECT_TRUE(audio.IsFormatSupportedByPlatform("wav"));
    EXPECT_FALSE(audio.IsFormatSupportedByPlatform("ogg"));
    EXPECT_FALSE(audio.IsFormatSupportedByPlatform("flac"));

    EXPECT_EQ(nullptr, audio.CreateAudioCustomFilter(nullptr));
    EXPECT_EQ(nullptr, audio.GetOrCreateDSPFromCustomFilter(nullptr));
    EXPECT_EQ(nullptr, audio.GetDSPFromAudioCustomFilter(nullptr));
    audio.DeleteAudioCustomFilter(nullptr);

    // The DSP is made directly on the kit so that its bypass flag can be read back without going
    // through the interface.
    FMOD::DSP* dsp = nullptr;
    ASSERT_EQ(FMOD_OK, m_Manager->GetFMODSystem()->createDSPByType(FMOD_DSP_TYPE_LOWPASS, &dsp));
    audio.SetBypassOnDSP(dsp, true);
    bool bypass = false;
    dsp->getBypass(&bypass);
    EXPECT_TRUE(bypass);
    // A null DSP must be accepted without a crash.
    audio.SetBypassOnDSP(nullptr, true);
    // Released before the awake below restarts the kit, since the DSP belongs to the system
    // running now.
    dsp->release();

    // The manager's awake through the interface restarts the kit on a changed setting.
    m_Manager->SetVirtualVoiceCount(64);
    audio.AudioManagerAwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_EQ(64, m_Manager->GetActiveConfiguration().virtualVoiceCount);

    // No result is checked for the video texture operations; the calls only have to return.
    audio.StopVideoTextures();
    audio.UpdateVideoTextures();
    audio.PauseVideoTextures();
    audio.SuspendVideoTextures();
    audio.ResumeVideoTextures();
}

TEST_F(AudioModuleTest, ClipsFromWebStreamsCheckTheAddressAndTheType)
{
    Load();
    IAudio& audio = *GetIAudio();
    struct Case
    {
        const char* url;
        bool stream;
        // With 0 the type is worked out from the address. Another value stands in for a missing
        // extension, as in the second row, which has none and still gives a clip.
        int type;
        // Null when a clip is expected, otherwise the exact text of the single entry logged.
        const char* error;
    };
    // Only the extension of the last path part counts, in either case and without the query.
    // "sound.WAV?v=2" is therefore taken as wav, while "v1.2/sound?x=y.wav" has no type: one dot
    // is in a folder name, the other in the query.
    const Case cases[] = {
        {"http://127.0.0.1/music.xm", true, 0,
         "Tracker files (XM/IT/MOD/S3M) cannot be streamed in realtime but must be fully downloaded before they can "
         "play."},
        {"http://127.0.0.1/music", false, 10, nullptr},
        {"http://127.0.0.1/music", true, 12,
         "Tracker files (XM/IT/MOD/S3M) cannot be streamed in realtime but must be fully downloaded before they can "
         "play."},
        {"http://127.0.0.1/sound.ogg", false, 0, "Streaming of 'ogg' on this platform is not supported"},
        {"http://127.0.0.1/sound.ogg", true, 0, "Streaming of 'ogg' on this platform is not supported"},
        {"http://127.0.0.1/sound", false, 0,
         "Unable to determine the audio type from the URL (http://127.0.0.1/sound) . Please specify the type."},
        {"http://127.0.0.1/v1.2/sound?x=y.wav", false, 0,
         "Unable to determine the audio type from the URL (http://127.0.0.1/v1.2/sound?x=y.wav) . Please specify the "
         "type."},
        {"http://127.0.0.1/sound.WAV?v=2", true, 0, nullptr},
        {"http://127.0.0.1/song.mp3", false, 0, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.url);
        // A fresh request for each row, so the reference counts below start from one.
        Request request;
        request.www->SetUrl(c.url);
        LogRecorder log;
        AudioClip* clip = audio.CreateAudioClipFromWWW(*request.www, c.stream, false, c.type);
        if (c.error != nullptr)
        {
            EXPECT_EQ(nullptr, clip);
            // Must stop the test on failure, because front() on an empty list is undefined.
            ASSERT_EQ(1u, log.Entries().size());
            EXPECT_EQ(c.error, log.Entries().front().text);
            EXPECT_EQ(kError, log.Entries().front().mode & kError);
            EXPECT_EQ(1, request.www->GetRefCount()) << "the failed clip let go of the stream";
            continue;
        }
        ASSERT_NE(nullptr, clip);
        EXPECT_TRUE(log.Entries().empty());
        EXPECT_TRUE(clip->IsLegacy());
        EXPECT_TRUE(clip->GetLegacyData()->fromStream);
        EXPECT_EQ(c.stream, clip->GetLegacyData()->streamed);
        EXPECT_EQ(request.www, clip->GetLegacyData()->stream);
        // One reference is the test's and one the clip's. Destroying the clip below brings the
        // count back to one, and the request's destructor drops the last.
        EXPECT_EQ(2, request.www->GetRefCount()) << "the clip keeps the stream";
        EXPECT_GE(clip->GetLegacyData()->audioQueue.capacity(), 65536u);
        EXPECT_TRUE(clip->IsDataReadable());
        EXPECT_TRUE(clip->GetSoundHandle().IsNull()) << "web-stream sounds are not made here";
        EXPECT_EQ(0.0f, clip->GetLengthSec());
        DestroySingleObject(clip);
        EXPECT_EQ(1, request.www->GetRefCount());
    }

    // A stream whose security policy does not allow it gives a clip whose data is not readable.
    Request denied;
    // The address passes the type check, so the policy alone makes the difference from the
    // readable clips above.
    denied.www->SetUrl("http://127.0.0.1/sound.wav");
    denied.www->SetSecurityPolicy(0);
    AudioClip* clip = audio.CreateAudioClipFromWWW(*denied.www, false, false, 0);
    ASSERT_NE(nullptr, clip);
    EXPECT_FALSE(clip->IsDataReadable());
    DestroySingleObject(clip);
}

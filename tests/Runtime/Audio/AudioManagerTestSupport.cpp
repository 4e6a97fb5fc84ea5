#include "AudioManagerTestSupport.h"

#include "Runtime/BaseClasses/GameObject.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>

#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Platform/ScriptRuntime/brannoc.h"
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/ManagerContext.h"

namespace audiotest
{
std::vector<bool>& ConfigurationCalls()
{
    static std::vector<bool> calls;
    return calls;
}

std::function<void(bool)>& ConfigurationHandler()
{
    static std::function<void(bool)> handler;
    return handler;
}

namespace
{
// static void AudioSettings.InvokeOnAudioConfigurationChanged(bool deviceWasChanged)
BrannocObject* InvokeOnAudioConfigurationChanged(BrannocObject*, void** args)
{
    // A value-type argument arrives as a pointer to its raw bytes, so the bool is read through
    // args[0] without unboxing.
    const bool deviceWasChanged = *static_cast<bool*>(args[0]);
    // Recorded before the handler runs, so a handler that inspects the list already finds its own
    // call there.
    ConfigurationCalls().push_back(deviceWasChanged);
    // Calling an empty std::function throws, and SetUp leaves the handler empty until a test
    // assigns one.
    if (ConfigurationHandler())
        ConfigurationHandler()(deviceWasChanged);
    return nullptr;
}

FMOD_RESULT F_CALLBACK ToneRead(FMOD_DSP_STATE* state, float* in, float* out, unsigned int length, int inchannels,
                                int outchannels)
{
    void* user = nullptr;
    reinterpret_cast<FMOD::DSP*>(state->instance)->getUserData(&user);
    Tone* tone = static_cast<Tone*>(user);
    for (unsigned int f = 0; f < length; ++f)
    {
        // The frame counter lives in the Tone, so the sine continues without a jump from one block
        // to the next. At rate 48000 and frequency 1000, frame 12 gives t = 0.00025 and the sine
        // reaches 1, so the output equals the amplitude.
        const double t = static_cast<double>(tone->frame++) / tone->rate;
        const float value = tone->amplitude * static_cast<float>(std::sin(2.0 * M_PI * tone->frequency * t));
        for (int c = 0; c < outchannels; ++c)
            out[f * outchannels + c] = value;
    }
    return FMOD_OK;
}
}

// Only the pointer is stored as user data, so the Tone must outlive every DSP created from this
// description.
FMOD_DSP_DESCRIPTION ToneDescription(Tone* tone)
{
    FMOD_DSP_DESCRIPTION description = {};
    // Copying one byte less than the array keeps the final zero from the initialiser as
    // terminator.
    std::strncpy(description.name, "Tone", sizeof(description.name) - 1);
    description.read = &ToneRead;
    description.userdata = tone;
    return description;
}

std::string WriteWav(const std::string& folder, const std::string& name, const std::vector<float>& interleaved,
                     int channels, int rate)
{
    // Creates just the last path level, so the parent must exist. The result is ignored because a
    // folder left by an earlier call is fine.
    mkdir(folder.c_str(), 0755);
    const std::string path = folder + "/" + name;
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        return "";
    // The count is in frames, not samples: 96000 floats in 2 channels are 48000 frames. Channels
    // must not be zero, and an incomplete last frame is dropped.
    sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(interleaved.size() / channels));
    sf_close(file);
    return path;
}

float Peak(const std::vector<float>& interleaved, int channels, int channel)
{
    float peak = 0.0f;
    // Steps over whole frames, so channel 1 of 2 reads indices 1, 3, 5. An empty buffer yields 0.
    for (size_t i = channel; i < interleaved.size(); i += channels)
        peak = std::max(peak, std::fabs(interleaved[i]));
    return peak;
}
}

void AudioManagerFixture::SetUpTestSuite()
{
    InitializeTestClasses();
    SetUpAudioTestSuite();
}

void AudioManagerFixture::SetUpTestSuiteWithMessages()
{
    SetUpTestSuite();
    // Class and message setup happens once per process, however many suites call this.
    static bool handlers = false;
    if (handlers)
        return;
    handlers = true;
    Korva::GameObject::InitializeMessageIdentifiers();
    Object::CallInitializeClass();
    Object::CallPostInitializeClass();
    Korva::GameObject::InitializeMessageHandlers();
}

void AudioManagerFixture::SetUpAudioTestSuite()
{
    static bool registered = false;
    if (!registered)
    {
        registered = true;
        // The script API's AudioSettings is not in this test's engine assembly: a class of the same name is.
        BrannocImage* image =
            brannoc_assembly_get_image(brannoc_domain_assembly_open(brannoc_domain_get(), "KorvaEngine.dll"));
        ASSERT_NE(nullptr, image);
        BrannocClass* settings = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine", .name = "AudioSettings"});
        brannoc::AddMethod(settings,
                           {.name = "InvokeOnAudioConfigurationChanged",
                            .thunk = &audiotest::InvokeOnAudioConfigurationChanged,
                            .parameters = {brannoc_class_get_type(brannoc::Core().Boolean)},
                            .flags = brannoc::kMethodStatic});
    }
    // Stays outside the guard so that each suite selects manual output again, before SetUp creates
    // a manager.
    FMOD_Korva_SetDefaultOutput(FMOD_OUTPUTTYPE_MANUAL);
}

void AudioManagerFixture::SetUp()
{
    audiotest::ConfigurationCalls().clear();
    audiotest::ConfigurationHandler() = nullptr;
    m_Manager =
        static_cast<AudioManager*>(Object::Produce(ClassID(AudioManager), 0, kMemBaseObject, kCreateObjectDefault));
    SetManagerPtrInContext(ManagerContext::kAudioManager, m_Manager);
}

void AudioManagerFixture::TearDown()
{
    // Dropped first, since a handler may capture locals of the finished test and the cleanup below
    // must not reach them.
    audiotest::ConfigurationHandler() = nullptr;
    for (Object* object : m_Objects)
        DestroySingleObject(object);
    m_Objects.clear();
    if (m_Manager != nullptr)
    {
        m_Manager->MainThreadCleanup();
        DestroySingleObject(m_Manager);
    }
    SetManagerPtrInContext(ManagerContext::kAudioManager, nullptr);
    // Checked last, because anything still alive before the manager is destroyed would count as a
    // leak.
    EXPECT_EQ(0, GetFMODLiveAllocationCount()) << "the kit freed everything it allocated";
}

void AudioManagerFixture::Load()
{
    m_Manager->CheckConsistency();
    m_Manager->AwakeFromLoad(kDidLoadFromDisk);
}

AudioSource* AudioManagerFixture::NewSource()
{
    AudioSource* source =
        static_cast<AudioSource*>(Object::Produce(ClassID(AudioSource), 0, kMemBaseObject, kCreateObjectDefault));
    // TearDown destroys whatever is listed here, so a test must not destroy the source itself.
    m_Objects.push_back(source);
    return source;
}

AudioListener* AudioManagerFixture::NewListener()
{
    AudioListener* listener =
        static_cast<AudioListener*>(Object::Produce(ClassID(AudioListener), 0, kMemBaseObject, kCreateObjectDefault));
    m_Objects.push_back(listener);
    return listener;
}

std::vector<float> AudioManagerFixture::Render(unsigned int blocks)
{
    int channels = 0;
    m_Manager->GetFMODSystem()->getSoftwareFormat(nullptr, nullptr, &channels, nullptr, nullptr, nullptr);
    // Holds interleaved samples: 4 blocks of 1024 frames in stereo need 8192 floats. The cast
    // widens the product before it can overflow unsigned int.
    std::vector<float> out(static_cast<size_t>(blocks) * BlockLength() * channels);
    EXPECT_EQ(FMOD_OK, m_Manager->GetFMODSystem()->renderManual(blocks, out.data()));
    return out;
}

unsigned int AudioManagerFixture::BlockLength() const
{
    unsigned int length = 0;
    m_Manager->GetFMODSystem()->getDSPBufferSize(&length, nullptr);
    return length;
}

int AudioManagerFixture::OutputRate() const
{
    int rate = 0;
    m_Manager->GetFMODSystem()->getSoftwareFormat(&rate, nullptr, nullptr, nullptr, nullptr, nullptr);
    return rate;
}

/*
 * Carries a sound from opening to release, counts who still uses it, and starts voices on it.
 * UpdateLoadState is polled and moves the instance on until it is loaded or has failed.
 * CreateChannel starts a voice at once on a loaded sound, and parks it in the waiting list while
 * the sound is loading or the kit is not ready. Handles share one counted record with the
 * instance, and each voice holds a handle too, so dropping handles disposes a sound only after
 * callers and voices have both let go.
 */
#include "Runtime/Audio/sound/SoundHandle.h"

#include "Platform/AudioKit/fmod_errors.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/sound/SoundChannel.h"
#include "Runtime/Audio/sound/SoundManager.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

namespace
{
void LogKitError(FMOD_RESULT result, const char* file, int line, const char* call)
{
    if (result != FMOD_OK)
        DebugStringToFile(Format("%s(%d) : Error executing %s (%s)", file, line, call, FMOD_ErrorString(result)).c_str(),
                          0, file, line, kError);
}
}

#define SOUND_CALL(x) LogKitError((x), __FILE__, __LINE__, #x)

// SoundHandle

SoundHandle::SoundHandle(SharedData* data) : m_Data(data)
{
    if (m_Data != nullptr)
        m_Data->AddRef();
}

SoundHandle::SoundHandle(const SoundHandle& other) : m_Data(other.m_Data)
{
    if (m_Data != nullptr)
        m_Data->AddRef();
}

SoundHandle& SoundHandle::operator=(const SoundHandle& other)
{
    if (other.m_Data != nullptr)
        other.m_Data->AddRef();
    ReleaseIfNotReferenced();
    m_Data = other.m_Data;
    return *this;
}

SoundHandle::~SoundHandle()
{
    ReleaseIfNotReferenced();
}

void SoundHandle::Release()
{
    ReleaseIfNotReferenced();
}

// A sound with one outside handle and one voice has a count of 3: its own, the handle's and the
// voice's. Dropping the handle leaves 2 and nothing happens; when the voice ends the count is 1
// and the sound is disposed. A sound still loading is left alone here.
void SoundHandle::ReleaseIfNotReferenced()
{
    SharedData* data = m_Data;
    m_Data = nullptr;
    if (data == nullptr)
        return;
    // Read before the count drops: if the instance is already gone, the Release below may free the
    // record.
    Instance* instance = data->Get();
    data->Release(data->GetMemoryLabel());
    // The instance holds the last count itself: nobody else can reach it.
    if (instance != nullptr && instance->GetReferenceCount() == 1 && instance->IsLoadedOrFailed())
    {
        if (SoundManager* manager = GetSoundManager())
            manager->DisposeSound(instance);
    }
}

SoundHandleAPI SoundHandle::operator->() const
{
    AUDIO_MAINTHREAD_CHECK();
    return SoundHandleAPI(GetInstance());
}

SoundChannel SoundHandle::CreateChannel(bool paused)
{
    AUDIO_MAINTHREAD_CHECK();
    Instance* instance = GetInstance();
    if (instance == nullptr)
        return SoundChannel();
    // The handle itself is passed on because a sound limited to one channel may be replaced: after
    // the call this handle can refer to another instance.
    return instance->CreateChannel(*this, paused);
}

float SoundHandleAPI::GetLengthMS() const
{
    AUDIO_MAINTHREAD_CHECK();
    // A result of 0 stands alike for no sound, one not loaded yet and a failed query.
    if (m_Instance == nullptr || m_Instance->m_LoadState != SoundHandle::kLoadStateLoaded || m_Instance->m_Sound == nullptr)
        return 0.0f;
    unsigned int length = 0;
    const FMOD_RESULT result = m_Instance->m_Sound->getLength(&length, FMOD_TIMEUNIT_MS);
    SOUND_CALL(result);
    return result == FMOD_OK ? static_cast<float>(length) : 0.0f;
}

// SoundHandle::Instance

SoundHandle::Instance::Instance(int subsoundIndex, FMOD_MODE mode, uint32_t flags, const StreamedResource& resource,
                                SampleClip* clip)
    : m_Node(this)
    , m_UserData(this)
    , m_SubsoundIndex(subsoundIndex)
    , m_FSB(nullptr)
    , m_Sound(nullptr)
    , m_LoadState(kLoadStateNone)
    , m_Mode(mode)
    , m_Flags(flags)
    , m_Clip(clip)
    , m_ClipPtr(clip)
    , m_Resource(resource)
    , m_RingNext(this)
    , m_RingPrev(this)
    , m_UpdateCount(0)
    , m_Disposed(false)
{
    m_WeakData = KORVA_NEW(SharedData, kMemAudio)(this, kMemAudio);
}

SoundHandle::Instance::~Instance()
{
    AUDIO_MAINTHREAD_CHECK();
    // Handles turn empty first, so that channels letting go of their handles below do not come back here.
    m_WeakData->Clear();
    StopChannels();
    // Voices whose end the kit has yet to report may still be linked here. They are detached now,
    // because their destructors run after these lists are gone.
    m_Channels.clear();
    m_WaitingChannels.clear();
    LeaveRing();
    // One release is enough: freeing a bank also frees its subsounds, and for a plain file m_FSB
    // is null and m_Sound is the object to free.
    if (m_FSB != nullptr)
    {
        const FMOD_RESULT result = m_FSB->release();
        if (result != FMOD_OK)
            LogKitError(result, __FILE__, __LINE__, "m_FSB->release()");
    }
    else if (m_Sound != nullptr)
    {
        const FMOD_RESULT result = m_Sound->release();
        if (result != FMOD_OK)
            LogKitError(result, __FILE__, __LINE__, "m_Sound->release()");
    }
    m_FSB = nullptr;
    m_Sound = nullptr;
    m_Node.RemoveFromList();
    m_WeakData->Release(kMemAudio);
    m_WeakData = nullptr;
}

void SoundHandle::Instance::StopChannels()
{
    // Deleting a voice unlinks its node from this very list, so the walk needs an iterator that
    // survives the removal of the current node.
    SafeIterator<ChannelList> it(m_Channels);
    while (ListNode<SoundChannelInstance>* node = it.Next())
    {
        SoundChannelInstance* channel = node->GetData();
        if (channel->GetFMODChannel() != nullptr)
        {
            // The kit reports the end with its next update, which deletes the instance.
            channel->Stop();
            continue;
        }
        // A channel that never got a kit channel can no longer get one: nothing else would ever free it.
        korva_delete(channel, kMemAudio);
    }
}

void SoundHandle::Instance::LinkIntoRing(Instance& other)
{
    if (&other == this)
        return;
    other.LeaveRing();
    // With a ring A, B and C inserted after A, the order becomes A, C, B. The old m_RingNext is
    // still needed by the first and third assignments, so it is overwritten last.
    other.m_RingNext = m_RingNext;
    other.m_RingPrev = this;
    m_RingNext->m_RingPrev = &other;
    m_RingNext = &other;
}

// A node on its own points to itself, so the call then changes nothing. That lets both Dispose and
// the destructor make it without a test.
void SoundHandle::Instance::LeaveRing()
{
    m_RingPrev->m_RingNext = m_RingNext;
    m_RingNext->m_RingPrev = m_RingPrev;
    m_RingNext = this;
    m_RingPrev = this;
}

// Makes at most one transition per call. While the kit is still opening, the state stays as it is
// and the next poll asks again.
void SoundHandle::Instance::UpdateLoadState()
{
    FMOD_OPENSTATE state = FMOD_OPENSTATE_READY;
    switch (m_LoadState)
    {
        case kLoadStateOpeningBank:
        {
            if (m_FSB == nullptr || m_FSB->getOpenState(&state, nullptr, nullptr, nullptr) != FMOD_OK)
                return;
            if (state == FMOD_OPENSTATE_ERROR)
            {
                m_LoadState = kLoadStateFailed;
                return;
            }
            if (state != FMOD_OPENSTATE_READY)
                return;
            SOUND_CALL(m_FSB->setUserData(&m_UserData));
            int subsounds = 0;
            SOUND_CALL(m_FSB->getNumSubSounds(&subsounds));
            if (subsounds == 0)
            {
                // A plain file: the bank is the sound.
                m_Sound = m_FSB;
                m_FSB = nullptr;
                m_LoadState = kLoadStateLoaded;
                return;
            }
            const FMOD_RESULT result = m_FSB->getSubSound(m_SubsoundIndex, &m_Sound);
            SOUND_CALL(result);
            // A subsound has an open state of its own, so it is polled in the next state before
            // the sound counts as loaded.
            m_LoadState = result == FMOD_OK && m_Sound != nullptr ? kLoadStateOpeningSubsound : kLoadStateFailed;
            return;
        }
        case kLoadStateOpeningSubsound:
        {
            if (m_Sound == nullptr || m_Sound->getOpenState(&state, nullptr, nullptr, nullptr) != FMOD_OK)
                return;
            if (state == FMOD_OPENSTATE_ERROR)
                m_LoadState = kLoadStateFailed;
            else if (state == FMOD_OPENSTATE_READY)
            {
                SOUND_CALL(m_Sound->setUserData(&m_UserData));
                m_LoadState = kLoadStateLoaded;
            }
            return;
        }
        default:
            return;
    }
}

FMOD_RESULT SoundHandle::Instance::StartChannel(SoundChannelInstance& channel)
{
    SoundManager* manager = GetSoundManager();
    if (manager == nullptr || m_Sound == nullptr)
        return FMOD_ERR_INVALID_HANDLE;
    FMOD::Channel* kitChannel = nullptr;
    // Started paused, so that SetFMODChannel can apply the buffered values before anything is
    // heard; it then sets the voice's own pause state.
    const FMOD_RESULT result = manager->GetSystem()->playSound(FMOD_CHANNEL_FREE, m_Sound, true, &kitChannel);
    const int clipID = GetClipInstanceID();
    switch (result)
    {
        case FMOD_OK:
            channel.SetFMODChannel(kitChannel);
            return FMOD_OK;
        case FMOD_ERR_CHANNEL_ALLOC:
            DebugStringToFile("Ran out of virtual channels. Sound will not be played.", 0, __FILE__, __LINE__,
                              kScriptingWarning, clipID);
            return result;
        case FMOD_ERR_NOTREADY:
            DebugStringToFile(
                Format("Streaming system overload -- deferring playback. FMOD Error: %s", FMOD_ErrorString(result)).c_str(),
                0, __FILE__, __LINE__, kScriptingWarning, clipID);
            return result;
        default:
            DebugStringToFile(Format("Sound could not be played. FMOD Error: %s", FMOD_ErrorString(result)).c_str(), 0,
                              __FILE__, __LINE__, kError, clipID);
            return result;
    }
}

SoundChannel SoundHandle::Instance::CreateChannel(SoundHandle& handle, bool paused)
{
    AUDIO_MAINTHREAD_CHECK();
    SoundManager* manager = GetSoundManager();
    if (manager == nullptr || m_LoadState == kLoadStateFailed || m_LoadState == kLoadStateNone)
        return SoundChannel();
    if (m_Disposed)
    {
        DebugStringToFile("Error: Trying to play disposed sound!\n", 0, __FILE__, __LINE__, kError,
                          GetClipInstanceID());
        return SoundChannel();
    }

    // A voice that merely waits also sits in m_Channels, so it already counts as using the sound.
    if ((m_Flags & kFlagOneChannelPerSound) != 0 && !m_Channels.empty())
    {
        // This sound already plays: another instance of the resource plays the new channel.
        SoundHandle other = manager->GetHandle(m_Resource, m_SubsoundIndex, m_Mode, m_Flags, m_ClipPtr, true);
        Instance* instance = other.GetInstance();
        if (instance == nullptr)
            return SoundChannel();
        LinkIntoRing(*instance);
        if (instance->m_LoadState == kLoadStateFailed)
        {
            manager->DisposeSound(instance);
            return SoundChannel();
        }
        // The caller's handle moves to the other instance, so that later calls through it act on
        // the sound that has the new voice.
        handle = other;
        return instance->CreateChannel(handle, paused);
    }

    // The voice keeps its own copy of the handle and so keeps the sound referenced.
    SoundChannel channel = SoundChannel::Create(handle, paused);
    SoundChannelInstance* channelInstance = channel.GetInstance();
    manager->AddChannel(*channelInstance);
    if (m_LoadState == kLoadStateLoaded)
    {
        const FMOD_RESULT result = StartChannel(*channelInstance);
        if (result == FMOD_OK)
        {
            m_Channels.push_back(channelInstance->m_SoundNode);
            return channel;
        }
        if (result != FMOD_ERR_NOTREADY)
        {
            channel.Release();
            // The caller's handle still holds a count, so deleting the voice, which drops its own,
            // does not dispose this sound in the middle of the method.
            korva_delete(channelInstance, kMemAudio);
            return SoundChannel();
        }
        // Not ready: the channel waits, and the sound goes back to the polled list so that the next update retries.
        manager->GetLoadingSounds().push_back(m_Node);
    }
    // A waiting voice goes into both lists: through m_Channels StopChannels can reach it, and
    // m_WaitingChannels holds it as not yet started.
    m_Channels.push_back(channelInstance->m_SoundNode);
    m_WaitingChannels.push_back(channelInstance->m_WaitingNode);
    return channel;
}

void SoundHandle::Instance::Dispose()
{
    // Cleared first, because voices deleted by StopChannels drop their handles to this sound. If
    // the record still led here, the last of them could call DisposeSound ahead of the call below.
    m_WeakData->Clear();
    StopChannels();
    LeaveRing();
    if (SoundManager* manager = GetSoundManager())
        manager->DisposeSound(this);
}

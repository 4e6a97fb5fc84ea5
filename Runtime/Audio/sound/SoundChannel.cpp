/*
 * Keeps the settings of one voice and pushes them to its kit channel, whether they were made
 * before or after that channel existed. A buffered setter stores its value, then marks a pending
 * bit if there is no kit channel or calls the kit at once if there is. SetFMODChannel attaches the
 * channel and flushes the buffer, followed by volume, pitch and pause; Update retries start
 * positions the kit was not ready for. When the kit reports the channel's end, FMODChannelCallback
 * deletes the instance, whose destructor empties the weak handles through their shared record and
 * lets go of the sound.
 */
#include "Runtime/Audio/sound/SoundChannel.h"

#include <cstdlib>
#include <cstring>

#include "Platform/AudioKit/fmod_errors.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/CRC.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

namespace
{
FMOD_RESULT LogIfFailed(FMOD_RESULT result, const char* file, int line, const char* call)
{
    if (result != FMOD_OK)
        DebugStringToFile(Format("%s(%d) : Error executing %s (%s)", file, line, call, FMOD_ErrorString(result)).c_str(),
                          0, file, line, kError);
    return result;
}
}

// A kit call whose failure is logged with its call text; evaluates to the kit's result.
#define CHANNEL_CALL(x) LogIfFailed((x), __FILE__, __LINE__, #x)

// Every operation: main thread only; the inert instance answers with the invalid-handle code.
#define INSTANCE_CHECK()                                                                                             \
    AUDIO_MAINTHREAD_CHECK();                                                                                        \
    if (IsNull())                                                                                                    \
    return FMOD_ERR_INVALID_HANDLE

// Ends the process when called off the main thread, so callers need no test after it.
void __audio_mainthread_check_internal(const char* name)
{
    if (Thread::CurrentThreadIsMainThread())
        return;
    ErrorString(Format("Function %s may only be called from main thread!", name).c_str());
    std::abort();
}

// The CRC covers the characters without the terminating zero, so equal names give equal tags. The
// name must not be null, since strlen reads it.
uint32_t ComputeSoundUserDataTag(const char* name)
{
    return CRCDone(CRCFeed(CRCBegin(), name, std::strlen(name)));
}

// SoundChannel

SoundChannel::SoundChannel(SharedData* data) : m_Data(data)
{
    if (m_Data != nullptr)
        m_Data->AddRef();
}

SoundChannel::SoundChannel(const SoundChannel& other) : m_Data(other.m_Data)
{
    if (m_Data != nullptr)
        m_Data->AddRef();
}

SoundChannel& SoundChannel::operator=(const SoundChannel& other)
{
    if (other.m_Data != nullptr)
        other.m_Data->AddRef();
    Release();
    m_Data = other.m_Data;
    return *this;
}

SoundChannel::~SoundChannel()
{
    Release();
}

void SoundChannel::Release()
{
    SharedData* data = m_Data;
    m_Data = nullptr;
    if (data != nullptr)
        data->Release(data->GetMemoryLabel());
}

SoundChannel SoundChannel::Create(const SoundHandle& sound, bool paused)
{
    AUDIO_MAINTHREAD_CHECK();
    // The handle returned below does not own this instance: dropping it deletes nothing. The
    // record's count is then 2, one held by the instance itself and one by the handle.
    SoundChannelInstance* instance = KORVA_NEW(SoundChannelInstance, kMemAudio)(sound, paused);
    return instance->GetHandle();
}

SoundChannelInstance* SoundChannel::operator->() const
{
    AUDIO_MAINTHREAD_CHECK();
    SoundChannelInstance* instance = GetInstance();
    return instance != nullptr ? instance : SoundChannelInstance::GetNullInstance();
}

// ParameterBuffer

// Applies one pending property and clears its bit.
#define APPLY_PENDING(bit, call)                                                                                     \
    if (IsPending(bit))                                                                                              \
    {                                                                                                                \
        CHANNEL_CALL(call);                                                                                          \
        pendingMask &= ~(bit);                                                                                       \
    }

// A start position the kit cannot take yet stays pending for the next update.
void SoundChannelInstance::ParameterBuffer::ApplyPosition(FMOD::Channel* channel, uint32_t bit, unsigned int value,
                                                          FMOD_TIMEUNIT unit, const char* call)
{
    if (!IsPending(bit))
        return;
    const FMOD_RESULT result = channel->setPosition(value, unit);
    // Only "not ready" keeps the bit. Any other result, a failure included, clears it, so a
    // position the kit refuses is logged once and not tried again.
    if (result == FMOD_ERR_NOTREADY)
    {
        SetPending(bit);
        return;
    }
    pendingMask &= ~bit;
    LogIfFailed(result, __FILE__, __LINE__, call);
}

void SoundChannelInstance::ParameterBuffer::Apply(FMOD::Channel* channel)
{
    if (!IsPending(kSomethingPending))
        return;
    // Cleared before the steps because ApplyPosition may set it again. With only a PCM position
    // waiting, the mask is 0x80000008 and becomes 0x00000008 here; a kit that is not ready brings
    // back 0x80000008, while success leaves 0. Clearing it after the steps would make the next
    // Apply return at once.
    pendingMask &= ~kSomethingPending;

    APPLY_PENDING(kMute, channel->setMute(mute));
    APPLY_PENDING(kCallback, channel->setCallback(callback));
    APPLY_PENDING(kLoop, channel->setMode(loop ? FMOD_LOOP_NORMAL : FMOD_LOOP_OFF));
    ApplyPosition(channel, kPositionPCM, positionPCM, FMOD_TIMEUNIT_PCM,
                  "channel->setPosition(positionPCM, FMOD_TIMEUNIT_PCM)");
    ApplyPosition(channel, kPositionMS, positionMS, FMOD_TIMEUNIT_MS,
                  "channel->setPosition(positionMS, FMOD_TIMEUNIT_MS)");
    APPLY_PENDING(kChannelGroup, channel->setChannelGroup(channelGroup));
    APPLY_PENDING(kPriority, channel->setPriority(priority));
    APPLY_PENDING(kReverbProperties, channel->setReverbProperties(&reverbProperties));
    // Each delay type has its own bit and array slot: types 1, 2 and 3 use the bits 0x100, 0x200
    // and 0x400. Slot 0 of the arrays stays unused, because setDelay turns away types below the
    // first one.
    for (int type = FMOD_DELAYTYPE_DSPCLOCK_START; type <= FMOD_DELAYTYPE_DSPCLOCK_PAUSE; ++type)
    {
        if (!IsPending(DelayBit(type)))
            continue;
        CHANNEL_CALL(channel->setDelay(static_cast<FMOD_DELAYTYPE>(type), delayHi[type], delayLo[type]));
        pendingMask &= ~DelayBit(type);
    }
    APPLY_PENDING(kPan, channel->setPan(pan));
    APPLY_PENDING(k3DAttributes, channel->set3DAttributes(&position, &velocity));
    APPLY_PENDING(kConeOrientation, channel->set3DConeOrientation(&coneOrientation));
    APPLY_PENDING(kConeSettings, channel->set3DConeSettings(coneInsideAngle, coneOutsideAngle, coneOutsideVolume));
    APPLY_PENDING(kDopplerLevel, channel->set3DDopplerLevel(dopplerLevel));
    APPLY_PENDING(kMinMaxDistance, channel->set3DMinMaxDistance(minDistance, maxDistance));
    APPLY_PENDING(kPanLevel, channel->set3DPanLevel(panLevel));
    APPLY_PENDING(kSpread, channel->set3DSpread(spread));
}

// SoundChannelInstance

SoundChannelInstance::SoundChannelInstance(const SoundHandle& sound, bool paused)
    : m_SoundNode(this)
    , m_WaitingNode(this)
    , m_ManagerNode(this)
    , m_Buffer()
    , m_UserData(this)
    , m_FMODChannel(nullptr)
    , m_BaseFrequency(0.0f)
    , m_Sound(sound)
    , m_Volume(1.0f)
    , m_VolumeScale(1.0f)
    , m_Pitch(1.0f)
    , m_Paused(paused)
    , m_StopRequested(false)
    , m_Owner(nullptr)
    , m_Flags(0)
{
    // The record starts with the count that belongs to this instance, and the destructor gives it
    // back. Handles add their own counts, so the record outlives the instance while a handle
    // remains.
    m_WeakData = KORVA_NEW(SoundChannel::SharedData, kMemAudio)(this, kMemAudio);
}

SoundChannelInstance::SoundChannelInstance(NullTag)
    : m_SoundNode(this)
    , m_WaitingNode(this)
    , m_ManagerNode(this)
    , m_Buffer()
    , m_UserData(this)
    , m_FMODChannel(nullptr)
    , m_BaseFrequency(0.0f)
    , m_Volume(1.0f)
    , m_VolumeScale(1.0f)
    , m_Pitch(1.0f)
    , m_Paused(false)
    , m_StopRequested(false)
    , m_Owner(nullptr)
    , m_Flags(0)
    , m_WeakData(nullptr)
{
}

// Does not stop a kit channel, so deletion is for instances without one: the end callback sets the
// pointer to null first, and the sound directly deletes only voices that never received one.
SoundChannelInstance::~SoundChannelInstance()
{
    if (IsNull())
        return;
    AUDIO_MAINTHREAD_CHECK();
    // The owner is told while the record still points here, so the handle it receives resolves to
    // this instance. After Clear that handle would already read as empty.
    if (m_Owner != nullptr)
        m_Owner->UnbindFromChannelInstance(GetHandle());
    m_SoundNode.RemoveFromList();
    m_WaitingNode.RemoveFromList();
    m_ManagerNode.RemoveFromList();
    m_WeakData->Clear();
    m_WeakData->Release(kMemAudio);
    m_WeakData = nullptr;
    // Comes last because it may drop the sound's final outside reference and have it disposed; by
    // now the nodes above are out of that sound's lists.
    m_Sound.Release();
}

SoundChannelInstance* SoundChannelInstance::GetNullInstance()
{
    // One object serves all empty handles and is built at the first call. The setters skip it, so
    // a value set through one empty handle does not show up through another.
    static SoundChannelInstance s_NullInstance{NullTag()};
    return &s_NullInstance;
}

SoundChannel SoundChannelInstance::GetHandle()
{
    return SoundChannel(m_WeakData);
}

// Stores nothing itself: with no kit channel yet the property waits in the buffer, else it goes to the channel now.
#define BUFFERED_APPLY(bit, call)                                                                                    \
    if (m_FMODChannel == nullptr)                                                                                    \
    {                                                                                                                \
        m_Buffer.SetPending(bit);                                                                                    \
        return FMOD_OK;                                                                                              \
    }                                                                                                                \
    m_Buffer.pendingMask &= ~(bit);                                                                                  \
    return CHANNEL_CALL(call)

// The common form of a setter of one buffered property.
#define BUFFERED_SETTER(bit, store, call)                                                                            \
    INSTANCE_CHECK();                                                                                                \
    store;                                                                                                           \
    BUFFERED_APPLY(bit, call)

FMOD_RESULT SoundChannelInstance::set3DAttributes(const FMOD_VECTOR* position, const FMOD_VECTOR* velocity)
{
    INSTANCE_CHECK();
    // A null pointer leaves the stored vector as it was, but without a kit channel the call still
    // marks both vectors as pending, since they share one bit. With a kit channel the caller's own
    // pointers are passed on, null included.
    if (position != nullptr)
        m_Buffer.position = *position;
    if (velocity != nullptr)
        m_Buffer.velocity = *velocity;
    BUFFERED_APPLY(ParameterBuffer::k3DAttributes, m_FMODChannel->set3DAttributes(position, velocity));
}

FMOD_RESULT SoundChannelInstance::set3DConeOrientation(const FMOD_VECTOR* orientation)
{
    INSTANCE_CHECK();
    if (orientation == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    m_Buffer.coneOrientation = *orientation;
    BUFFERED_APPLY(ParameterBuffer::kConeOrientation, m_FMODChannel->set3DConeOrientation(&m_Buffer.coneOrientation));
}

FMOD_RESULT SoundChannelInstance::set3DConeSettings(float insideAngle, float outsideAngle, float outsideVolume)
{
    // The outer parentheses make the three assignments one macro argument; without them the commas
    // would split it. The three values share one bit and are applied together.
    BUFFERED_SETTER(ParameterBuffer::kConeSettings,
                    (m_Buffer.coneInsideAngle = insideAngle, m_Buffer.coneOutsideAngle = outsideAngle,
                     m_Buffer.coneOutsideVolume = outsideVolume),
                    m_FMODChannel->set3DConeSettings(insideAngle, outsideAngle, outsideVolume));
}

FMOD_RESULT SoundChannelInstance::set3DDopplerLevel(float level)
{
    // Without a kit channel a level of 0.5 is stored, bits 15 and 31 are set and FMOD_OK comes
    // back. That result means stored, not accepted: if the kit later refuses the value, Apply only
    // logs it.
    BUFFERED_SETTER(ParameterBuffer::kDopplerLevel, m_Buffer.dopplerLevel = level,
                    m_FMODChannel->set3DDopplerLevel(level));
}

FMOD_RESULT SoundChannelInstance::set3DMinMaxDistance(float minDistance, float maxDistance)
{
    BUFFERED_SETTER(ParameterBuffer::kMinMaxDistance,
                    (m_Buffer.minDistance = minDistance, m_Buffer.maxDistance = maxDistance),
                    m_FMODChannel->set3DMinMaxDistance(minDistance, maxDistance));
}

FMOD_RESULT SoundChannelInstance::set3DPanLevel(float level)
{
    BUFFERED_SETTER(ParameterBuffer::kPanLevel, m_Buffer.panLevel = level, m_FMODChannel->set3DPanLevel(level));
}

FMOD_RESULT SoundChannelInstance::set3DSpread(float angle)
{
    BUFFERED_SETTER(ParameterBuffer::kSpread, m_Buffer.spread = angle, m_FMODChannel->set3DSpread(angle));
}

FMOD_RESULT SoundChannelInstance::setCallback(FMOD_CHANNEL_CALLBACK callback)
{
    BUFFERED_SETTER(ParameterBuffer::kCallback, m_Buffer.callback = callback, m_FMODChannel->setCallback(callback));
}

FMOD_RESULT SoundChannelInstance::setChannelGroup(FMOD::ChannelGroup* group)
{
    // Only the pointer is buffered, so the group must still exist when the kit channel arrives.
    BUFFERED_SETTER(ParameterBuffer::kChannelGroup, m_Buffer.channelGroup = group,
                    m_FMODChannel->setChannelGroup(group));
}

FMOD_RESULT SoundChannelInstance::setDelay(FMOD_DELAYTYPE type, unsigned int hi, unsigned int lo)
{
    INSTANCE_CHECK();
    // This test has to come before the array index and the bit: type 0 would make DelayBit shift
    // by -1, which is undefined.
    if (type < FMOD_DELAYTYPE_DSPCLOCK_START || type > FMOD_DELAYTYPE_DSPCLOCK_PAUSE)
        return FMOD_ERR_INVALID_PARAM;
    m_Buffer.delayHi[type] = hi;
    m_Buffer.delayLo[type] = lo;
    BUFFERED_APPLY(ParameterBuffer::DelayBit(type), m_FMODChannel->setDelay(type, hi, lo));
}

FMOD_RESULT SoundChannelInstance::setPan(float pan)
{
    BUFFERED_SETTER(ParameterBuffer::kPan, m_Buffer.pan = pan, m_FMODChannel->setPan(pan));
}

FMOD_RESULT SoundChannelInstance::setPriority(int priority)
{
    BUFFERED_SETTER(ParameterBuffer::kPriority, m_Buffer.priority = priority, m_FMODChannel->setPriority(priority));
}

FMOD_RESULT SoundChannelInstance::setReverbProperties(const FMOD_REVERB_CHANNELPROPERTIES* properties)
{
    INSTANCE_CHECK();
    if (properties == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    m_Buffer.reverbProperties = *properties;
    BUFFERED_APPLY(ParameterBuffer::kReverbProperties, m_FMODChannel->setReverbProperties(properties));
}

FMOD_RESULT SoundChannelInstance::setMute(bool mute)
{
    BUFFERED_SETTER(ParameterBuffer::kMute, m_Buffer.mute = mute, m_FMODChannel->setMute(mute));
}

FMOD_RESULT SoundChannelInstance::SetLoop(bool loop)
{
    BUFFERED_SETTER(ParameterBuffer::kLoop, m_Buffer.loop = loop,
                    m_FMODChannel->setMode(loop ? FMOD_LOOP_NORMAL : FMOD_LOOP_OFF));
}

// Needs a kit channel, which the callers test for first; a bit other than kPositionPCM is taken as
// milliseconds. "Not ready" is returned as FMOD_OK because the value stays in the buffer and
// Update tries again. Other failures clear the bit, are logged and reach the caller.
FMOD_RESULT SoundChannelInstance::ApplyPosition(uint32_t bit)
{
    const bool pcm = bit == ParameterBuffer::kPositionPCM;
    const FMOD_RESULT result = pcm ? m_FMODChannel->setPosition(m_Buffer.positionPCM, FMOD_TIMEUNIT_PCM)
                                   : m_FMODChannel->setPosition(m_Buffer.positionMS, FMOD_TIMEUNIT_MS);
    if (result == FMOD_ERR_NOTREADY)
    {
        m_Buffer.SetPending(bit);
        return FMOD_OK;
    }
    m_Buffer.pendingMask &= ~bit;
    return pcm ? LogIfFailed(result, __FILE__, __LINE__,
                             "m_FMODChannel->setPosition(m_Buffer.positionPCM, FMOD_TIMEUNIT_PCM)")
               : LogIfFailed(result, __FILE__, __LINE__,
                             "m_FMODChannel->setPosition(m_Buffer.positionMS, FMOD_TIMEUNIT_MS)");
}

FMOD_RESULT SoundChannelInstance::SetPositionPCM(unsigned int samples)
{
    INSTANCE_CHECK();
    // Stored before the attempt, since ApplyPosition reads it from the buffer. A newer call
    // overwrites a value still waiting, so a retry uses the latest one.
    m_Buffer.positionPCM = samples;
    if (m_FMODChannel == nullptr)
    {
        m_Buffer.SetPending(ParameterBuffer::kPositionPCM);
        return FMOD_OK;
    }
    return ApplyPosition(ParameterBuffer::kPositionPCM);
}

FMOD_RESULT SoundChannelInstance::SetPositionMS(unsigned int milliseconds)
{
    INSTANCE_CHECK();
    m_Buffer.positionMS = milliseconds;
    if (m_FMODChannel == nullptr)
    {
        m_Buffer.SetPending(ParameterBuffer::kPositionMS);
        return FMOD_OK;
    }
    return ApplyPosition(ParameterBuffer::kPositionMS);
}

FMOD_RESULT SoundChannelInstance::getDelay(FMOD_DELAYTYPE type, unsigned int* hi, unsigned int* lo)
{
    INSTANCE_CHECK();
    if (type < FMOD_DELAYTYPE_DSPCLOCK_START || type > FMOD_DELAYTYPE_DSPCLOCK_PAUSE)
        return FMOD_ERR_INVALID_PARAM;
    if (hi != nullptr)
        *hi = m_Buffer.delayHi[type];
    if (lo != nullptr)
        *lo = m_Buffer.delayLo[type];
    return FMOD_OK;
}

FMOD_RESULT SoundChannelInstance::getReverbProperties(FMOD_REVERB_CHANNELPROPERTIES* properties)
{
    INSTANCE_CHECK();
    if (properties == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    if (m_FMODChannel == nullptr)
    {
        *properties = m_Buffer.reverbProperties;
        return FMOD_OK;
    }
    return CHANNEL_CALL(m_FMODChannel->getReverbProperties(properties));
}

FMOD_RESULT SoundChannelInstance::isPlaying(bool* playing)
{
    // The inert instance returns here before *playing is written, so a caller with a possibly
    // empty handle has to check the result or preset the variable.
    INSTANCE_CHECK();
    if (playing == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *playing = false;
    if (m_FMODChannel == nullptr)
        return FMOD_OK;
    return CHANNEL_CALL(m_FMODChannel->isPlaying(playing));
}

FMOD_RESULT SoundChannelInstance::UpdateVolume()
{
    INSTANCE_CHECK();
    if (m_FMODChannel == nullptr)
        return FMOD_OK;
    // With volume 0.5 and scale 0.5 a one-shot plays at 0.25 and any other voice at 0.5; there the
    // scale stays stored without effect.
    const float volume = IsOneShot() ? m_Volume * m_VolumeScale : m_Volume;
    return CHANNEL_CALL(m_FMODChannel->setVolume(volume));
}

FMOD_RESULT SoundChannelInstance::UpdatePitch()
{
    INSTANCE_CHECK();
    if (m_FMODChannel == nullptr)
        return FMOD_OK;
    // A pitch of 1.5 on a base of 44100 gives 66150. The base is 0 until SetFMODChannel has read
    // it from the kit.
    const float frequency = m_Pitch * m_BaseFrequency;
    return CHANNEL_CALL(m_FMODChannel->setFrequency(frequency));
}

FMOD_RESULT SoundChannelInstance::UpdatePauseState()
{
    INSTANCE_CHECK();
    if (m_FMODChannel == nullptr)
        return FMOD_OK;
    const bool paused = m_Paused;
    return CHANNEL_CALL(m_FMODChannel->setPaused(paused));
}

FMOD_RESULT SoundChannelInstance::Stop()
{
    INSTANCE_CHECK();
    if (m_FMODChannel == nullptr)
    {
        m_StopRequested = true;
        return FMOD_OK;
    }
    // The instance is deleted by the end callback, not by this method, so afterwards reach it
    // through a handle and not through a kept pointer.
    return CHANNEL_CALL(m_FMODChannel->stop());
}

FMOD_RESULT SoundChannelInstance::SetFMODChannel(FMOD::Channel* fmodchannel)
{
    INSTANCE_CHECK();
    m_FMODChannel = fmodchannel;
    if (fmodchannel == nullptr)
        return FMOD_OK;
    // The order matters: the user data comes before the callback, which finds the instance through
    // it, and the base frequency comes before the buffered values, since UpdatePitch multiplies by
    // it. Failures of these three calls are logged and do not stop the attachment.
    CHANNEL_CALL(fmodchannel->setUserData(&m_UserData));
    CHANNEL_CALL(fmodchannel->setCallback(&SoundChannelInstance::FMODChannelCallback));
    CHANNEL_CALL(fmodchannel->getFrequency(&m_BaseFrequency));
    return ApplyBufferedParameters();
}

FMOD_RESULT SoundChannelInstance::ApplyBufferedParameters()
{
    INSTANCE_CHECK();
    if (m_FMODChannel == nullptr)
        return FMOD_OK;
    m_Buffer.Apply(m_FMODChannel);
    FMOD_RESULT result = UpdateVolume();
    const FMOD_RESULT pitch = UpdatePitch();
    // Pause comes last, because the sound starts its kit channels paused: a voice about to be
    // heard then already has its volume, pitch and buffered values. All three updates run even if
    // one fails, and the first failure is returned.
    const FMOD_RESULT pause = UpdatePauseState();
    if (result == FMOD_OK)
        result = pitch;
    if (result == FMOD_OK)
        result = pause;
    return result;
}

FMOD_RESULT SoundChannelInstance::Update()
{
    INSTANCE_CHECK();
    if (m_FMODChannel == nullptr)
        return FMOD_OK;
    // Only positions are retried here: the other setters reach an attached channel at once, and
    // Apply clears their bits even after a failure.
    FMOD_RESULT result = FMOD_OK;
    if (m_Buffer.IsPending(ParameterBuffer::kPositionPCM))
        result = ApplyPosition(ParameterBuffer::kPositionPCM);
    if (m_Buffer.IsPending(ParameterBuffer::kPositionMS))
    {
        const FMOD_RESULT ms = ApplyPosition(ParameterBuffer::kPositionMS);
        if (result == FMOD_OK)
            result = ms;
    }
    return result;
}

FMOD_RESULT F_CALLBACK SoundChannelInstance::FMODChannelCallback(FMOD_CHANNEL* channel, FMOD_CHANNEL_CALLBACKTYPE type,
                                                                 void* commanddata1, void* commanddata2)
{
    FMOD::Channel* fmodchannel = reinterpret_cast<FMOD::Channel*>(channel);
    void* userData = nullptr;
    CHANNEL_CALL(fmodchannel->getUserData(&userData));
    SoundChannelInstance* instance = SoundUserDataGeneric<SoundChannelInstance>::Get(userData);
    if (instance == nullptr || type != FMOD_CHANNEL_CALLBACKTYPE_END)
        return FMOD_OK;
    // Both links are cut before the deletion: the kit channel no longer points to the instance,
    // and an owner told by the destructor finds no kit channel on it. The destructor also checks
    // for the main thread, so the kit has to deliver this callback there.
    CHANNEL_CALL(fmodchannel->setUserData(NULL));
    instance->m_FMODChannel = nullptr;
    korva_delete(instance, kMemAudio);
    return FMOD_OK;
}

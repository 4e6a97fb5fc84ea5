/*
 * Feeds the audio manager the listener's position, velocity and orientation, and attaches the
 * filters on its object to the manager's effects channel group. Movement is sampled in either
 * Update or FixedUpdate, never both, depending on a mode that is resolved once. Filters are
 * attached when the listener joins the manager and again whenever a component is added.
 */
#include "Runtime/Audio/AudioListener.h"

#include "Runtime/Audio/AudioCustomFilter.h"
#include "Runtime/Audio/AudioKitAssert.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioSourceFilter.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

IMPLEMENT_CLASS_WITH_CALLBACKS(AudioListener, &AudioListener::InitializeClass, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(AudioListener)

namespace
{
const float kDirectionEpsilon = 0.00001f;

// Gives zero for a vector too short to divide by its length: (0, 0, 2) becomes (0, 0, 1), while a
// length of 0.000001 yields (0, 0, 0).
Vector3f NormalizedOrZero(const Vector3f& v)
{
    const float length = Magnitude(v);
    return length > kDirectionEpsilon ? v / length : Vector3f(0.0f, 0.0f, 0.0f);
}

void HandleDidAddComponent(void* receiver, int, MessageData&)
{
    // The receiver goes through Object first because a void pointer may only be cast back to the
    // type it was made from.
    static_cast<AudioListener*>(static_cast<Object*>(receiver))->ApplyFilters();
}

const Transform* TransformOf(const AudioListener& listener)
{
    Korva::GameObject* gameObject = listener.GetGameObjectPtr();
    return gameObject != nullptr ? gameObject->QueryComponentTransform() : nullptr;
}
}

AudioListener::AudioListener(MemLabelId label, ObjectCreationMode mode)
    : AudioBehaviour(label, mode), m_Node(this), m_LastPosition(0.0f, 0.0f, 0.0f)
{
}

AudioListener::~AudioListener()
{
    m_Node.RemoveFromList();
}

void AudioListener::InitializeClass()
{
    Korva::GameObject::RegisterMessageHandler(ClassID(AudioListener), kDidAddComponent, &HandleDidAddComponent, 0);
}

void AudioListener::AddToManager()
{
    // Start from the current position, or the first update would take the distance from the old
    // one as movement.
    if (const Transform* transform = TransformOf(*this))
        m_LastPosition = transform->GetPosition();
    if (AudioManager* manager = GetAudioManagerPtr())
        manager->AddAudioListener(m_Node);
    ApplyFilters();
}

void AudioListener::RemoveFromManager()
{
    if (AudioManager* manager = GetAudioManagerPtr())
        manager->RemoveAudioListener(m_Node);
}

void AudioListener::ResolveVelocityUpdateMode()
{
    // Mode 0 means undecided. The manager's choice is stored, so it is asked again only while the
    // mode is still 0; until then neither update runs.
    if (m_VelocityUpdateMode == 0)
        if (AudioManager* manager = GetAudioManagerPtr())
            m_VelocityUpdateMode = manager->GetAutomaticUpdateMode(GetGameObjectPtr());
}

void AudioListener::Update()
{
    ResolveVelocityUpdateMode();
    if (m_VelocityUpdateMode == 2)
        DoUpdate();
}

void AudioListener::FixedUpdate()
{
    ResolveVelocityUpdateMode();
    if (m_VelocityUpdateMode == 1)
        DoUpdate();
}

void AudioListener::DoUpdate()
{
    const Transform* transform = TransformOf(*this);
    AudioManager* manager = GetAudioManagerPtr();
    if (transform == nullptr || manager == nullptr)
        return;
    const Vector3f position = transform->GetPosition();
    TimeManager* time = GetTimeManagerPtr();
    // Velocity is the step since the last update times the inverse frame time: 0.5 units at 50
    // updates a second give 25 units a second. Without a time manager it is zero.
    const Vector3f velocity =
        time != nullptr ? (position - m_LastPosition) * time->GetInvDeltaTime() : Vector3f(0.0f, 0.0f, 0.0f);
    const Vector3f up = NormalizedOrZero(transform->TransformDirection(Vector3f(0.0f, 1.0f, 0.0f)));
    const Vector3f forward = NormalizedOrZero(transform->TransformDirection(Vector3f(0.0f, 0.0f, 1.0f)));
    manager->UpdateListener(position, velocity, up, forward);
    m_LastPosition = position;
}

// Safe to repeat, since each unit is taken out of its place before it is added again. Nothing
// happens while the manager has no effects group yet.
void AudioListener::ApplyFilters()
{
    AudioManager* manager = GetAudioManagerPtr();
    Korva::GameObject* gameObject = GetGameObjectPtr();
    if (manager == nullptr || gameObject == nullptr)
        return;
    if (manager->GetChannelGroup_FX_IgnoreVolume() == nullptr)
        return;
    for (int i = 0; i < gameObject->GetComponentCount(); ++i)
    {
        Korva::Component* component = gameObject->GetComponentPtrAtIndex(i);
        FMOD::DSP* dsp = nullptr;
        if (AudioFilter* filter = ObjectCast<AudioFilter>(component))
            dsp = filter->GetDSP();
        else if (DizeVevozidez* behaviour = ObjectCast<DizeVevozidez>(component))
        {
            dsp = behaviour->GetOrCreateDSP();
            void* user = nullptr;
            if (dsp != nullptr && dsp->getUserData(&user) == FMOD_OK && user != nullptr)
            {
                // A script filter a source took stays with that source.
                AudioCustomFilter* customFilter = static_cast<AudioCustomFilter*>(user);
                if (customFilter->GetOwnerSource() != nullptr)
                    continue;
                // Claiming the filter records that this listener now plays it.
                customFilter->SetOwnerListener(this);
            }
        }
        if (dsp == nullptr)
            continue;
        // Removing first moves a unit that is already connected, where adding alone would connect
        // it a second time. A failure is logged and the loop goes on.
        FMOD_ASSERT(dsp->remove());
        FMOD_ASSERT(GetAudioManager().GetChannelGroup_FX_IgnoreVolume()->addDSP(dsp, 0));
    }
}

// Cleans up the built-in filters only; the units of script behaviours are left alone.
void AudioListener::Cleanup()
{
    if (Korva::GameObject* gameObject = GetGameObjectPtr())
        for (int i = 0; i < gameObject->GetComponentCount(); ++i)
            if (AudioFilter* filter = ObjectCast<AudioFilter>(gameObject->GetComponentPtrAtIndex(i)))
                filter->Cleanup();
}

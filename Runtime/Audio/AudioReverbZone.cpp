/*
 * Drives one 3D reverb of the kit from a zone's stored values. AddToManager calls Init, which
 * makes the reverb once, switches it on and sends it position, distances and reverb record; Update
 * then resends position and distances alone. A preset number picks a row of the table, and a
 * number outside it means the zone's own fields. The reverb pointer is null until Init succeeds
 * and again after Cleanup, so the methods that use it test it first. RemoveFromManager only
 * switches the reverb off; MainThreadCleanup releases it.
 */
#include "Runtime/Audio/AudioReverbZone.h"

#include <cmath>

#include "Platform/AudioKit/fmod_errors.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"

IMPLEMENT_CLASS(AudioReverbZone)
IMPLEMENT_OBJECT_SERIALIZE(AudioReverbZone)

// instance, environment, env. diffusion, room, room HF, room LF, decay time, HF ratio, LF ratio, reflections,
// reflections delay, reverb, reverb delay, modulation time, modulation depth, HF reference, LF reference, diffusion,
// density, flags.
const FMOD_REVERB_PROPERTIES ReverbPresets[27] = {
    {0, -1, 1.0f, -10000, -10000, 0, 1.0f, 1.0f, 1.0f, -2602, 0.007f, 200, 0.011f, 0.25f, 0.0f, 5000.0f, 250.0f, 0.0f, 0.0f, 0x33f},
    {0, 0, 1.0f, -1000, -100, 0, 1.49f, 0.83f, 1.0f, -2602, 0.007f, 200, 0.011f, 0.25f, 0.0f, 5000.0f, 250.0f, 100.0f, 100.0f, 0x3f},
    {0, 1, 1.0f, -1000, -6000, 0, 0.17f, 0.1f, 1.0f, -1204, 0.001f, 207, 0.002f, 0.25f, 0.0f, 5000.0f, 250.0f, 100.0f, 100.0f, 0x3f},
    {0, 2, 1.0f, -1000, -454, 0, 0.4f, 0.83f, 1.0f, -1646, 0.002f, 53, 0.003f, 0.25f, 0.0f, 5000.0f, 250.0f, 100.0f, 100.0f, 0x3f},
    {0, 3, 1.0f, -1000, -1200, 0, 1.49f, 0.54f, 1.0f, -370, 0.007f, 1030, 0.011f, 0.25f, 0.0f, 5000.0f, 250.0f, 100.0f, 60.0f, 0x3f},
    {0, 4, 1.0f, -1000, -6000, 0, 0.5f, 0.1f, 1.0f, -1376, 0.003f, -1104, 0.004f, 0.25f, 0.0f, 5000.0f, 250.0f, 100.0f, 100.0f, 0x3f},
    {0, 5, 1.0f, -1000, -300, 0, 2.31f, 0.64f, 1.0f, -711, 0.012f, 83, 0.017f, 0.25f, 0.0f, 5000.0f, 250.0f, 100.0f, 100.0f, 0x3f},
    {0, 6, 1.0f, -1000, -476, 0, 4.32f, 0.59f, 1.0f, -789, 0.02f, -289, 0.03f, 0.25f, 0.0f, 5000.0f, 250.0f, 100.0f, 100.0f, 0x3f},
    {0, 7, 1.0f, -1000, -500, 0, 3.92f, 0.7f, 1.0f, -1230, 0.02f, -2, 0.029f, 0.25f, 0.0f, 5000.0f, 250.0f, 100.0f, 100.0f, 0x3f},
    {0, 8, 1.0f, -1000, 0, 0, 2.91f, 1.3f, 1.0f, -602, 0.015f, -302, 0.022f, 0.25f, 0.0f, 5000.0f, 250.0f, 100.0f, 100.0f, 0x1f},
    {0, 9, 1.0f, -1000, -698, 0, 7.24f, 0.33f, 1.0f, -1166, 0.02f, 16, 0.03f, 0.25f, 0.0f, 5000.0f, 250.0f, 100.0f, 100.0f, 0x3f},
    {0, 10, 1.0f, -1000, -1000, 0, 10.05f, 0.23f, 1.0f, -602, 0.02f, 198, 0.03f, 0.25f, 0.0f, 5000.0f, 250.0f, 100.0f, 100.0f, 0x3f},
    {0, 11, 1.0f, -1000, -4000, 0, 0.3f, 0.1f, 1.0f, -1831, 0.002f, -1630, 0.03f, 0.25f, 0.0f, 5000.0f, 250.0f, 100.0f, 100.0f, 0x3f},
    {0, 12, 1.0f, -1000, -300, 0, 1.49f, 0.59f, 1.0f, -1219, 0.007f, 441, 0.011f, 0.25f, 0.0f, 5000.0f, 250.0f, 100.0f, 100.0f, 0x3f},
    {0, 13, 1.0f, -1000, -237, 0, 2.7f, 0.79f, 1.0f, -1214, 0.013f, 395, 0.02f, 0.25f, 0.0f, 5000.0f, 250.0f, 100.0f, 100.0f, 0x3f},
    {0, 14, 0.3f, -1000, -270, 0, 1.49f, 0.86f, 1.0f, -1204, 0.007f, -4, 0.011f, 0.25f, 0.0f, 5000.0f, 250.0f, 100.0f, 100.0f, 0x3f},
    {0, 15, 0.3f, -1000, -3300, 0, 1.49f, 0.54f, 1.0f, -2560, 0.162f, -229, 0.088f, 0.25f, 0.0f, 5000.0f, 250.0f, 79.0f, 100.0f, 0x3f},
    {0, 16, 0.5f, -1000, -800, 0, 1.49f, 0.67f, 1.0f, -2273, 0.007f, -1691, 0.011f, 0.25f, 0.0f, 5000.0f, 250.0f, 50.0f, 100.0f, 0x3f},
    {0, 17, 0.27f, -1000, -2500, 0, 1.49f, 0.21f, 1.0f, -2780, 0.3f, -1434, 0.1f, 0.25f, 0.0f, 5000.0f, 250.0f, 27.0f, 100.0f, 0x1f},
    {0, 18, 1.0f, -1000, -1000, 0, 1.49f, 0.83f, 1.0f, -10000, 0.061f, 500, 0.025f, 0.25f, 0.0f, 5000.0f, 250.0f, 100.0f, 100.0f, 0x3f},
    {0, 19, 0.21f, -1000, -2000, 0, 1.49f, 0.5f, 1.0f, -2466, 0.179f, -1926, 0.1f, 0.25f, 0.0f, 5000.0f, 250.0f, 21.0f, 100.0f, 0x3f},
    {0, 20, 1.0f, -1000, 0, 0, 1.65f, 1.5f, 1.0f, -1363, 0.008f, -1153, 0.012f, 0.25f, 0.0f, 5000.0f, 250.0f, 100.0f, 100.0f, 0x1f},
    {0, 21, 0.8f, -1000, -1000, 0, 2.81f, 0.14f, 1.0f, 429, 0.014f, 1023, 0.021f, 0.25f, 0.0f, 5000.0f, 250.0f, 80.0f, 60.0f, 0x3f},
    {0, 22, 1.0f, -1000, -4000, 0, 1.49f, 0.1f, 1.0f, -449, 0.007f, 1700, 0.011f, 1.18f, 0.348f, 5000.0f, 250.0f, 100.0f, 100.0f, 0x3f},
    {0, 23, 0.5f, -1000, 0, 0, 8.39f, 1.39f, 1.0f, -115, 0.002f, 985, 0.03f, 0.25f, 0.0f, 5000.0f, 250.0f, 100.0f, 100.0f, 0x1f},
    {0, 24, 0.6f, -1000, -400, 0, 17.23f, 0.56f, 1.0f, -1713, 0.02f, -613, 0.03f, 0.25f, 0.31f, 5000.0f, 250.0f, 100.0f, 100.0f, 0x1f},
    {0, 25, 0.5f, -1000, -151, 0, 7.56f, 0.91f, 1.0f, -626, 0.02f, 774, 0.03f, 0.25f, 0.0f, 5000.0f, 250.0f, 100.0f, 100.0f, 0x1f},
};

namespace
{
int ReverbZoneClampInt(int value, int low, int high)
{
    return value < low ? low : (value > high ? high : value);
}

// Unlike the integer version this needs a fallback, because a float can hold a value that has no
// place in the range.
float ReverbZoneClamp(float value, float low, float high, float fallback)
{
    // A NaN compares false with both limits and would pass through the clamp below. Infinities
    // take the fallback too, not the nearer limit.
    if (!std::isfinite(value))
        return fallback;
    return value < low ? low : (value > high ? high : value);
}
}

AudioReverbZone::AudioReverbZone(MemLabelId label, ObjectCreationMode mode) : Behaviour(label, mode), m_Node(this)
{
}

AudioReverbZone::~AudioReverbZone()
{
    // Unlinks the node so that a list does not keep a pointer to a destroyed zone. The kit's
    // reverb is not released here; MainThreadCleanup does that.
    m_Node.RemoveFromList();
}

void AudioReverbZone::Reset()
{
    Super::Reset();
    m_MinDistance = 10.0f;
    m_MaxDistance = 15.0f;
    m_ReverbPreset = 1;
    // Must follow the preset assignment: it copies row 1 into the fields, for example Room -1000
    // and a decay time of 1.49.
    ChangeProperties();
}

void AudioReverbZone::CheckConsistency()
{
    Super::CheckConsistency();
    VerifyValues();
}

// Brings the fields into their ranges in place. Nothing is sent to the kit here; SetFMODValues
// does that.
void AudioReverbZone::VerifyValues()
{
    // A value that is not finite (distances: not a number) gets its reset value (row 1, the distances 10 and 15).
    if (std::isnan(m_MinDistance))
        m_MinDistance = 10.0f;
    if (std::isnan(m_MaxDistance))
        m_MaxDistance = 15.0f;
    // The distances are repaired in this order, NaN first, then the minimum, then the maximum
    // against the repaired minimum. A minimum of -5 with a maximum of -8 ends as 0 and 0.
    if (m_MinDistance < 0.0f)
        m_MinDistance = 0.0f;
    if (m_MaxDistance < m_MinDistance)
        m_MaxDistance = m_MinDistance;
    m_Room = ReverbZoneClampInt(m_Room, -10000, 0);
    m_RoomHF = ReverbZoneClampInt(m_RoomHF, -10000, 0);
    // The last argument is the row 1 value of the same property: a decay time of 25 becomes 20,
    // but an infinite one becomes 1.49.
    m_DecayTime = ReverbZoneClamp(m_DecayTime, 0.1f, 20.0f, 1.49f);
    m_DecayHFRatio = ReverbZoneClamp(m_DecayHFRatio, 0.1f, 2.0f, 0.83f);
    m_Reflections = ReverbZoneClampInt(m_Reflections, -10000, 1000);
    m_ReflectionsDelay = ReverbZoneClamp(m_ReflectionsDelay, 0.0f, 0.3f, 0.007f);
    m_Reverb = ReverbZoneClampInt(m_Reverb, -10000, 2000);
    m_ReverbDelay = ReverbZoneClamp(m_ReverbDelay, 0.0f, 0.1f, 0.011f);
    m_HFReference = ReverbZoneClamp(m_HFReference, 1000.0f, 20000.0f, 5000.0f);
    m_RoomRolloffFactor = ReverbZoneClamp(m_RoomRolloffFactor, 0.0f, 10.0f, 0.0f);
    m_Diffusion = ReverbZoneClamp(m_Diffusion, 0.0f, 100.0f, 100.0f);
    m_Density = ReverbZoneClamp(m_Density, 0.0f, 100.0f, 100.0f);
    m_LFReference = ReverbZoneClamp(m_LFReference, 20.0f, 1000.0f, 250.0f);
    m_RoomLF = ReverbZoneClampInt(m_RoomLF, -10000, 0);
}

// Returns a copy, so a caller may change the record without touching the table.
FMOD_REVERB_PROPERTIES AudioReverbZone::GetReverbProperty(int preset) const
{
    // Rows 0 to 26 are answered from the table; -1 or 27 falls through to a record built from the
    // zone's fields.
    if (preset >= 0 && preset < kReverbPresetCount)
        return ReverbPresets[preset];
    FMOD_REVERB_PROPERTIES p = {};
    p.Instance = 0;
    // The zone has no field for the environment, its diffusion, the LF ratio, the modulation or
    // the flags, so the user record takes fixed values, the same ones as row 0.
    p.Environment = -1;
    p.EnvDiffusion = 1.0f;
    p.Room = m_Room;
    p.RoomHF = m_RoomHF;
    p.RoomLF = m_RoomLF;
    p.DecayTime = m_DecayTime;
    p.DecayHFRatio = m_DecayHFRatio;
    p.DecayLFRatio = 1.0f;
    p.Reflections = m_Reflections;
    p.ReflectionsDelay = m_ReflectionsDelay;
    p.Reverb = m_Reverb;
    p.ReverbDelay = m_ReverbDelay;
    p.ModulationTime = 0.25f;
    p.ModulationDepth = 0.0f;
    p.HFReference = m_HFReference;
    p.LFReference = m_LFReference;
    p.Diffusion = m_Diffusion;
    p.Density = m_Density;
    p.Flags = 0x33f;
    return p;
}

// With a preset outside the table the record was built from these same fields, so copying it back
// leaves the user values as they were.
void AudioReverbZone::ChangeProperties()
{
    const FMOD_REVERB_PROPERTIES p = GetReverbProperty(m_ReverbPreset);
    m_Room = p.Room;
    m_RoomHF = p.RoomHF;
    m_RoomLF = p.RoomLF;
    m_DecayTime = p.DecayTime;
    m_DecayHFRatio = p.DecayHFRatio;
    m_Reflections = p.Reflections;
    m_ReflectionsDelay = p.ReflectionsDelay;
    m_Reverb = p.Reverb;
    m_ReverbDelay = p.ReverbDelay;
    m_HFReference = p.HFReference;
    m_LFReference = p.LFReference;
    m_Diffusion = p.Diffusion;
    m_Density = p.Density;
    // No member of the record is copied into this field, so it is set to zero for presets and user
    // values alike.
    m_RoomRolloffFactor = 0.0f;
}

void AudioReverbZone::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // The fields must hold the preset's values before the kit is told. On a zone whose reverb is
    // not made yet, SetFMODValues returns at once and Init sends the values later.
    ChangeProperties();
    SetFMODValues();
}

FMOD_VECTOR AudioReverbZone::GetWorldPosition() const
{
    // The origin is the answer for a zone without a game object or transform.
    FMOD_VECTOR out = {0.0f, 0.0f, 0.0f};
    Korva::GameObject* gameObject = GetGameObjectPtr();
    const Transform* transform = gameObject != nullptr ? gameObject->QueryComponentTransform() : nullptr;
    if (transform != nullptr)
    {
        const Vector3f position = transform->GetPosition();
        out.x = position.x;
        out.y = position.y;
        out.z = position.z;
    }
    return out;
}

// May run again for the same zone: an existing reverb is kept, switched on and given the current
// values.
void AudioReverbZone::Init()
{
    AudioManager* manager = GetAudioManagerPtr();
    if (manager == nullptr || manager->IsAudioDisabled() || manager->GetFMODSystem() == nullptr)
        return;
    if (m_FMODReverb == nullptr)
    {
        const FMOD_RESULT result = manager->GetFMODSystem()->createReverb(&m_FMODReverb);
        if (result != FMOD_OK)
        {
            // Null marks the zone as having no reverb, so the calls below skip it and the next
            // Init tries again.
            m_FMODReverb = nullptr;
            ErrorString(FMOD_ErrorString(result));
        }
    }
    if (m_FMODReverb != nullptr)
        m_FMODReverb->setActive(true);
    manager->FixMasterGroupRouting();
    SetFMODValues();
    // The kit applies 3D changes in its update, so this makes the new reverb take effect without
    // waiting for the next one.
    manager->GetFMODSystem()->update();
}

// Sends the whole state: position, distances and record. Call it after changing a reverb field or
// the preset, since Update does not resend the record.
void AudioReverbZone::SetFMODValues()
{
    if (m_FMODReverb == nullptr)
        return;
    const FMOD_VECTOR position = GetWorldPosition();
    m_FMODReverb->set3DAttributes(&position, m_MinDistance, m_MaxDistance);
    const FMOD_REVERB_PROPERTIES properties = GetReverbProperty(m_ReverbPreset);
    m_FMODReverb->setProperties(&properties);
}

// Follows a moving object and picks up changed distances.
void AudioReverbZone::Update()
{
    AudioManager* manager = GetAudioManagerPtr();
    if (manager == nullptr || manager->IsAudioDisabled() || m_FMODReverb == nullptr)
        return;
    const FMOD_VECTOR position = GetWorldPosition();
    m_FMODReverb->set3DAttributes(&position, m_MinDistance, m_MaxDistance);
}

void AudioReverbZone::AddToManager()
{
    // Comes first so that the zone is set up before the manager lists it. The zone is listed even
    // when no reverb could be made.
    Init();
    if (AudioManager* manager = GetAudioManagerPtr())
        manager->AddAudioReverbZone(m_Node);
}

void AudioReverbZone::RemoveFromManager()
{
    // The reverb is kept, only inactive, so that adding the zone again can reuse it through Init.
    if (m_FMODReverb != nullptr)
        m_FMODReverb->setActive(false);
    // Without a manager the node is unlinked directly, so the zone leaves its list either way.
    if (AudioManager* manager = GetAudioManagerPtr())
        manager->RemoveAudioReverbZone(m_Node);
    else
        m_Node.RemoveFromList();
}

void AudioReverbZone::Cleanup()
{
    if (m_FMODReverb != nullptr)
    {
        m_FMODReverb->release();
        // Cleared so that a second Cleanup does nothing and a later Init makes a new reverb.
        m_FMODReverb = nullptr;
    }
}

void AudioReverbZone::MainThreadCleanup()
{
    Cleanup();
    // RemoveFromManager may have unlinked the node already; only a node still in a list needs
    // this.
    if (m_Node.IsInList())
    {
        if (AudioManager* manager = GetAudioManagerPtr())
            manager->RemoveAudioReverbZone(m_Node);
        else
            m_Node.RemoveFromList();
    }
    Super::MainThreadCleanup();
}

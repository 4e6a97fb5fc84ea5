#pragma once

// The ears of the scene: hands the audio kit its object's position, velocity and orientation every update, and puts
// the effect filters of its object into the mix path shared by the sources that do not bypass listener effects.

#include "Runtime/Audio/AudioBehaviour.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/LinkedList.h"

class AudioListener : public AudioBehaviour
{
    REGISTER_DERIVED_CLASS(AudioListener, AudioBehaviour)
    DECLARE_OBJECT_SERIALIZE()
public:
    AudioListener(MemLabelId label, ObjectCreationMode mode);
    ~AudioListener() override;

    static void InitializeClass();

    void AddToManager() override;
    void RemoveFromManager() override;
    void Update() override;
    void FixedUpdate() override;
    void DoUpdate();
    void ApplyFilters();
    void Cleanup();

    // The position of the last update (sources measure their distance to it).
    const Vector3f& GetLastPosition() const { return m_LastPosition; }
    int GetVelocityUpdateMode() const { return m_VelocityUpdateMode; }

    ListNode<AudioListener> m_Node;

private:
    void ResolveVelocityUpdateMode();

    Vector3f m_LastPosition;
    int m_VelocityUpdateMode = 0;
};

template<class TransferFunction>
void AudioListener::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

void RegisterClass_AudioListener();

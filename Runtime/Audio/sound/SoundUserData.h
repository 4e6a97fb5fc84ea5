#pragma once

// The main-thread check of the sound objects and the tagged user data they hand to the kit.

#include <cstdint>

// Stops the process with an error when not called on the main thread.
void __audio_mainthread_check_internal(const char* name);
#define AUDIO_MAINTHREAD_CHECK() __audio_mainthread_check_internal(__FUNCTION__)

// Computes the tag of a user-data type from its name text.
uint32_t ComputeSoundUserDataTag(const char* name);

// The user data handed to the kit: a type tag (the CRC-32 of the type's name text), the object and the name text.
// Kit callbacks check the tag before they trust the pointer.
template<class T>
struct SoundUserDataGeneric
{
    explicit SoundUserDataGeneric(T* data) : m_Tag(GetTag()), m_Data(data), m_TagName(T::kSoundUserDataTagName) {}

    static uint32_t GetTag()
    {
        static const uint32_t tag = ComputeSoundUserDataTag(T::kSoundUserDataTagName);
        return tag;
    }

    // The object behind kit user data; null when it is empty or of another type.
    static T* Get(void* userData)
    {
        if (userData == nullptr)
            return nullptr;
        const SoundUserDataGeneric* record = static_cast<const SoundUserDataGeneric*>(userData);
        return record->m_Tag == GetTag() ? record->m_Data : nullptr;
    }

    uint32_t m_Tag;
    T* m_Data;
    const char* m_TagName;
};

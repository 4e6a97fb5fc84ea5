#pragma once

// A reference to a loaded sound that keeps it alive. Sounds do not load through the sound manager yet, so every
// handle is empty.

class SoundHandle
{
public:
    class Instance;

    SoundHandle() {}

    bool IsValid() const { return false; }
    Instance* GetInstance() const { return nullptr; }
    // Drops the reference (which may dispose of the sound).
    void Release() {}
};

#pragma once

// The owner of the kit's sounds. The audio manager makes it when the kit starts and deletes it when the kit
// closes; until clips load through it, it holds nothing.

class SoundManager
{
public:
    SoundManager() {}
    ~SoundManager() {}
    SoundManager(const SoundManager&) = delete;
    SoundManager& operator=(const SoundManager&) = delete;

    void Update() {}
};

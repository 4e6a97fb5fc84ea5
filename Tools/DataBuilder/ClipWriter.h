#pragma once

// Audio clips of the build: short sounds made in code, each written as a 16-bit PCM WAV slice into one resource
// file of ours that lies beside the data file holding the clips. Each clip names its slice (file, offset, size) and
// describes it: channels, frequency, 16 bits, length, decompressed on load, preloaded, PCM.
#include <cstdint>
#include <string>
#include <vector>

class AudioClip;
class BuiltFile;

// A sound made in code: a sine per channel (channel c at toneHz × (c + 1)) of the given peak level.
struct GeneratedSound
{
    const char* name;
    int channels;
    int frequency;
    int frames;
    float toneHz;
    float level;
};

// The sound's 16-bit samples, interleaved.
std::vector<int16_t> GenerateSoundSamples(const GeneratedSound& sound);

// The WAV file form of 16-bit samples.
std::vector<uint8_t> EncodeWav16(const std::vector<int16_t>& samples, int channels, int frequency);

class ClipWriter
{
public:
    // `resourceName` is the path the clips store: relative to the data folder (the player's working folder) or
    // absolute.
    explicit ClipWriter(const std::string& resourceName);

    // Appends the samples as a slice and describes the clip by it. False with a logged error for a bad sound.
    bool Describe(AudioClip& clip, const char* name, int channels, int frequency, const std::vector<int16_t>& samples);
    // A new clip in the file holding the generated sound; null with a logged error.
    AudioClip* AddClip(BuiltFile& file, const GeneratedSound& sound);

    // Writes the resource file to the path (under a temporary name, then renamed). False with a logged error.
    bool Write(const std::string& path) const;

    const std::string& GetResourceName() const { return m_ResourceName; }
    const std::vector<uint8_t>& GetBytes() const { return m_Bytes; }

private:
    std::string m_ResourceName;
    std::vector<uint8_t> m_Bytes;
};

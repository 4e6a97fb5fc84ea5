/*
 * Turns short sine tones into WAV slices packed end to end in one byte buffer, and records in each
 * audio clip where its slice lies. AddClip generates samples, produces a clip in the data file and
 * passes both to Describe, which also takes ready-made samples directly. Describe encodes them and
 * appends the result; the buffer only grows, so earlier offsets stay valid. Write saves the whole
 * buffer, so it belongs after the last clip.
 */
#include "Tools/DataBuilder/ClipWriter.h"

#include <cmath>
#include <cstdio>

#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"
#include "Tools/DataBuilder/DataBuilder.h"

namespace
{
// Low byte first, as WAV requires, whatever the host's byte order: 44100 (0xAC44) becomes 44 AC 00
// 00.
void PutU32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutU16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// Copies exactly four characters and no terminator, which is why "fmt " carries a trailing space.
void PutTag(std::vector<uint8_t>& out, const char* tag)
{
    out.insert(out.end(), tag, tag + 4);
}
}

std::vector<int16_t> GenerateSoundSamples(const GeneratedSound& sound)
{
    std::vector<int16_t> samples;
    if (sound.channels <= 0 || sound.frequency <= 0 || sound.frames <= 0)
        return samples;
    samples.reserve(static_cast<size_t>(sound.frames) * sound.channels);
    for (int frame = 0; frame < sound.frames; ++frame)
        for (int channel = 0; channel < sound.channels; ++channel)
        {
            // Computed from the frame number, so no rounding error builds up. At 441 Hz and 44100
            // frames per second, frame 25 of channel 0 is a quarter turn: level 1 gives 32767. A
            // level above 1 would not fit 16 bits.
            const double phase = 2.0 * M_PI * sound.toneHz * (channel + 1) * frame / sound.frequency;
            samples.push_back(static_cast<int16_t>(std::lround(sound.level * 32767.0 * std::sin(phase))));
        }
    return samples;
}

std::vector<uint8_t> EncodeWav16(const std::vector<int16_t>& samples, int channels, int frequency)
{
    const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * sizeof(int16_t));
    std::vector<uint8_t> out;
    out.reserve(44 + dataBytes);
    PutTag(out, "RIFF");
    // Counts everything after this field: 100 stereo frames make 400 data bytes, so 436 here and
    // 444 for the whole slice.
    PutU32(out, 36 + dataBytes);
    PutTag(out, "WAVE");
    PutTag(out, "fmt ");
    PutU32(out, 16);
    PutU16(out, 1); // PCM
    PutU16(out, static_cast<uint16_t>(channels));
    PutU32(out, static_cast<uint32_t>(frequency));
    PutU32(out, static_cast<uint32_t>(frequency * channels * 2));
    PutU16(out, static_cast<uint16_t>(channels * 2));
    PutU16(out, 16);
    PutTag(out, "data");
    PutU32(out, dataBytes);
    for (int16_t sample : samples)
        PutU16(out, static_cast<uint16_t>(sample));
    return out;
}

ClipWriter::ClipWriter(const std::string& resourceName) : m_ResourceName(resourceName)
{
}

bool ClipWriter::Describe(AudioClip& clip, const char* name, int channels, int frequency,
                          const std::vector<int16_t>& samples)
{
    // Channels are tested before the remainder, which would otherwise divide by zero. A rejected
    // sound changes neither the clip nor the buffer.
    if (channels <= 0 || frequency <= 0 || samples.empty() || samples.size() % channels != 0)
    {
        ErrorString(Format("Clip '%s': bad sound (%d channels, %d Hz, %zu samples)", name != nullptr ? name : "",
                           channels, frequency, samples.size())
                        .c_str());
        return false;
    }
    const std::vector<uint8_t> wav = EncodeWav16(samples, channels, frequency);
    StreamedResource resource;
    resource.m_Source = m_ResourceName.c_str();
    // Taken before the append, so it is the start of the new slice: after a first slice of 444
    // bytes the second starts at 444.
    resource.m_Offset = m_Bytes.size();
    resource.m_Size = wav.size();
    m_Bytes.insert(m_Bytes.end(), wav.begin(), wav.end());

    clip.SetName(name != nullptr ? name : "");
    clip.SetResource(resource);
    clip.SetChannels(channels);
    clip.SetFrequency(frequency);
    clip.SetBitsPerSample(16);
    // Whole frames over frequency: 22050 stereo samples at 44100 Hz are 11025 frames, or 0.25
    // seconds.
    clip.SetLength(static_cast<float>(samples.size() / channels) / static_cast<float>(frequency));
    clip.SetLoadType(SampleClip::kDecompressOnLoad);
    clip.SetPreloadAudioData(true);
    clip.SetCompressionFormat(SampleClip::kPCM);
    return true;
}

AudioClip* ClipWriter::AddClip(BuiltFile& file, const GeneratedSound& sound)
{
    const std::vector<int16_t> samples = GenerateSoundSamples(sound);
    if (samples.empty())
    {
        ErrorString(Format("Clip '%s': bad sound", sound.name != nullptr ? sound.name : "").c_str());
        return nullptr;
    }
    AudioClip* clip = file.Produce<AudioClip>();
    if (clip == nullptr)
        return nullptr;
    // The result needs no check: non-empty generated samples already meet each condition Describe
    // tests.
    Describe(*clip, sound.name, sound.channels, sound.frequency, samples);
    return clip;
}

bool ClipWriter::Write(const std::string& path) const
{
    // Writing beside the target and renaming at the end means a failed write leaves an existing
    // file at the path untouched.
    const std::string temporary = path + ".tmp";
    FILE* file = std::fopen(temporary.c_str(), "wb");
    bool written = file != nullptr;
    if (written && !m_Bytes.empty())
        written = std::fwrite(m_Bytes.data(), 1, m_Bytes.size(), file) == m_Bytes.size();
    // Closing flushes buffered bytes, so a full disk may show only here; the rename must wait for
    // it.
    if (file != nullptr && std::fclose(file) != 0)
        written = false;
    if (written && std::rename(temporary.c_str(), path.c_str()) != 0)
        written = false;
    if (!written)
    {
        std::remove(temporary.c_str());
        ErrorString(Format("Could not write the sound resource file '%s'", path.c_str()).c_str());
    }
    return written;
}

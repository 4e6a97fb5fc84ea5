/*
 * Builds audio test data in steps: StereoTone makes samples, Encode writes them with libsndfile in
 * one of the listed formats, and Embed places that file inside a larger one and returns where it
 * lies. Decode reads an encoded file back as the reference for comparing a decoder's output. The
 * helpers share no state beyond the constant format list and pass files to each other by path.
 */
#pragma once

// Encoded sound files made at test time with libsndfile, placed inside larger files between noise bytes.

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace kittest
{
struct Fixture
{
    const char* name;
    int format;       // libsndfile major | subtype
    // True where 16-bit samples survive encoding exactly; the others can only be compared within a
    // tolerance.
    bool lossless;
};

inline const std::vector<Fixture>& Fixtures()
{
    static const std::vector<Fixture> list = {
        {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true},
        {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true},
        {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, false},
        {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, false},
    };
    return list;
}

// Interleaved stereo: a 440 Hz sine left, 660 Hz right.
inline std::vector<float> StereoTone(int rate, unsigned int frames, float amplitude = 0.5f)
{
    std::vector<float> s(frames * 2);
    for (unsigned int i = 0; i < frames; ++i)
    {
        // The phase is computed in double and narrowed only at the end, so long tones do not
        // drift. At a rate of 44000, the left channel repeats every 100 frames.
        s[i * 2] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * i / rate));
        s[i * 2 + 1] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * 660.0 * i / rate));
    }
    return s;
}

inline std::vector<unsigned char> ReadAll(const std::string& path)
{
    std::vector<unsigned char> bytes;
    // A file that cannot be opened gives an empty result, the same as an empty file.
    if (FILE* f = std::fopen(path.c_str(), "rb"))
    {
        unsigned char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return bytes;
}

inline bool WriteAll(const std::string& path, const std::vector<unsigned char>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closing comes first in the expression so that it happens even after a short write; it also
    // flushes, so a late disk error returns false.
    return std::fclose(f) == 0 && ok;
}

// Encodes interleaved samples into a file; false when libsndfile cannot.
inline bool Encode(const std::string& path, int format, int channels, int rate, const std::vector<float>& samples)
{
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f)
        return false;
    // libsndfile counts frames, not samples: 8 stereo floats are 4 frames. A leftover partial
    // frame is dropped.
    const sf_count_t frames = static_cast<sf_count_t>(samples.size() / channels);
    const bool ok = sf_writef_float(f, samples.data(), frames) == frames;
    sf_close(f);
    return ok;
}

// What libsndfile decodes from a file: the samples a decoder must give.
inline std::vector<float> Decode(const std::string& path, int* channels = nullptr)
{
    // libsndfile wants format to be 0 when opening a file for reading, unless it is raw.
    SF_INFO info = {};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f)
        return {};
    std::vector<float> out(static_cast<size_t>(info.frames) * info.channels);
    const sf_count_t got = sf_readf_float(f, out.data(), info.frames);
    // Keeps only what was really read: with 1000 stereo frames announced and 990 read, 2000 floats
    // shrink to 1980.
    out.resize(static_cast<size_t>(got > 0 ? got : 0) * info.channels);
    sf_close(f);
    if (channels)
        *channels = info.channels;
    return out;
}

// The encoded file between `before` and `after` noise bytes; the slice's offset and length.
struct Slice
{
    std::string path;
    unsigned int offset = 0;
    unsigned int length = 0;
};

inline Slice Embed(const std::string& encodedPath, const std::string& outPath, size_t before = 777,
                   size_t after = 333)
{
    // The fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 random(1234);
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i < before; ++i)
        bytes.push_back(static_cast<unsigned char>(random()));
    const std::vector<unsigned char> encoded = ReadAll(encodedPath);
    bytes.insert(bytes.end(), encoded.begin(), encoded.end());
    for (size_t i = 0; i < after; ++i)
        bytes.push_back(static_cast<unsigned char>(random()));
    WriteAll(outPath, bytes);
    // The slice starts right after the leading noise. With the defaults, a 5000-byte encoding has
    // offset 777 and length 5000 in a file of 6110 bytes.
    return {outPath, static_cast<unsigned int>(before), static_cast<unsigned int>(encoded.size())};
}
} // namespace kittest

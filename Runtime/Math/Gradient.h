#pragma once

// Colour gradient of up to 8 colour and 8 alpha keys over 0 ... 1, with 16-bit key times (65535 stands for 1).
// Key i holds colour key i in r, g, b and alpha key i in a.
#include <cstdint>

#include "Runtime/Math/Color.h"

// Integer lookup form of a gradient: colour and alpha key times merged into one ascending list.
struct OptimizedGradient
{
    uint32_t colors[16]; // packed r in bits 0-7, g 8-15, b 16-23, a 24-31
    uint32_t times[16];  // 0 ... 65535
    uint32_t rcp[16];    // rcp[k] = 2^24 / max(1, times[k] - times[k - 1]) + 1, from k = 1
    uint32_t keyCount;
};

class GradientNEW
{
public:
    static const int kMaxNumKeys = 8;

    ColorRGBA32 m_Keys[kMaxNumKeys];
    uint16_t m_ColorTimes[kMaxNumKeys];
    uint16_t m_AlphaTimes[kMaxNumKeys];
    uint8_t m_NumColorKeys;
    uint8_t m_NumAlphaKeys;

    // Opaque white from time 0 to time 1.
    GradientNEW();
    ~GradientNEW() {}

    void InitializeOptimized(OptimizedGradient& gradient) const;

    // After a read: key counts below 2 become two keys spanning 0 ... 1 from key 0, counts above 8 become 8.
    void ValidateKeyCounts();

    static const char* GetTypeString() { return "GradientNEW"; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        static const char* const kKeyNames[kMaxNumKeys] = {"key0", "key1", "key2", "key3",
                                                           "key4", "key5", "key6", "key7"};
        static const char* const kColorTimeNames[kMaxNumKeys] = {"ctime0", "ctime1", "ctime2", "ctime3",
                                                                 "ctime4", "ctime5", "ctime6", "ctime7"};
        static const char* const kAlphaTimeNames[kMaxNumKeys] = {"atime0", "atime1", "atime2", "atime3",
                                                                 "atime4", "atime5", "atime6", "atime7"};
        for (int i = 0; i < kMaxNumKeys; ++i)
            transfer.Transfer(m_Keys[i], kKeyNames[i]);
        for (int i = 0; i < kMaxNumKeys; ++i)
            transfer.Transfer(m_ColorTimes[i], kColorTimeNames[i]);
        for (int i = 0; i < kMaxNumKeys; ++i)
            transfer.Transfer(m_AlphaTimes[i], kAlphaTimeNames[i]);
        transfer.Transfer(m_NumColorKeys, "m_NumColorKeys");
        transfer.Transfer(m_NumAlphaKeys, "m_NumAlphaKeys");
        transfer.Align();
        if (transfer.IsReading())
            ValidateKeyCounts();
    }
};

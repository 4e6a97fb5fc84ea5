#pragma once

#include <cstdint>

#include "Platform/AVFoundation/CoreMedia.h"

// The latest frame of a stream as a texture. Fields in this order; all are owned or retained platform objects,
// null when absent.
struct CMVideoSampling
{
    void* cvTextureCache;
    void* cvTextureCacheTexture;
    void* cvImageBuffer;
};

void CMVideoSampling_Initialize(CMVideoSampling* sampling);
void CMVideoSampling_Uninitialize(CMVideoSampling* sampling);
// Makes the sample's frame the latest and gives its texture (0 when none could be made); its size goes to *w, *h.
uintptr_t CMVideoSampling_SampleBuffer(CMVideoSampling* sampling, void* buffer, size_t* w, size_t* h);
uintptr_t CMVideoSampling_LastSampledTexture(CMVideoSampling* sampling);

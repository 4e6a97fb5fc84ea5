#pragma once

#include <atomic>
#include <cstdint>

// Reference-counted objects of the C interfaces (CoreMedia, CoreVideo): made with one reference, released with
// CFRelease; the last release destroys them.
class CFObjectBase
{
public:
    CFObjectBase() = default;
    virtual ~CFObjectBase() = default;
    CFObjectBase(const CFObjectBase&) = delete;
    CFObjectBase& operator=(const CFObjectBase&) = delete;

    long retainCount() const { return m_RefCount.load(); }

private:
    friend const void* CFRetain(const void* object);
    friend void CFRelease(const void* object);
    mutable std::atomic<long> m_RefCount{ 1 };
};

typedef const void* CFTypeRef;

// Both take any object made by these layers; null is ignored.
CFTypeRef CFRetain(CFTypeRef object);
void CFRelease(CFTypeRef object);

// Media times: a rational number of seconds, value / timescale, with flags that say whether it is valid.
typedef int64_t CMTimeValue;
typedef int32_t CMTimeScale;
typedef int64_t CMTimeEpoch;

enum : uint32_t
{
    kCMTimeFlags_Valid = 1u << 0,
    kCMTimeFlags_HasBeenRounded = 1u << 1,
    kCMTimeFlags_PositiveInfinity = 1u << 2,
    kCMTimeFlags_NegativeInfinity = 1u << 3,
    kCMTimeFlags_Indefinite = 1u << 4
};

struct CMTime
{
    CMTimeValue value;
    CMTimeScale timescale;
    uint32_t flags;
    CMTimeEpoch epoch;
};

struct CMTimeRange
{
    CMTime start;
    CMTime duration;
};

extern const CMTime kCMTimeZero;
extern const CMTime kCMTimeInvalid;
extern const CMTime kCMTimePositiveInfinity;

inline bool CMTIME_IS_VALID(const CMTime& time)
{
    return (time.flags & kCMTimeFlags_Valid) != 0;
}
inline bool CMTIME_IS_NUMERIC(const CMTime& time)
{
    return (time.flags & (kCMTimeFlags_Valid | kCMTimeFlags_PositiveInfinity | kCMTimeFlags_NegativeInfinity |
                          kCMTimeFlags_Indefinite)) == kCMTimeFlags_Valid;
}

// A timescale of 0 or less gives the invalid time.
CMTime CMTimeMake(CMTimeValue value, CMTimeScale timescale);
// Rounded to the nearest value at the timescale.
CMTime CMTimeMakeWithSeconds(double seconds, CMTimeScale preferredTimescale);
// NaN for an invalid time, ±infinity for the infinite ones.
double CMTimeGetSeconds(CMTime time);
// -1, 0 or 1. Invalid times equal each other and order after every other time.
int32_t CMTimeCompare(CMTime left, CMTime right);
CMTimeRange CMTimeRangeMake(CMTime start, CMTime duration);

class CVPixelBuffer;
typedef CVPixelBuffer* CVImageBufferRef;

// A sample: one frame's pixel buffer (retained) and its presentation time.
class CMSampleBuffer : public CFObjectBase
{
public:
    CMSampleBuffer(CVImageBufferRef image, CMTime presentationTime);
    ~CMSampleBuffer() override;

    CVImageBufferRef imageBuffer() const { return m_Image; }
    CMTime presentationTime() const { return m_Time; }

private:
    CVImageBufferRef m_Image;
    CMTime m_Time;
};
typedef CMSampleBuffer* CMSampleBufferRef;

// A new sample (one reference) over the image; null without an image.
CMSampleBufferRef CMSampleBufferCreateForImageBuffer(CVImageBufferRef image, CMTime presentationTime);
CVImageBufferRef CMSampleBufferGetImageBuffer(CMSampleBufferRef sample);
CMTime CMSampleBufferGetPresentationTimeStamp(CMSampleBufferRef sample);

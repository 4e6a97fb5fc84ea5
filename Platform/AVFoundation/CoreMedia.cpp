/*
 * Implements reference counting for the C-style objects, arithmetic on rational media times, and
 * samples that pair an image with a time. Counting works on the common base class, so one retain
 * and release pair serves samples, pixel buffers and textures alike. Time functions report bad
 * input through the invalid time or NaN rather than an error code.
 */
#include "Platform/AVFoundation/CoreMedia.h"

#include <cmath>
#include <limits>

#include "Platform/AVFoundation/CoreVideo.h"

CFTypeRef CFRetain(CFTypeRef object)
{
    // The untyped pointer is read as a CFObjectBase, so that base must sit at the very start of
    // each object passed in.
    if (object != nullptr)
        static_cast<const CFObjectBase*>(object)->m_RefCount.fetch_add(1);
    return object;
}

void CFRelease(CFTypeRef object)
{
    if (object == nullptr)
        return;
    CFObjectBase* base = const_cast<CFObjectBase*>(static_cast<const CFObjectBase*>(object));
    // fetch_sub returns the count before the decrement, so just one caller sees 1 and deletes; the
    // virtual destructor then runs the derived cleanup.
    if (base->m_RefCount.fetch_sub(1) == 1)
        delete base;
}

const CMTime kCMTimeZero = { 0, 1, kCMTimeFlags_Valid, 0 };
const CMTime kCMTimeInvalid = { 0, 0, 0, 0 };
const CMTime kCMTimePositiveInfinity = { 0, 0, kCMTimeFlags_Valid | kCMTimeFlags_PositiveInfinity, 0 };

CMTime CMTimeMake(CMTimeValue value, CMTimeScale timescale)
{
    if (timescale <= 0)
        return kCMTimeInvalid;
    return CMTime{ value, timescale, kCMTimeFlags_Valid, 0 };
}

CMTime CMTimeMakeWithSeconds(double seconds, CMTimeScale preferredTimescale)
{
    if (preferredTimescale <= 0 || std::isnan(seconds))
        return kCMTimeInvalid;
    const double scaled = std::round(seconds * preferredTimescale);
    // Stays just inside the int64_t range, since converting a larger double is undefined. Infinite
    // seconds end here too and give the invalid time.
    if (scaled >= 9.2e18 || scaled <= -9.2e18)
        return kCMTimeInvalid;
    return CMTime{ static_cast<CMTimeValue>(scaled), preferredTimescale, kCMTimeFlags_Valid, 0 };
}

double CMTimeGetSeconds(CMTime time)
{
    if (!CMTIME_IS_VALID(time))
        return std::numeric_limits<double>::quiet_NaN();
    // The flags are tested before the timescale because kCMTimePositiveInfinity has a timescale of
    // 0 and would otherwise come out as NaN.
    if (time.flags & kCMTimeFlags_PositiveInfinity)
        return std::numeric_limits<double>::infinity();
    if (time.flags & kCMTimeFlags_NegativeInfinity)
        return -std::numeric_limits<double>::infinity();
    if (time.flags & kCMTimeFlags_Indefinite || time.timescale <= 0)
        return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(time.value) / time.timescale;
}

namespace
{
// Orders the kinds of time: negative infinity, numeric, positive infinity, indefinite, invalid.
int CMTimeRank(const CMTime& time)
{
    if (!CMTIME_IS_VALID(time))
        return 4;
    if (time.flags & kCMTimeFlags_Indefinite)
        return 3;
    if (time.flags & kCMTimeFlags_PositiveInfinity)
        return 2;
    if (time.flags & kCMTimeFlags_NegativeInfinity)
        return 0;
    return 1;
}
}

int32_t CMTimeCompare(CMTime left, CMTime right)
{
    const int leftRank = CMTimeRank(left), rightRank = CMTimeRank(right);
    if (leftRank != rightRank)
        return leftRank < rightRank ? -1 : 1;
    if (leftRank != 1)
        return 0;
    // The epoch outweighs the value: any numeric time of epoch 1 orders after all those of epoch
    // 0.
    if (left.epoch != right.epoch)
        return left.epoch < right.epoch ? -1 : 1;
    // Cross-multiplying avoids rounding, and 128 bits hold the product of a 64-bit and a 32-bit
    // number. For 1/30 and 20/600 both sides are 600, so they are equal. The order holds for
    // positive timescales, the only ones CMTimeMake accepts.
    const __int128 a = static_cast<__int128>(left.value) * right.timescale;
    const __int128 b = static_cast<__int128>(right.value) * left.timescale;
    return a < b ? -1 : (a > b ? 1 : 0);
}

CMTimeRange CMTimeRangeMake(CMTime start, CMTime duration)
{
    return CMTimeRange{ start, duration };
}

CMSampleBuffer::CMSampleBuffer(CVImageBufferRef image, CMTime presentationTime)
    : m_Image(image), m_Time(presentationTime)
{
    CFRetain(m_Image);
}

CMSampleBuffer::~CMSampleBuffer()
{
    CFRelease(m_Image);
}

CMSampleBufferRef CMSampleBufferCreateForImageBuffer(CVImageBufferRef image, CMTime presentationTime)
{
    return image != nullptr ? new CMSampleBuffer(image, presentationTime) : nullptr;
}

CVImageBufferRef CMSampleBufferGetImageBuffer(CMSampleBufferRef sample)
{
    // The image is borrowed: no reference is added, so a caller that keeps it past the sample must
    // retain it.
    return sample != nullptr ? sample->imageBuffer() : nullptr;
}

CMTime CMSampleBufferGetPresentationTimeStamp(CMSampleBufferRef sample)
{
    return sample != nullptr ? sample->presentationTime() : kCMTimeInvalid;
}

#pragma once

// What the layer plays and captures in place of real media: test clips registered under URLs and test cameras,
// both producing one generated pattern, and a journal of what the layer was asked.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/AVFoundation/CoreMedia.h"

// A clip of generated BGRA frames: frame i is shown from i × frameDuration / timescale seconds on.
struct AVTestClip
{
    int width = 64;
    int height = 48;
    int frameCount = 30;
    int32_t timescale = 600;
    int64_t frameDuration = 20; // 1/30 s
    bool hasAudio = true;
    // A key ("tracks" or "playable") whose loading fails, with the error's reason.
    std::string failingKey;
    std::string failureReason;
    // The item reports failed instead of ready.
    bool itemFails = false;
    // The reader refuses the output, or fails to start.
    bool refuseOutput = false;
    bool readerFails = false;

    CMTime duration() const { return CMTimeMake(frameDuration * frameCount, timescale); }
};

// A camera: by default "Test Camera" on the back with frame-rate ranges [2, 30] and [2, 60].
struct AVTestCamera
{
    std::string name = "Test Camera";
    int position = 1;
    std::vector<std::pair<double, double>> frameRateRanges = { { 2, 30 }, { 2, 60 } };
    bool hasActiveFormat = true;
    bool respondsToActiveFormat = true;
    bool respondsToFrameDurations = true;
    bool canLock = true;
    // The device input cannot be made (the camera cannot open).
    bool inputFails = false;
    // Presets a session with this camera cannot use.
    std::vector<std::string> refusedPresets;
};

namespace avtest
{
// Registers a clip under the URL text (replacing one registered before).
void RegisterClip(const std::string& url, const AVTestClip& clip);
std::shared_ptr<const AVTestClip> FindClip(const std::string& url);

// Cameras the layer lists. The host setting KORVA_TEST_CAMERAS=N adds N default cameras at the first listing.
void AddCamera(const AVTestCamera& camera);
size_t CameraCount();
std::vector<std::shared_ptr<const AVTestCamera>> Cameras();
// Authorization answered for the media type ("vide", "soun"); authorized by default.
void SetAuthorizationStatus(const std::string& mediaType, int status);
int AuthorizationStatus(const std::string& mediaType);

// Pixel (x, y) of frame `frame` of a width × height picture, BGRA, row 0 the top: blue grows to the right, green
// downwards, red steps with the frame, and the top-left eighth is white so that the picture's orientation shows.
void PatternPixel(int frame, int x, int y, int width, int height, uint8_t bgra[4]);
void FillPattern(uint8_t* bytes, size_t bytesPerRow, int width, int height, int frame);

// What the layer was asked, in order ("session.startRunning", "audioSession.setActive(1)", ...).
const std::vector<std::string>& Journal();
void Record(const std::string& entry);
size_t CountOf(const std::string& entry);

// Forgets clips, cameras, authorization settings and the journal.
void Reset();
}

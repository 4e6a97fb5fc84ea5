/*
 * Keeps one process-wide store of clips, cameras, authorization answers and journal entries, and
 * computes the synthetic pixels of a frame. Callers register media first and later queries read
 * it; changes to the store are made under one mutex. Lookups hand out shared pointers to constant
 * copies, so an entry outlives its replacement or a reset for whoever still holds it. The pattern
 * functions use only their arguments.
 */
#include "Platform/AVFoundation/AVTestMedia.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

namespace avtest
{
namespace
{
struct AVTestState
{
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<const AVTestClip>> clips;
    std::vector<std::shared_ptr<const AVTestCamera>> cameras;
    std::map<std::string, int> authorization;
    std::vector<std::string> journal;
    bool environmentRead = false;
};

AVTestState& State()
{
    // Allocated once and never deleted, so it can still be used while static objects are destroyed
    // at exit.
    static AVTestState* state = new AVTestState();
    return *state;
}
}

void RegisterClip(const std::string& url, const AVTestClip& clip)
{
    std::lock_guard<std::mutex> lock(State().mutex);
    State().clips[url] = std::make_shared<const AVTestClip>(clip);
}

std::shared_ptr<const AVTestClip> FindClip(const std::string& url)
{
    std::lock_guard<std::mutex> lock(State().mutex);
    auto found = State().clips.find(url);
    return found != State().clips.end() ? found->second : nullptr;
}

void AddCamera(const AVTestCamera& camera)
{
    std::lock_guard<std::mutex> lock(State().mutex);
    State().cameras.push_back(std::make_shared<const AVTestCamera>(camera));
}

std::vector<std::shared_ptr<const AVTestCamera>> Cameras()
{
    std::lock_guard<std::mutex> lock(State().mutex);
    // Read once until Reset clears the flag; these cameras go after those already added. A missing
    // or non-numeric setting counts as 0, and 40 adds only 16.
    if (!State().environmentRead)
    {
        State().environmentRead = true;
        const char* count = std::getenv("KORVA_TEST_CAMERAS");
        const int cameras = count != nullptr ? std::atoi(count) : 0;
        for (int i = 0; i < cameras && i < 16; ++i)
            State().cameras.push_back(std::make_shared<const AVTestCamera>());
    }
    return State().cameras;
}

size_t CameraCount()
{
    // Counting is a listing too and may read the setting. No lock is taken here: Cameras takes it,
    // and std::mutex is not recursive.
    return Cameras().size();
}

void SetAuthorizationStatus(const std::string& mediaType, int status)
{
    std::lock_guard<std::mutex> lock(State().mutex);
    State().authorization[mediaType] = status;
}

int AuthorizationStatus(const std::string& mediaType)
{
    std::lock_guard<std::mutex> lock(State().mutex);
    auto found = State().authorization.find(mediaType);
    // Unlike operator[], find stores no 0 for an unset type, which later queries would then
    // answer.
    return found != State().authorization.end() ? found->second : 3;
}

void PatternPixel(int frame, int x, int y, int width, int height, uint8_t bgra[4])
{
    // Rounded up so that small pictures keep a corner: 64 × 48 gives 8 × 6, 4 × 4 gives 1 × 1.
    if (x < (width + 7) / 8 && y < (height + 7) / 8)
    {
        bgra[0] = bgra[1] = bgra[2] = bgra[3] = 255;
        return;
    }
    bgra[0] = static_cast<uint8_t>(width > 1 ? x * 255 / (width - 1) : 0);
    bgra[1] = static_cast<uint8_t>(height > 1 ? y * 255 / (height - 1) : 0);
    // Wraps at 256: frame 5 gives 220, frame 6 gives 260 & 255 = 4.
    bgra[2] = static_cast<uint8_t>((frame * 40 + 20) & 255);
    bgra[3] = 255;
}

void FillPattern(uint8_t* bytes, size_t bytesPerRow, int width, int height, int frame)
{
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            PatternPixel(frame, x, y, width, height, bytes + bytesPerRow * static_cast<size_t>(y) + x * 4);
}

const std::vector<std::string>& Journal()
{
    return State().journal;
}

void Record(const std::string& entry)
{
    std::lock_guard<std::mutex> lock(State().mutex);
    State().journal.push_back(entry);
}

size_t CountOf(const std::string& entry)
{
    std::lock_guard<std::mutex> lock(State().mutex);
    return static_cast<size_t>(std::count(State().journal.begin(), State().journal.end(), entry));
}

void Reset()
{
    std::lock_guard<std::mutex> lock(State().mutex);
    State().clips.clear();
    State().cameras.clear();
    State().authorization.clear();
    State().journal.clear();
    State().environmentRead = false;
}
}

#pragma once

#include <map>
#include <string>
#include <vector>

// A recording double of the shell's device queries, folders, on-screen keyboard and rendering contexts, for
// engine tests that link no shell. Queries answer from the settings (Linux answers by default: the processors
// online, the language of LANG, the XDG caches folder); calls that change something are recorded as text
// ("KorvaKeyboard_Show(text,1,1,0,0,0,hint)").
namespace shelldouble
{
struct Settings
{
    int cpuCount;
    std::string model = "x86_64";
    std::string uniqueIdentifier = "0123456789abcdef";
    std::string deviceName = "linux";
    std::string systemName = "Linux";
    std::string systemVersion = "6.1";
    bool hasLanguage;
    std::string language;
    int generation = 0;
    float dpi = 96.0F;
    std::string cachesDir;
    std::string libraryDir = "/tmp/Library";
    // The system font folders (none by default, so that tests see no installed fonts).
    std::vector<std::string> fontDirs;
    int noBackupResult = 1;

    // Contexts handed out (opaque; never dereferenced).
    void* dataContext;
    void* mainScreenContext;
    void* context;
    // When set, the contexts are real EAGLContext objects and making one current makes it current for real.
    bool makeContextsCurrent = false;
    int renderingWidth = 640;
    int renderingHeight = 960;

    int keyboardActive = 0;
    int keyboardDone = 0;
    int keyboardCanceled = 0;
    std::string keyboardText;

    // Web requests: every connection answers these bytes as its data and its start URL as its URL.
    std::string wwwData;
    // The header dictionary of the last request started, as text.
    std::map<std::string, std::string> wwwHeaders;
    // The body of the last POST started.
    std::string wwwBody;

    // Cameras: listed in order with their front-facing flag; a capture opens unless captureOpens is false and
    // then answers the extents, pixels (w × h × 4 bytes, copied by KorvaCameraCaptureReadToMemory when the size
    // matches), rotation and mirroring below.
    struct Camera
    {
        std::string name;
        int frontFacing = 0;
    };
    std::vector<Camera> cameras;
    int capturePermission = 1;
    bool captureOpens = true;
    int captureWidth = 0;
    int captureHeight = 0;
    std::vector<unsigned char> capturePixels;
    int captureRotation = 0;
    int captureMirrored = 0;

    Settings();
};

// The capture record the engine gave the last KorvaInitCameraCapture, and the captures still open.
void* LastCaptureRecord();
int OpenCaptures();

Settings& Config();
const std::vector<std::string>& Calls();
size_t CountOf(const std::string& call);
// The context last made current (null after a release).
void* CurrentContext();
// The statistics pointer of the last present.
const void* LastPresentStatistics();
// Restores the settings and clears the record.
void Reset();
}

/*
 * Stands in for the shell's C interface: queries are answered from one mutable settings object,
 * and most commands are written as text to a call log that tests read back. A test changes
 * Config(), runs engine code that calls the extern "C" functions, then checks Calls(), CountOf()
 * or the last context, statistics and capture record. Some commands also write back into the
 * settings, such as keyboard text, request headers and request body, so later queries see them.
 * All state lives in function-local statics shared by the whole process, so a test calls Reset()
 * to start from defaults.
 */
#include "fakes/ShellDeviceDouble.h"

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

#include "Classes/Korva/KorvaShellInterface.h"
#include "Platform/Foundation/NSCollections.h"
#include "Platform/Foundation/NSObject.h"
#include "Platform/QuartzCore/EAGLContext.h"

namespace shelldouble
{
namespace
{
// Only the addresses matter: they give three distinct non-null handles that ContextName can tell
// apart. They are not EAGLContext objects, so a test that turns makeContextsCurrent on has to put
// real contexts into the settings first.
int gDataContext, gMainScreenContext, gContext;

// The log is built on first use, so it exists even when a static initializer elsewhere makes the
// first call.
std::vector<std::string>& Record()
{
    static std::vector<std::string> calls;
    return calls;
}

void*& Current()
{
    static void* current = nullptr;
    return current;
}

const void*& Presented()
{
    static const void* statistics = nullptr;
    return statistics;
}

// Gives null a visible form, because building a std::string from a null pointer is undefined.
std::string Text(const char* text)
{
    return text != nullptr ? text : "(null)";
}

// Compares with the settings as they are at the time of the call, so changing a context in
// Config() changes the name later calls record. The first match wins: if the data and main-screen
// contexts are the same pointer, the result is "data".
std::string ContextName(void* context)
{
    if (context == nullptr)
        return "null";
    if (context == Config().dataContext)
        return "data";
    if (context == Config().mainScreenContext)
        return "main";
    if (context == Config().context)
        return "shell";
    return "other";
}
}

// Reads the environment each time an object is built, so a variable changed by a test takes effect
// at the next Reset().
Settings::Settings()
{
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 when it cannot tell, which becomes one core.
    cpuCount = cores > 0 ? (int)cores : 1;
    const char* lang = std::getenv("LANG");
    // Kept apart from the text so that an unset LANG makes KorvaSystemLanguage return null, while
    // an empty LANG makes it return "".
    hasLanguage = lang != nullptr;
    language = lang != nullptr ? lang : "";
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    // With XDG_CACHE_HOME unset and HOME=/home/a this gives "/home/a/.cache"; with both unset it
    // gives "/.cache".
    cachesDir = cache != nullptr ? cache : std::string(home != nullptr ? home : "") + "/.cache";
    dataContext = &gDataContext;
    mainScreenContext = &gMainScreenContext;
    context = &gContext;
}

Settings& Config()
{
    static Settings settings;
    return settings;
}

const std::vector<std::string>& Calls()
{
    return Record();
}

// Matches the whole recorded text, arguments included: "KorvaKeyboard_Hide()" is found,
// "KorvaKeyboard_Hide" is not. Most camera calls without arguments are logged with no parentheses.
size_t CountOf(const std::string& call)
{
    return (size_t)std::count(Record().begin(), Record().end(), call);
}

void* CurrentContext()
{
    return Current();
}

const void* LastPresentStatistics()
{
    return Presented();
}

// The udata of the last capture that opened. Stopping the capture leaves it in place; only Reset()
// clears it.
void*& CaptureRecord()
{
    static void* record = nullptr;
    return record;
}

int& CaptureCount()
{
    static int open = 0;
    return open;
}

void* LastCaptureRecord()
{
    return CaptureRecord();
}

int OpenCaptures()
{
    return CaptureCount();
}

// Frees no connection or capture still held by the code under test. Stop captures first: one
// stopped after the reset takes the open count from 0 to -1. The current context of EAGLContext is
// left as it is.
void Reset()
{
    // Assigns over the one settings object, so references from Config() stay valid, but text
    // pointers handed out earlier may not.
    Config() = Settings();
    CaptureRecord() = nullptr;
    CaptureCount() = 0;
    Record().clear();
    Current() = nullptr;
    Presented() = nullptr;
}
}

using shelldouble::Config;

namespace shelldouble
{
// Replaces the headers of the previous request, so a null dictionary leaves none. Values that are
// not NSString are skipped. The pointer must have been an NSDictionary pointer before it became
// void, since the static_cast cannot check it.
void KeepHeaders(const void* headerDict)
{
    Config().wwwHeaders.clear();
    if (const NSDictionary* dictionary = static_cast<const NSDictionary*>(headerDict))
        for (const NSDictionary::Entry& entry : dictionary->entries())
            if (const NSString* value = dynamic_cast<const NSString*>(entry.second.get()))
                Config().wwwHeaders[entry.first] = value->string();
}
}

extern "C" {

int KorvaDeviceCPUCount() { return Config().cpuCount; }
// The text getters point into the settings' own strings, so a result holds only until that setting
// is changed or Reset() runs.
const char* KorvaDeviceModel() { return Config().model.c_str(); }
const char* KorvaDeviceUniqueIdentifier() { return Config().uniqueIdentifier.c_str(); }
const char* KorvaDeviceName() { return Config().deviceName.c_str(); }
const char* KorvaSystemName() { return Config().systemName.c_str(); }
const char* KorvaSystemVersion() { return Config().systemVersion.c_str(); }
const char* KorvaSystemLanguage() { return Config().hasLanguage ? Config().language.c_str() : nullptr; }
int KorvaDeviceGeneration() { return Config().generation; }
float KorvaDeviceDPI() { return Config().dpi; }
const char* KorvaCachesDir() { return Config().cachesDir.c_str(); }
const char* KorvaLibraryDir() { return Config().libraryDir.c_str(); }
// Returns a null-terminated array: two folders give three entries. The array is shared and rebuilt
// on each call, so an earlier result must not be used after the next call or after fontDirs
// changes.
const char** KorvaFontDirs()
{
    static std::vector<const char*> folders;
    folders.clear();
    for (const std::string& folder : Config().fontDirs)
        folders.push_back(folder.c_str());
    folders.push_back(nullptr);
    return folders.data();
}
const char* KorvaApplicationDir() { return "/tmp"; }

int KorvaUpdateNoBackupFlag(const char* path, int setFlag)
{
    shelldouble::Record().push_back("KorvaUpdateNoBackupFlag(" + shelldouble::Text(path) + "," +
                                    std::to_string(setFlag) + ")");
    return Config().noBackupResult;
}

void KorvaKeyboard_Show(const char* text, int keyboardType, int autocorrection, int multiline, int secure, int alert,
                        const char* placeholder)
{
    shelldouble::Record().push_back("KorvaKeyboard_Show(" + shelldouble::Text(text) + "," +
                                    std::to_string(keyboardType) + "," + std::to_string(autocorrection) + "," +
                                    std::to_string(multiline) + "," + std::to_string(secure) + "," +
                                    std::to_string(alert) + "," + shelldouble::Text(placeholder) + ")");
    // A keyboard shows the text it is given (a null text: it keeps its own).
    if (text != nullptr)
        Config().keyboardText = text;
}

void KorvaKeyboard_Hide() { shelldouble::Record().push_back("KorvaKeyboard_Hide()"); }
int KorvaKeyboard_IsActive() { return Config().keyboardActive; }
int KorvaKeyboard_IsDone() { return Config().keyboardDone; }
int KorvaKeyboard_WasCanceled() { return Config().keyboardCanceled; }

void KorvaKeyboard_SetInputHidden(int hidden)
{
    shelldouble::Record().push_back("KorvaKeyboard_SetInputHidden(" + std::to_string(hidden) + ")");
}

// The double owns the returned string and deletes it on the next call, so a caller must neither
// free it nor keep it across calls. Later edits of the keyboard text do not reach an object
// already returned.
void* KorvaKeyboard_GetText()
{
    static NSString* text = nullptr;
    delete text;
    text = new NSString(Config().keyboardText);
    return text;
}

void KorvaKeyboard_SetText(const char* text)
{
    shelldouble::Record().push_back("KorvaKeyboard_SetText(" + shelldouble::Text(text) + ")");
    if (text != nullptr)
        Config().keyboardText = text;
}

void* KorvaGetDataContextEAGL() { return Config().dataContext; }
void* KorvaGetMainScreenContextGLES() { return Config().mainScreenContext; }
void* KorvaGetContextEAGL() { return Config().context; }

void KorvaMakeCurrentContextEAGL(void* context)
{
    // The real current context changes only on request; the double's own record changes either
    // way, so CurrentContext() works without a graphics context.
    if (Config().makeContextsCurrent)
        EAGLContext::setCurrentContext(static_cast<EAGLContext*>(context));
    shelldouble::Current() = context;
    shelldouble::Record().push_back("KorvaMakeCurrentContextEAGL(" + shelldouble::ContextName(context) + ")");
}

void KorvaInitMainScreenRenderingCallback(int* width, int* height)
{
    shelldouble::Record().push_back("KorvaInitMainScreenRenderingCallback()");
    *width = Config().renderingWidth;
    *height = Config().renderingHeight;
}

void KorvaPresentContextCallback(const void* frameStats)
{
    // Keeps the pointer, not a copy, so the statistics can be read only while the caller's object
    // lives.
    shelldouble::Presented() = frameStats;
    shelldouble::Record().push_back("KorvaPresentContextCallback()");
}

void KorvaNotifyAutoOrientationChange() { shelldouble::Record().push_back("KorvaNotifyAutoOrientationChange()"); }

// Web requests: a connection is a heap record of its URL, freed when destroyed; calls are recorded as
// "KorvaStartWWWConnectionPost(url,4)".
void* KorvaStartWWWConnectionGet(void*, const void* headerDict, const char* url)
{
    shelldouble::KeepHeaders(headerDict);
    shelldouble::Record().push_back("KorvaStartWWWConnectionGet(" + shelldouble::Text(url) + ")");
    return new std::string(shelldouble::Text(url));
}

void* KorvaStartWWWConnectionPost(void*, const void* headerDict, const char* url, const void* data, int length)
{
    shelldouble::KeepHeaders(headerDict);
    // Copies by length, so zero bytes inside the body survive. Null data or a length of zero or
    // less gives an empty body, while the log still shows the length as passed. A GET leaves the
    // last body untouched.
    Config().wwwBody = data != nullptr && length > 0 ? std::string(static_cast<const char*>(data), (size_t)length) : "";
    shelldouble::Record().push_back("KorvaStartWWWConnectionPost(" + shelldouble::Text(url) + "," +
                                    std::to_string(length) + ")");
    return new std::string(shelldouble::Text(url));
}

void KorvaDestroyWWWConnection(void* connection)
{
    shelldouble::Record().push_back("KorvaDestroyWWWConnection()");
    // The handle must come from one of the two start functions, as it is deleted as a std::string.
    // This also ends the text KorvaGetWWWURL returned for it.
    delete static_cast<std::string*>(connection);
}

// The connection is ignored: all requests share the one configured response, and an empty one
// gives null with length 0.
const void* KorvaGetWWWData(void*) { return Config().wwwData.empty() ? nullptr : Config().wwwData.data(); }
unsigned KorvaGetWWWDataLength(void*) { return (unsigned)Config().wwwData.size(); }
const char* KorvaGetWWWURL(void* connection)
{
    return connection != nullptr ? static_cast<std::string*>(connection)->c_str() : "";
}
void KorvaShouldCancelWWW(void*) { shelldouble::Record().push_back("KorvaShouldCancelWWW()"); }

// Cameras: a capture is a heap int, freed when stopped; calls are recorded as "KorvaInitCameraCapture(0,640,480,30)".
int KorvaGetAVCapturePermission(int mediaType)
{
    shelldouble::Record().push_back("KorvaGetAVCapturePermission(" + std::to_string(mediaType) + ")");
    return Config().capturePermission;
}

// Calls back before returning, once per camera in settings order. The callback must not change
// Config().cameras, which is being iterated.
void KorvaEnumVideoCaptureDevices(void* udata, void (*callback)(void*, const char*, int))
{
    shelldouble::Record().push_back("KorvaEnumVideoCaptureDevices");
    for (const shelldouble::Settings::Camera& camera : Config().cameras)
        callback(udata, camera.name.c_str(), camera.frontFacing);
}

void* KorvaInitCameraCapture(int device, int w, int h, int fps, void* udata)
{
    shelldouble::Record().push_back("KorvaInitCameraCapture(" + std::to_string(device) + "," + std::to_string(w) +
                                    "," + std::to_string(h) + "," + std::to_string(fps) + ")");
    // A refused open is still logged, but leaves the capture record and the open count as they
    // were.
    if (!Config().captureOpens)
        return nullptr;
    shelldouble::CaptureRecord() = udata;
    ++shelldouble::CaptureCount();
    return new int(device);
}

void KorvaStartCameraCapture(void*) { shelldouble::Record().push_back("KorvaStartCameraCapture"); }
void KorvaPauseCameraCapture(void*) { shelldouble::Record().push_back("KorvaPauseCameraCapture"); }

void KorvaStopCameraCapture(void* capture)
{
    shelldouble::Record().push_back("KorvaStopCameraCapture");
    // Null is logged but not counted, matching a failed open that never raised the count.
    if (capture != nullptr)
        --shelldouble::CaptureCount();
    delete static_cast<int*>(capture);
}

void KorvaCameraCaptureExtents(void*, int* w, int* h)
{
    shelldouble::Record().push_back("KorvaCameraCaptureExtents");
    *w = Config().captureWidth;
    *h = Config().captureHeight;
}

void KorvaCameraCaptureReadToMemory(void*, void* dst, int w, int h)
{
    shelldouble::Record().push_back("KorvaCameraCaptureReadToMemory(" + std::to_string(w) + "," + std::to_string(h) +
                                    ")");
    const size_t size = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
    // Copies only when the requested size equals the configured one and the pixels fill it exactly
    // at four bytes each, for example 640 x 480 x 4 = 1228800 bytes. Otherwise dst keeps its
    // contents, and the call is logged all the same.
    if (w == Config().captureWidth && h == Config().captureHeight && Config().capturePixels.size() == size)
        std::copy(Config().capturePixels.begin(), Config().capturePixels.end(), static_cast<unsigned char*>(dst));
}

int KorvaCameraCaptureVideoRotationDeg(void*)
{
    shelldouble::Record().push_back("KorvaCameraCaptureVideoRotationDeg");
    return Config().captureRotation;
}

int KorvaCameraCaptureVerticallyMirrored(void*)
{
    shelldouble::Record().push_back("KorvaCameraCaptureVerticallyMirrored");
    return Config().captureMirrored;
}

} // extern "C"

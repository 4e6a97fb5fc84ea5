/*
 * Turns the host's command-line switches into a UILaunchSettings and copies the device ones to the
 * shared UIDevice. The parser checks each value as it meets it and stops at the first bad one with
 * a message; by then the settings may hold values of earlier switches, so they count only when it
 * returns true. Parsing also touches the disk, as it can make the PNG folder and the WAV file.
 * Arguments it doesn't know are passed over.
 */
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/UIKit/UIApplicationHost.h"
#include "Platform/UIKit/UIScreen.h"

namespace
{
// Writes value only on success. strtol skips leading blanks and takes a sign, so "+5" passes,
// while "12x" stops at the x and is refused.
bool ParseInteger(const std::string& text, long minimum, long maximum, long& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtol sets errno on overflow but doesn't clear it, so an old error would make a good number
    // fail.
    errno = 0;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != 0 || parsed < minimum || parsed > maximum)
        return false;
    value = parsed;
    return true;
}

// As ParseInteger, for fractions. strtod also reads "nan" and "inf", and a NaN is neither below
// the minimum nor above the maximum, so only the isfinite test keeps it out.
bool ParseNumber(const std::string& text, double minimum, double maximum, double& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const double parsed = std::strtod(text.c_str(), &end);
    if (errno != 0 || end == text.c_str() || *end != 0 || !std::isfinite(parsed) || parsed < minimum ||
        parsed > maximum)
        return false;
    value = parsed;
    return true;
}

// False also when the path doesn't exist or can't be examined. stat follows symbolic links, so a
// link to a folder counts as one.
bool IsDirectory(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Opens (creating, not truncating) the file to learn early whether the run could write it.
bool CanWriteFile(const std::string& path, std::string& reason)
{
    if (path.empty())
    {
        reason = "no file name";
        return false;
    }
    if (IsDirectory(path))
    {
        reason = "it is a folder";
        return false;
    }
    // A file that didn't exist stays behind, empty, even if a later switch makes the parse fail.
    const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor < 0)
    {
        reason = std::strerror(errno);
        return false;
    }
    close(descriptor);
    return true;
}
}

// An empty setting leaves the device's own value in place, so without --system-version the version
// stays as it was.
void UIApplyDeviceSettings(const UILaunchSettings& settings)
{
    UIDevice* device = UIDevice::currentDevice();
    if (!settings.idiom.empty())
        device->setUserInterfaceIdiom(settings.idiom == "tablet" ? UIUserInterfaceIdiomPad : UIUserInterfaceIdiomPhone);
    if (!settings.systemVersion.empty())
        device->setSystemVersion(settings.systemVersion);
    if (!settings.model.empty())
        device->setMachine(settings.model);
}

// True only when nothing limits, scripts or records the run. The parser refuses --frames 0, so a 0
// from the command line means that the switch wasn't given.
bool UIHeadlessPacesAtRealTime(const UILaunchSettings& settings)
{
    return settings.frames == 0 && settings.touchScript.empty() && settings.pngDirectory.empty() &&
           settings.wavFile.empty();
}

// Each argument is first brought to one form, a name in option and its text in value, whether
// written "--size 320x480" or "--size=320x480"; the chain of branches then checks and stores it.
// When a switch is repeated, the last one wins.
bool UIParseLaunchSettings(int argc, char** argv, UILaunchSettings& settings, std::string& error)
{
    // Each name here needs a branch in the chain below: without one, the switch and its value
    // would be consumed silently.
    static const char* const kValued[] = { "--frames", "--touch-script", "--png-dir", "--size", "--scale", "--bundle",
                                           "--wav", "--idiom", "--system-version", "--model" };
    for (int i = 1; i < argc; ++i)
    {
        if (argv[i] == nullptr)
            continue;
        std::string option = argv[i];
        if (option == "--headless")
        {
            settings.headless = true;
            continue;
        }
        std::string value;
        bool valued = false;
        for (const char* name : kValued)
        {
            const size_t length = std::strlen(name);
            if (option == name)
            {
                if (i + 1 >= argc || argv[i + 1] == nullptr)
                {
                    error = option + " needs a value";
                    return false;
                }
                // Stepping i past the value keeps the loop from reading it as a switch of its own.
                // The value is taken whatever it looks like, even with leading dashes.
                value = argv[++i];
                valued = true;
            }
            else if (option.compare(0, length, name) == 0 && option.size() > length && option[length] == '=')
            {
                // The value must be cut out before option is shortened to the bare name. The test
                // for '=' keeps a longer word such as "--scaled" from matching "--scale".
                value = option.substr(length + 1);
                option = name;
                valued = true;
            }
            if (valued)
                break;
        }
        if (!valued)
            continue; // Not the host's: the program reads its own switches.

        if (option == "--frames")
        {
            long frames = 0;
            if (!ParseInteger(value, 1, 1000000000L, frames))
            {
                error = "--frames: '" + value + "' is not a positive whole number";
                return false;
            }
            // The cast loses nothing, as the upper limit of 1000000000 fits a 32-bit int.
            settings.frames = static_cast<int>(frames);
        }
        else if (option == "--touch-script")
            settings.touchScript = value;
        else if (option == "--png-dir")
        {
            // mkdir fails for a folder that exists, hence the check before it. It makes only the
            // last part of the path, so the parent must exist.
            if (value.empty() || (!IsDirectory(value) && mkdir(value.c_str(), 0755) != 0))
            {
                error = "--png-dir: cannot use or make the folder '" + value + "'";
                return false;
            }
            settings.pngDirectory = value;
        }
        else if (option == "--size")
        {
            const size_t x = value.find('x');
            long width = 0, height = 0;
            // "1024x768" splits into "1024" and "768"; "1024x" fails on its empty second half. The
            // npos test must come first: x + 1 would wrap to 0, and a plain "1024" would pass as
            // 1024 by 1024.
            if (x == std::string::npos || !ParseInteger(value.substr(0, x), 1, 16384, width) ||
                !ParseInteger(value.substr(x + 1), 1, 16384, height))
            {
                error = "--size: '" + value + "' is not WIDTHxHEIGHT in points (1 to 16384)";
                return false;
            }
            settings.size = CGSizeMake(static_cast<CGFloat>(width), static_cast<CGFloat>(height));
        }
        else if (option == "--scale")
        {
            double scale = 0;
            if (!ParseNumber(value, 0.25, 8.0, scale))
            {
                error = "--scale: '" + value + "' is not a scale from 0.25 to 8";
                return false;
            }
            settings.scale = scale;
        }
        else if (option == "--bundle")
        {
            if (!IsDirectory(value))
            {
                error = "--bundle: '" + value + "' is not a folder";
                return false;
            }
            settings.bundle = value;
        }
        else if (option == "--wav")
        {
            std::string reason;
            if (!CanWriteFile(value, reason))
            {
                error = "--wav: cannot write the file '" + value + "': " + reason;
                return false;
            }
            settings.wavFile = value;
        }
        else if (option == "--idiom")
        {
            if (value != "phone" && value != "tablet")
            {
                error = "--idiom: '" + value + "' is neither phone nor tablet";
                return false;
            }
            settings.idiom = value;
        }
        else if (option == "--system-version")
        {
            double version = 0;
            const size_t dot = value.find('.');
            // The range applies to the part before the first dot, 8 for "8.2", or to the whole
            // text when it has no dot. The text is stored as given.
            if (!ParseNumber(value.substr(0, dot), 1, 99, version))
            {
                error = "--system-version: '" + value + "' is not a version such as 8.2";
                return false;
            }
            settings.systemVersion = value;
        }
        else if (option == "--model")
        {
            if (value.empty() || value.size() > 64)
            {
                error = "--model: a machine name of 1 to 64 characters is needed";
                return false;
            }
            settings.model = value;
        }
    }
    // Checked after the loop because the two switches may come in either order, and each can pass
    // alone: 16384 points at scale 2 would be 32768 pixels.
    const double pixelsWide = settings.size.width * settings.scale;
    const double pixelsHigh = settings.size.height * settings.scale;
    if (pixelsWide < 1 || pixelsHigh < 1 || pixelsWide > 16384 || pixelsHigh > 16384)
    {
        error = "--size and --scale give a screen outside 1 to 16384 pixels";
        return false;
    }
    // Comes last, since it depends on four settings that any later argument could still change.
    settings.realTime = UIHeadlessPacesAtRealTime(settings);
    return true;
}

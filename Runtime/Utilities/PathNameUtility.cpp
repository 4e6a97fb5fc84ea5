/*
 * Joins, splits and cleans up path names purely as text. The small functions search for the last
 * dot or slash and cut there. FlattenRelativePathAndRemoveMountpoint builds on the others:
 * RemoveMountpoint first turns backslashes into slashes and strips the prefix, then
 * FindSeparatedPathComponents splits the rest, and the surviving components are joined again.
 * Results are new strings, except for ConvertSeparatorsToKorva, which edits in place, and
 * SkipPathPrefix, which returns a pointer into its argument.
 */
#include "Runtime/Utilities/PathNameUtility.h"

#include <cstring>

KorvaStr AppendPathName(const KorvaStr& pathName, const KorvaStr& append)
{
    if (append.empty())
        return pathName;
    if (pathName.empty())
        return append;

    // Both strings are non-empty here, which back() and front() require. "a/" with "/b", "a" with
    // "/b" and "a" with "b" all give "a/b".
    const bool endsWithSlash = pathName.back() == '/';
    const bool beginsWithSlash = append.front() == '/';
    KorvaStr result;
    result.reserve(pathName.size() + append.size() + 1);
    result = pathName;
    if (endsWithSlash && beginsWithSlash)
        result.append(append, 1, KorvaStr::npos);
    else if (endsWithSlash || beginsWithSlash)
        result += append;
    else
    {
        result += '/';
        result += append;
    }
    return result;
}

KorvaStr AppendPathNameExtension(const KorvaStr& pathName, const KorvaStr& extension)
{
    if (extension.empty())
        return pathName;
    KorvaStr result;
    result.reserve(pathName.size() + extension.size() + 1);
    result = pathName;
    // The dot is added here, so the extension is passed without one.
    result += '.';
    result += extension;
    return result;
}

// Position of the extension dot of the last component, or npos.
static size_t FindExtensionDot(const KorvaStr& pathName)
{
    const size_t dot = pathName.rfind('.');
    if (dot == KorvaStr::npos)
        return KorvaStr::npos;
    // A dot before the last slash belongs to a directory: "dir.d/file" has its dot at 3 and its
    // slash at 5, so it has no extension.
    const size_t slash = pathName.rfind('/');
    if (slash != KorvaStr::npos && slash > dot)
        return KorvaStr::npos;
    return dot;
}

KorvaStr GetPathNameExtension(const KorvaStr& pathName)
{
    const size_t dot = FindExtensionDot(pathName);
    if (dot == KorvaStr::npos)
        return KorvaStr();
    return pathName.substr(dot + 1);
}

KorvaStr DeletePathNameExtension(const KorvaStr& pathName)
{
    const size_t dot = FindExtensionDot(pathName);
    if (dot == KorvaStr::npos)
        return pathName;
    return pathName.substr(0, dot);
}

KorvaStr GetLastPathNameComponent(const KorvaStr& pathName)
{
    const size_t slash = pathName.rfind('/');
    if (slash == KorvaStr::npos)
        return pathName;
    // A trailing slash leaves an empty name: "a/b/" gives "".
    return pathName.substr(slash + 1);
}

KorvaStr DeleteLastPathNameComponent(const KorvaStr& pathName)
{
    const size_t slash = pathName.rfind('/');
    if (slash == KorvaStr::npos)
        return KorvaStr();
    return pathName.substr(0, slash);
}

KorvaStr StandardizePathName(const KorvaStr& pathName)
{
    // Drops a single leading slash, so "/a" becomes "a". A double slash is kept because it starts
    // a network-share name, and "/" alone stays as it is.
    if (pathName.size() >= 2 && pathName[0] == '/' && pathName[1] != '/')
        return pathName.substr(1);
    return pathName;
}

void ConvertSeparatorsToKorva(char* pathName)
{
    if (pathName == nullptr)
        return;
    for (char* c = pathName; *c != 0; ++c)
    {
        if (*c == '\\')
            *c = '/';
    }
}

void ConvertSeparatorsToKorva(KorvaStr& pathName)
{
    for (char& c : pathName)
    {
        if (c == '\\')
            c = '/';
    }
}

PathComponents FindSeparatedPathComponents(const char* text, size_t length, char separator)
{
    PathComponents components;
    if (text == nullptr)
        return components;
    size_t start = 0;
    // Runs one step past the text so that the last component is closed too; i == length is tested
    // first, which keeps text[length] from being read.
    for (size_t i = 0; i <= length; ++i)
    {
        if (i == length || text[i] == separator)
        {
            if (i > start)
                components.emplace_back(text + start, i - start);
            start = i + 1;
        }
    }
    return components;
}

const char* SkipPathPrefix(const char* path, const char* prefix, size_t prefixLength, bool exact)
{
    if (path == nullptr)
        return nullptr;
    const char* position = path;
    if (prefix != nullptr && prefixLength > 0)
    {
        if (exact)
        {
            if (std::strncmp(path, prefix, prefixLength) == 0)
                position = path + prefixLength;
        }
        else
        {
            // strstr needs a terminated string, while prefix is only known by its length, hence
            // the copy.
            const KorvaStr needle(prefix, prefixLength);
            const char* found = std::strstr(path, needle.c_str());
            if (found != nullptr)
                position = found + prefixLength;
        }
    }
    while (*position == '/')
        ++position;
    return position;
}

// Position after the n-th '/' found from `start` on (fewer when the text runs out); `start` when none is found.
static size_t StartOfNextElement(const KorvaStr& text, size_t start, int n)
{
    size_t result = start;
    size_t from = start;
    for (int i = 0; i < n; ++i)
    {
        const size_t slash = text.find('/', from);
        if (slash == KorvaStr::npos)
            break;
        result = slash + 1;
        from = slash + 1;
    }
    return result;
}

KorvaStr RemoveMountpoint(const KorvaStr& pathName)
{
    KorvaStr path = pathName;
    ConvertSeparatorsToKorva(path);

    if (path.compare(0, 4, "//?/") == 0)
    {
        // The search starts one character into the first name. For "//?/C:/dir" it starts at 5
        // with n = 1, finds the slash at 6 and returns 7; erasing 7 - 1 characters leaves "/dir",
        // with its leading slash. A share has two names to pass, server and share, so n is 2.
        const size_t start = path.compare(4, 4, "UNC/") == 0 ? 9 : 5;
        const int n = path.find(':', 4) != KorvaStr::npos ? 1 : 2;
        path.erase(0, StartOfNextElement(path, start, n) - 1);
    }
    if (path.compare(0, 4, "//./") == 0)
        path.erase(0, StartOfNextElement(path, 5, 1) - 1);
    // "//server/share/dir" passes the slashes at 8 and 14 and leaves "/dir".
    if (path.compare(0, 2, "//") == 0)
        path.erase(0, StartOfNextElement(path, 3, 2) - 1);

    const size_t colon = path.find(':');
    if (colon != KorvaStr::npos)
        path.erase(0, colon + 1);
    return path;
}

KorvaStr FlattenRelativePathAndRemoveMountpoint(const KorvaStr& pathName, bool dropLeadingParents)
{
    KorvaStr path = RemoveMountpoint(pathName);
    // Must follow RemoveMountpoint, which recognises shares by their double slash. Searching again
    // from the same position also collapses longer runs such as "///".
    for (size_t doubled = path.find("//"); doubled != KorvaStr::npos; doubled = path.find("//", doubled))
        path.erase(doubled, 1);
    if (path.empty())
        return path;

    // Splitting loses the outer slashes, so they are noted first.
    const bool beganWithSlash = path.front() == '/';
    const bool endedWithSlash = path.back() == '/';

    PathComponents components = FindSeparatedPathComponents(path.data(), path.size(), '/');
    size_t i = 0;
    while (i < components.size())
    {
        // This reference points into the vector and must not be used after an erase.
        const KorvaStr& component = components[i];
        if (component == ".")
        {
            components.erase(components.begin() + i);
        }
        else if (component == "..")
        {
            if (i > 0 && components[i - 1] != "..")
            {
                // Removes itself and its predecessor; the walk goes on where the predecessor was.
                components.erase(components.begin() + (i - 1), components.begin() + (i + 1));
                // For "a/b/../c", the ".." at index 2 removes indexes 1 and 2, and i = 1 then
                // names "c", giving "a/c".
                --i;
            }
            else if (i == 0 && dropLeadingParents)
                components.erase(components.begin());
            else
                ++i; // a leading ".." that is kept; a ".." never cancels another
        }
        else
            ++i;
    }

    KorvaStr result;
    // When everything cancels, as in "a/..", the result is empty, even for a path that began with
    // a slash.
    if (components.empty())
        return result;
    if (beganWithSlash && !dropLeadingParents)
        result += '/';
    for (const KorvaStr& component : components)
    {
        result += component;
        result += '/';
    }
    // The loop put a slash after every component, so the last one goes unless the input ended with
    // one.
    if (!endedWithSlash)
        result.pop_back();
    return result;
}

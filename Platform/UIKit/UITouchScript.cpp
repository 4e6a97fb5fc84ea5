/*
 * Parses a script of timed events, one per line: touches, changes of the application's state,
 * typed text and keys. A line loses its comment, is split at white space and is then checked from
 * left to right: time, event word, and the fields that the event needs. Two things carry over from
 * line to line, the previous time and the set of fingers that are down. The first bad line ends
 * the parse with a message that starts with the script's name and line number.
 */
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>

#include "Platform/UIKit/UIApplicationHost.h"

namespace
{
// Unlike ReadFinger, this may change value even when it fails, so callers must go by the result.
// The isfinite test matters for "nan", which would slip through the comparisons of times below.
bool ReadNumber(const std::string& word, double& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtod(word.c_str(), &end);
    return errno == 0 && end != word.c_str() && *end == 0 && std::isfinite(value);
}

// Takes whole numbers only: "1.5" stops at the dot and is refused.
bool ReadFinger(const std::string& word, int& finger)
{
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(word.c_str(), &end, 10);
    if (errno != 0 || end == word.c_str() || *end != 0 || value < 0 || value > 1000)
        return false;
    finger = static_cast<int>(value);
    return true;
}
}

bool UIParseTouchScript(const std::string& text, const std::string& name, std::vector<UIScriptEvent>& events,
                        std::string& error)
{
    // touch marks the events that carry a finger and a point, and so decides how many fields a
    // line must have.
    struct KindName
    {
        const char* word;
        UIScriptEvent::Kind kind;
        bool touch;
    };
    static const KindName kKinds[] = {
        { "began", UIScriptEvent::kBegan, true },     { "moved", UIScriptEvent::kMoved, true },
        { "ended", UIScriptEvent::kEnded, true },     { "cancelled", UIScriptEvent::kCancelled, true },
        { "resign", UIScriptEvent::kResign, false },  { "active", UIScriptEvent::kActive, false },
        { "quit", UIScriptEvent::kQuit, false },
        { "text", UIScriptEvent::kText, false },      { "key", UIScriptEvent::kKey, false },
    };

    std::vector<UIScriptEvent> parsed;
    std::set<int> down;
    double previousTime = 0;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line))
    {
        // Blank and comment lines count too, so the number in a message matches the script.
        ++number;
        // A '#' starts a comment anywhere, even inside typed text: "1 text a#b" types just "a".
        const size_t comment = line.find('#');
        if (comment != std::string::npos)
            line.erase(comment);
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string word; words >> word;)
            fields.push_back(word);
        if (fields.empty())
            continue;

        const std::string where = name + ":" + std::to_string(number) + ": ";
        UIScriptEvent event;
        event.line = number;
        if (!ReadNumber(fields[0], event.time) || event.time < 0)
        {
            error = where + "'" + fields[0] + "' is not a time in seconds";
            return false;
        }
        // Equal times are allowed, so several events can share one moment.
        if (event.time < previousTime)
        {
            error = where + "time " + fields[0] + " goes back before the previous line";
            return false;
        }
        if (fields.size() < 2)
        {
            error = where + "missing event after the time";
            return false;
        }
        const KindName* kind = nullptr;
        for (const KindName& k : kKinds)
            if (fields[1] == k.word)
                kind = &k;
        if (kind == nullptr)
        {
            error = where + "unknown event '" + fields[1] + "'";
            return false;
        }
        event.kind = kind->kind;

        if (event.kind == UIScriptEvent::kText)
        {
            if (fields.size() < 3)
            {
                error = where + "'text' needs the text to type: <time> text <words>";
                return false;
            }
            // The words are joined again with single spaces, so "2 text big   world" types "big
            // world" whatever the spacing in the script.
            for (size_t i = 2; i < fields.size(); ++i)
                event.text += (i > 2 ? " " : "") + fields[i];
            // The continue skips the end of the loop, so this branch must record the time and
            // store the event itself, as the key branch does.
            previousTime = event.time;
            parsed.push_back(event);
            continue;
        }
        if (event.kind == UIScriptEvent::kKey)
        {
            // A wrong number of fields leaves key empty, which then fails the same test as an
            // unknown key. Case doesn't matter: "Return" becomes "return".
            std::string key = fields.size() == 3 ? fields[2] : std::string();
            for (char& c : key)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (key != "return" && key != "escape")
            {
                error = where + "'key' needs one key, return or escape: <time> key return|escape";
                return false;
            }
            event.text = key;
            previousTime = event.time;
            parsed.push_back(event);
            continue;
        }

        // Five fields are time, event, finger, x and y; the other events have just time and event.
        const size_t expected = kind->touch ? 5 : 2;
        if (fields.size() < expected)
        {
            error = where + "'" + fields[1] + "' needs a finger and a point: <time> " + fields[1] + " <finger> <x> <y>";
            return false;
        }
        // Names the first field too many: "3 quit now" complains about 'now'.
        if (fields.size() > expected)
        {
            error = where + "unexpected field '" + fields[expected] + "'";
            return false;
        }
        if (kind->touch)
        {
            if (!ReadFinger(fields[2], event.finger))
            {
                error = where + "'" + fields[2] + "' is not a finger number (0 to 1000)";
                return false;
            }
            if (!ReadNumber(fields[3], event.point.x) || !ReadNumber(fields[4], event.point.y))
            {
                error = where + "the point '" + fields[3] + " " + fields[4] + "' is not two numbers";
                return false;
            }
            // Follows each finger through the script: after "began 1" and "ended 1", a "moved 1"
            // is refused but a new "began 1" is fine. A finger still down at the end is accepted.
            const bool isDown = down.count(event.finger) != 0;
            if (event.kind == UIScriptEvent::kBegan && isDown)
            {
                error = where + "finger " + fields[2] + " is already down";
                return false;
            }
            if (event.kind != UIScriptEvent::kBegan && !isDown)
            {
                error = where + "finger " + fields[2] + " is not down";
                return false;
            }
            if (event.kind == UIScriptEvent::kBegan)
                down.insert(event.finger);
            else if (event.kind == UIScriptEvent::kEnded || event.kind == UIScriptEvent::kCancelled)
                down.erase(event.finger);
        }
        previousTime = event.time;
        parsed.push_back(event);
    }
    // The caller's list is replaced only here, so a failed parse leaves it as it was.
    events.swap(parsed);
    return true;
}

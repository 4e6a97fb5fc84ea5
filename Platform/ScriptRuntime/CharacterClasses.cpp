/*
 * Classifies and case-maps single UTF-16 code units for script code, using one shared UTF-8 locale
 * so that the process's current locale has no effect. Each public function turns surrogates away
 * first, then gets the locale from CharacterLocale and uses the C library's locale-taking call, or
 * plain ASCII ranges when that locale is null.
 */
#include <locale.h>
#include <wctype.h>

#include "Platform/ScriptRuntime/RuntimeInternal.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace brannoc
{
namespace
{
// A UTF-8 character-type locale of our own, made once; null when the C library has none (ASCII rules then).
locale_t CharacterLocale()
{
    // Initialisation of a function static is thread-safe, so concurrent first callers share one
    // handle and a failure is logged once.
    static const locale_t locale = [] {
        locale_t made = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
        if (made == locale_t(0))
            detail::Log("No C.UTF-8 locale: character classes fall back to ASCII.");
        return made;
    }();
    return locale;
}

bool IsSurrogate(char16_t ch)
{
    // Half of a surrogate pair is no character by itself, so callers answer false or return it
    // unchanged.
    return ch >= 0xD800 && ch <= 0xDFFF;
}

bool AsciiUpper(char16_t ch)
{
    return ch >= u'A' && ch <= u'Z';
}

bool AsciiLower(char16_t ch)
{
    return ch >= u'a' && ch <= u'z';
}
}

bool CharIsLetter(char16_t ch)
{
    if (IsSurrogate(ch))
        return false;
    locale_t locale = CharacterLocale();
    if (locale == locale_t(0))
        return AsciiUpper(ch) || AsciiLower(ch);
    return iswalpha_l(wint_t(ch), locale) != 0;
}

bool CharIsUpper(char16_t ch)
{
    if (IsSurrogate(ch))
        return false;
    locale_t locale = CharacterLocale();
    return locale == locale_t(0) ? AsciiUpper(ch) : iswupper_l(wint_t(ch), locale) != 0;
}

bool CharIsLower(char16_t ch)
{
    if (IsSurrogate(ch))
        return false;
    locale_t locale = CharacterLocale();
    return locale == locale_t(0) ? AsciiLower(ch) : iswlower_l(wint_t(ch), locale) != 0;
}

char16_t CharToUpper(char16_t ch)
{
    if (IsSurrogate(ch))
        return ch;
    locale_t locale = CharacterLocale();
    // In ASCII the cases lie 32 apart: 'a' (97) becomes 'A' (65).
    if (locale == locale_t(0))
        return AsciiLower(ch) ? char16_t(ch - 32) : ch;
    const wint_t mapped = towupper_l(wint_t(ch), locale);
    // A mapping outside the 16-bit range keeps the character.
    return mapped <= 0xFFFF ? char16_t(mapped) : ch;
}

char16_t CharToLower(char16_t ch)
{
    if (IsSurrogate(ch))
        return ch;
    locale_t locale = CharacterLocale();
    if (locale == locale_t(0))
        return AsciiUpper(ch) ? char16_t(ch + 32) : ch;
    const wint_t mapped = towlower_l(wint_t(ch), locale);
    return mapped <= 0xFFFF ? char16_t(mapped) : ch;
}
}

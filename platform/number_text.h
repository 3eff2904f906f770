// Numbers as text, always with the C library's "C" conventions (a full stop as decimal point),
// whatever locale the process or a GUI toolkit has chosen.
#pragma once

#include <string>

namespace platform {

// The number at the start of the text as the C library's atof reads it: leading blanks skipped,
// conversion stops at the first character that does not belong to the number, no number gives 0.
double TextToDouble(const char* text);
// The same, and `end` is set to just behind the number (to `text` when there is none).
double TextToDouble(const char* text, const char** end);
// The same for an integer (atoi); values beyond the int range are clamped instead of undefined.
int TextToInt(const char* text);

// printf-style formatting into a string, with the full stop as decimal point. (mingw's own printf
// on Windows, which knows %zu and %lld as the C library on Linux does.)
#if defined(__MINGW32__)
std::string FormatText(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
#else
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
#endif

// The number as printf's "%.Nf" with N `decimals` writes it in the "C" locale, "%+.Nf" with
// `plusSign`, right-aligned in `width` characters as "%W.Nf" does; at a fraction of printf's cost,
// for the values that a run writes by the thousand.
std::string FixedText(double value, int decimals, int width = 0, bool plusSign = false);

}  // namespace platform

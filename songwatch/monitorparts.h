// songwatchcore: the parts of the now-playing monitor that need no player,
// screen or keyboard: the settings and the command line, the output template
// and the play log's date line. Nothing here prints or keeps state.
#pragma once

#include <cstdint>
#include <span>

#include "clock.h"
#include "shorttext.h"
#include "tagread.h"

// ---- Settings and the command line ----------------------------------------------

struct MonitorSettings {
    ShortText outputPath;                                // "/O:"; empty: no output file
    std::int32_t timeout = 4;                            // "/T:": failed-poll allowance
    ShortText outputTemplate = "sg:~+singer~+`songname`";  // "/S:"
    bool showPaths = false;                              // "/P:"
    bool keepLog = false;                                // "/L:"
};

enum class CommandLine : std::uint8_t { Monitor, ShowUsage };

// The value of a "/T:" argument: leading blanks, an optional sign, then
// decimal digits up to 2147483647 or "$" and up to eight significant hex
// digits taken as a 32-bit pattern ($FFFFFFFF is -1), and nothing after
// them. Every other form gives 0.
[[nodiscard]] std::int32_t timeoutValue(std::string_view text) noexcept;

// Applies the arguments from the last to the first: an option is known by its
// first three characters in any case ("/O:", "/T:", "/S:", "/P:", "/L:"),
// and the rest of the argument is its value; so the leftmost of repeated
// options wins. "/h", "/H" or "/?" as a whole argument asks for the usage
// text (at once: arguments left of it are not looked at). Anything else is
// skipped.
[[nodiscard]] CommandLine parseCommandLine(std::span<const ShortText> arguments, MonitorSettings& settings) noexcept;

// ---- The output template -----------------------------------------------------------

// "~" becomes a blank and "`" a double quote, in place.
void prepareTemplate(ShortText& text) noexcept;

// The now-playing line of a prepared template: the keywords ARTIST, TITLE,
// SINGER, SONGNAME, YEAR and ALBUM (any case, anywhere) stand for the fields;
// "+" divides segments and is never copied; a keyword whose field is empty
// drops its segment. At most 255 bytes.
[[nodiscard]] ShortText expandTemplate(const ShortText& prepared, const TrackInfo& info) noexcept;

// ---- The play log --------------------------------------------------------------------

// Day, month and year without leading zeros, joined by "." ("1.1.2000").
[[nodiscard]] ShortText dateLine(const platform::LocalDate& date) noexcept;

// songwatchcore: the parts of the now-playing monitor that need no player,
// screen or keyboard: the settings and the command line, the output template
// and the play log's date line. Nothing here prints or keeps state.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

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

// What each byte of the line is: the letters it is written in, and whether a
// field gave it (or the template's own text).
struct LineMark {
    Letters letters = Letters::Cp866;
    bool fromField = false;
};

// The now-playing line: at most 255 bytes, each with its mark.
struct NowPlayingLine {
    ShortText bytes;
    std::array<LineMark, ShortText::capacity> marks{};
};

// The now-playing line of a prepared template written in templateLetters:
// the keywords ARTIST, TITLE, SINGER, SONGNAME, YEAR and ALBUM (any case,
// anywhere) stand for the fields; "+" divides segments and is never copied;
// a keyword whose field is empty drops its segment. At most 255 bytes.
[[nodiscard]] NowPlayingLine expandTemplate(const ShortText& prepared, Letters templateLetters,
                                            const TrackInfo& info) noexcept;

// patchCyrillic on the line's code-page-866 bytes, template and fields alike;
// UTF-8 bytes are parts of letters and stay.
void patchLine(NowPlayingLine& line) noexcept;

// The line as host text, for the screen and the title: code page 866 as the
// UTF-8 letters it stands for, UTF-8 as it is (less a letter that the
// 255-byte bound or a segment's removal cut).
[[nodiscard]] std::string screenText(const NowPlayingLine& line);

// The same without the bytes below 0x20, 0x7F and the C1 controls
// (U+0080-U+009F) that came from the fields:
// the line of the output file, which status bars and overlays show, so that
// a tag's control sequence never reaches a terminal from it.
[[nodiscard]] std::string outputText(const NowPlayingLine& line);

// ---- The play log --------------------------------------------------------------------

// Day, month and year without leading zeros, joined by "." ("1.1.2000").
[[nodiscard]] ShortText dateLine(const platform::LocalDate& date) noexcept;

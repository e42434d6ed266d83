// The command line, the output template and the date line, byte for byte.
#include "monitorparts.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport.h"
#include "textutil.h"

namespace {

// ---- The command line ---------------------------------------------------------------

struct Parsed {
    CommandLine outcome;
    MonitorSettings settings;
};

// Starts from default settings, so a field that no argument touched still shows its default. The
// words become ShortText first, as the parser takes them, which cuts them at 255 bytes.
Parsed parse(const std::vector<std::string>& words)
{
    std::vector<ShortText> arguments(words.begin(), words.end());
    Parsed parsed;
    parsed.outcome = parseCommandLine(arguments, parsed.settings);
    return parsed;
}

TEST(CommandLine, NoArgumentsKeepsTheDefaults)
{
    Parsed p = parse({});
    EXPECT_EQ(p.outcome, CommandLine::Monitor);
    EXPECT_BYTES("", p.settings.outputPath.view());
    EXPECT_EQ(p.settings.timeout, 4);
    EXPECT_BYTES("sg:~+singer~+`songname`", p.settings.outputTemplate.view());
    EXPECT_FALSE(p.settings.showPaths);
    EXPECT_FALSE(p.settings.keepLog);
}

TEST(CommandLine, OptionsAndTheirValues)
{
    struct Row {
        const char* name;
        std::vector<std::string> words;
        std::string outputPath;
        std::string outputTemplate;
        bool showPaths, keepLog;
    };
    const std::string defaultTemplate = "sg:~+singer~+`songname`";
    // Arguments are applied from the right, which explains the repeated options: "/o:later.txt"
    // sets the path first, then the bare "/O:" to its left empties it again. The look-alikes fail
    // on their first three characters ("/HE", "O:X", "-O:") or, like "/H:", match no option and
    // are not a whole usage argument either.
    const Row rows[] = {
        {"leftmost of repeated options wins", {"/s:ARTIST", "/S:TITLE"}, "", "ARTIST", false, false},
        {"option letters in any case", {"/o:now.txt"}, "now.txt", defaultTemplate, false, false},
        {"value keeps its case", {"/O:Now.TXT"}, "Now.TXT", defaultTemplate, false, false},
        {"/p without colon is ignored", {"/p", "/l"}, "", defaultTemplate, false, false},
        {"/P: with a value still switches on", {"/P:xyz", "/l:no"}, "", defaultTemplate, true, true},
        {"bare /O: means no output file", {"/O:", "/o:later.txt"}, "", defaultTemplate, false, false},
        {"bare /S: gives an empty template", {"/S:"}, "", "", false, false},
        {"look-alikes are skipped", {"/help", "/H:", "/??", "O:x", "-o:x"}, "", defaultTemplate, false, false},
        {"a blank inside a value is kept", {"/S:a b"}, "", "a b", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Parsed p = parse(row.words);
        // None of the rows may ask for the usage text, the look-alikes "/help" and "/H:" included.
        EXPECT_EQ(p.outcome, CommandLine::Monitor);
        EXPECT_BYTES(row.outputPath, p.settings.outputPath.view());
        EXPECT_BYTES(row.outputTemplate, p.settings.outputTemplate.view());
        EXPECT_EQ(p.settings.showPaths, row.showPaths);
        EXPECT_EQ(p.settings.keepLog, row.keepLog);
    }
}

TEST(CommandLine, UsageIsAskedForByAWholeArgumentAnywhere)
{
    struct Row {
        std::vector<std::string> words;
        CommandLine outcome;
    };
    // The usage argument is found at the left end, in the middle or at the right end of the words,
    // with options around it. One more character, as in "/?x", makes it an argument that is
    // skipped.
    const Row rows[] = {
        {{"/?"}, CommandLine::ShowUsage},
        {{"/h"}, CommandLine::ShowUsage},
        {{"/H"}, CommandLine::ShowUsage},
        {{"/O:x", "/?", "/L:"}, CommandLine::ShowUsage},
        {{"/L:", "/O:x", "/h"}, CommandLine::ShowUsage},
        {{"/?x"}, CommandLine::Monitor},
        {{"/hh", "/H:"}, CommandLine::Monitor},
    };
    for (const Row& row : rows) {
        std::string joined;
        for (const auto& w : row.words)
            joined += w + " ";
        EXPECT_EQ(parse(row.words).outcome, row.outcome) << joined;
    }
}

TEST(CommandLine, TimeoutValues)
{
    struct Row {
        const char* value;
        std::int32_t expected;
    };
    // A result of 0 stands both for a real "0" and for text that is not accepted. "- 5" fails
    // because blanks are skipped before the sign but not after it; "$7FFFFFFF" is the largest
    // pattern that stays positive.
    const Row rows[] = {
        {"7", 7},
        {"0", 0},
        {"-1", -1},
        {"+12", 12},
        {"  3", 3},           // leading blanks are skipped
        {"$A", 10},
        {"$a", 10},
        {"-$A", -10},
        {"$FFFFFFFF", -1},    // a 32-bit pattern
        {"$7FFFFFFF", 2147483647},
        {"$000000010", 16},   // leading zeros are not significant
        {"$100000000", 0},    // nine significant digits
        {"2147483647", 2147483647},
        {"-2147483647", -2147483647},
        {"2147483648", 0},    // overflow
        {"99999999999999999999", 0},
        {"", 0},
        {"abc", 0},
        {"5x", 0},            // nothing may follow the digits
        {"5 ", 0},
        {"-", 0},
        {"$", 0},
        {"$G", 0},
        {"- 5", 0},
        {"1.5", 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(timeoutValue(row.value), row.expected) << "\"" << row.value << "\"";
        // The same text again behind "/T:", to show that the parser hands the value on unchanged,
        // leading blanks included.
        EXPECT_EQ(parse({std::string("/T:") + row.value}).settings.timeout, row.expected) << row.value;
    }
    // Both the option letter and the hex digit are in lower case here.
    EXPECT_EQ(parse({"/t:$a"}).settings.timeout, 10);
}

TEST(CommandLine, LongArgumentKeepsItsFirst255Bytes)
{
    // The cut to 255 bytes happens before the option is split off, so the three bytes of "/S:"
    // count against it and 252 are left for the value.
    std::string word = "/S:" + std::string(297, 'x');  // 300 bytes
    Parsed p = parse({word});
    EXPECT_BYTES(std::string(252, 'x'), p.settings.outputTemplate.view());
}

// ---- The template ------------------------------------------------------------------------

TrackInfo fields(std::string_view empty = "")
{
    // The letters of the fields stay at their defaults; the tests that use this helper compare the
    // bytes of the line, not its marks. An empty argument clears no field.
    TrackInfo info;
    info.artist = "Kora";
    info.title = "Blue Rain";
    info.album = "Night Songs";
    info.year = "2000";
    if (empty == "artist")
        info.artist.clear();
    if (empty == "title")
        info.title.clear();
    if (empty == "album")
        info.album.clear();
    if (empty == "year")
        info.year.clear();
    return info;
}

// Gives the raw bytes straight after the expansion, without patchLine and without the change to
// host text, so the expected lines below show the template rules alone.
std::string lineOf(std::string_view templateText, const TrackInfo& info)
{
    ShortText t = templateText;
    prepareTemplate(t);
    return expandTemplate(t, Letters::Cp866, info).bytes.str();
}

TEST(Template, WorkedExamples)
{
    struct Row {
        const char* templateText;
        const char* emptyField;
        const char* line;
    };
    const char* example = "now~playing:~+_ARTIST_~+#/TITLE#/~+_ALBUM_~+_#(YEAR)_#";
    // With no title, the default template has copied the opening quote at position 14 when
    // SONGNAME is met at 15. The "+" stands at 13, so 15 - 13 - 1 = 1 byte is taken back and the
    // closing quote is skipped with the rest. In "x+ARTISTTITLE" the removal asks for 6 bytes
    // while the line holds the 5 of "xKora", and an empty line is expected.
    const Row rows[] = {
        {"sg:~+singer~+`songname`", "", "sg: Kora \"Blue Rain\""},
        {"sg:~+singer~+`songname`", "artist", "sg: \"Blue Rain\""},
        {"sg:~+singer~+`songname`", "title", "sg: Kora "},
        {example, "", "now playing: _Kora_ #/Blue Rain#/ _Night Songs_ _#(2000)_#"},
        {example, "year", "now playing: _Kora_ #/Blue Rain#/ _Night Songs_ "},
        {example, "album", "now playing: _Kora_ #/Blue Rain#/ _#(2000)_#"},
        {example, "artist", "now playing: #/Blue Rain#/ _Night Songs_ _#(2000)_#"},
        {"ARTIST~-~TITLE", "", "Kora - Blue Rain"},
        {"ARTIST~-~TITLE", "title", "Kora - "},
        {"ARTIST~-~TITLE", "artist", ""},
        {"Title:~TITLE", "", "Blue Rain: Blue Rain"},
        {"TITLEARTIST", "", "Blue RainARTIST"},
        {"ARTISTTITLE", "title", "Kora"},
        {"x+ARTISTTITLE", "title", ""},
        {"year+YEARS", "", "20002000S"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.templateText) + " / empty: " + row.emptyField);
        EXPECT_BYTES(row.line, lineOf(row.templateText, fields(row.emptyField)));
    }
}

TEST(Template, EdgeCases)
{
    struct Row {
        const char* name;
        std::string templateText;
        const char* emptyField;
        std::string line;
    };
    // A lone first segment has no "+" before it, so "on: " stays when the album is empty, and the
    // scan jumps to the template's end past "tail". In "ALBUM+~[YEAR]" nothing has been copied
    // yet, and the scan resumes after the "+" at position 6.
    const Row rows[] = {
        {"empty template", "", "", ""},
        {"only separators", "+++", "", ""},
        {"ends with a keyword", "by~ARTIST", "", "by Kora"},
        {"no + keeps the text before an empty field", "on:~ALBUM~tail", "album", "on: "},
        {"keywords in any case, inside words", "xYeArx", "", "x2000x"},
        {"album dropped, segment removed", "ALBUM+~[YEAR]", "album", " [2000]"},
        {"field text is never special", "TITLE", "", "a+b~c`d"},
        // The removal counts the template's 6 characters, not the field's 11.
        {"two keywords in a segment remove field text", "xyz+ALBUM~TITLE", "title", "xyzNight "},
        {"a lone keyword at the very end of the template", "a+ALBUM", "album", "a"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TrackInfo info = fields(row.emptyField);
        // The row's name picks the special title, so this text and the one in the table must
        // change together. The "+", "~" and "`" come through as they are, because prepareTemplate
        // and the segment rules see the template and not the field.
        if (std::string_view(row.name) == "field text is never special")
            info.title = "a+b~c`d";
        EXPECT_BYTES(row.line, lineOf(row.templateText, info));
    }
}

TEST(Template, PrepareReplacesTildeAndBackquoteOnly)
{
    // Holds the other signs used in the example templates too, to show that "+" in particular is
    // left for expandTemplate to act on.
    ShortText t = "~a`b+_#/()~";
    prepareTemplate(t);
    EXPECT_BYTES(" a\"b+_#/() ", t.view());
}

TEST(Template, LineIsCutAt255BytesAndRemovalWorksOnTheCutLine)
{
    TrackInfo info = fields();
    info.artist = ShortText(std::string(30, 'A'));
    info.album.clear();
    // Nine artists make 270 bytes, cut to 255; then "xyALBUM" removes two
    // bytes from the end of the cut line.
    std::string templateText;
    for (int i = 0; i < 9; ++i)
        templateText += "ARTIST+";
    // ALBUM starts at position 66 and the last "+" is at 63, which makes 66 - 63 - 1 = 2. The line
    // is full by then, so "x" and "y" were not added and the two bytes that go are "A"s: 255 - 2 =
    // 253.
    templateText += "xyALBUM";
    EXPECT_BYTES(std::string(253, 'A'), lineOf(templateText, info));
}

// ---- The line as host text ------------------------------------------------------------------

// Every byte of the line keeps the letters of the text it came from, through
// the expansion, the letter replacements, the removals and the 255-byte cut;
// only the host text is UTF-8 throughout.
TEST(NowPlayingLine, EveryByteKeepsTheLettersOfItsText)
{
    struct Row {
        const char* name;
        std::string templateText;
        Letters templateLetters;
        TrackInfo info;
        std::string screen;
    };
    // The other fields stay empty, so a template used with it should name no keyword but ARTIST,
    // or a segment would drop out.
    auto one = [](std::string_view artist, Letters letters) {
        TrackInfo info;
        info.artist = artist;
        info.artistLetters = letters;
        return info;
    };
    TrackInfo utf8Album;
    utf8Album.album = "Ночь";
    utf8Album.albumLetters = Letters::Utf8;
    TrackInfo longArtist = one("жжжжжжжжжжжжжжж", Letters::Utf8);  // 30 bytes
    std::string nine, longScreen;
    for (int i = 0; i < 9; ++i)
        nine += "ARTIST+";
    // Eight whole artists take 8 * 30 = 240 bytes and hold 8 * 15 letters. The 15 bytes left take
    // 7 letters of two bytes and the first byte of an eighth, which host text leaves out.
    for (int i = 0; i < 8 * 15 + 7; ++i)
        longScreen += "ж";
    const Row rows[] = {
        // "яма" in code page 866 is EF AC A0, valid UTF-8 beside a UTF-8 template.
        {"866 field in a UTF-8 template", "Сейчас:~ARTIST", Letters::Utf8, one("\xEF\xAC\xA0", Letters::Cp866),
         "Сейчас: яма"},
        // The template's 0x8D and 0xE0 are replaced; the field's D0 B8 (и) is not.
        {"UTF-8 field in an 866 template", "\x8D\xA0\xE8:~ARTIST", Letters::Cp866, one("Пари", Letters::Utf8),
         "Hаш: Пари"},
        {"866 small IO", "ARTIST", Letters::Cp866, one("\xA5\xB8", Letters::Cp866), "её"},
        // The empty title takes 6 template characters back: "xНочь " loses
        // "очь " and the first byte of "о", which goes with it.
        {"removal inside a letter", "x+ALBUM~TITLE", Letters::Cp866, utf8Album, "xН"},
        {"cut at 255 bytes inside a letter", nine, Letters::Cp866, longArtist, longScreen},
    };
    for (const Row& row : rows) {
        ShortText prepared(row.templateText);
        prepareTemplate(prepared);
        // Done step by step instead of through lineOf, which returns the bytes without their
        // marks; patchLine and the host text cannot work without them.
        NowPlayingLine line = expandTemplate(prepared, row.templateLetters, row.info);
        patchLine(line);
        // Both texts must agree here, since no field in the table holds a control byte for
        // outputText to drop.
        EXPECT_BYTES(row.screen, screenText(line)) << row.name;
        EXPECT_BYTES(row.screen, outputText(line)) << row.name;
    }
}

TEST(NowPlayingLine, TheOutputTextHasNoControlByteOfAField)
{
    TrackInfo info;
    // The length is given because the text holds a NUL, at which a plain literal would end.
    info.artist = std::string_view("\x1B[2JKo\0ra", 9);
    info.title = "\x1B]2;x\x07Rain\x7F";
    info.album = "\x8D\x1B";  // code page 866: a Latin H
    // The tab belongs to the template, so it has to survive in the output text, unlike the fields'
    // bytes below 0x20.
    ShortText prepared = "ARTIST\t+TITLE+~ALBUM";
    prepareTemplate(prepared);
    NowPlayingLine line = expandTemplate(prepared, Letters::Cp866, info);
    patchLine(line);
    // Just the control bytes go: ESC is dropped, while the printable "[2J" and "]2;x" that
    // followed it stay as plain text.
    EXPECT_BYTES("[2JKora\t]2;xRain H", outputText(line));
    // The screen text keeps them all, NUL included, hence the explicit length: 9 bytes of artist,
    // the tab, 11 of title, a blank and 2 of album make 24.
    EXPECT_BYTES(std::string("\x1B[2JKo\0ra\t\x1B]2;x\x07Rain\x7F H\x1B", 24), screenText(line));
}

// The line of every file of the public ID3v1 suite, from the default
// template, is UTF-8 in the letters of the rule.
TEST(NowPlayingLine, LinesOfTheId3v1SuiteAreUtf8)
{
    // The files are not part of the test itself: without them it is skipped, not failed.
    std::optional<std::string> dir = testsupport::corpusDir("id3v1");
    if (!dir)
        GTEST_SKIP() << "the ID3v1 corpus is absent";
    ShortText prepared = "sg:~+singer~+`songname`";
    prepareTemplate(prepared);
    // Reads a tag and takes it through the same stages as the monitor does, in the same order, up
    // to the text of the output file.
    auto lineOfFile = [&](const std::string& name) {
        NowPlayingLine line = expandTemplate(
            prepared, Letters::Cp866, getTrackInfo(ShortText(*dir + "/" + name), TagVariant::Display).info);
        patchLine(line);
        return outputText(line);
    };
    // This line and the next differ in three letters. Windows-1251 reads the bytes E4, F6 and E5
    // as U+0434, U+0446 and U+0435, where Latin-1 has U+00E4, U+00F6 and U+00E5.
    EXPECT_BYTES("sg: r\u00E4ksm\u00F6rg\u00E5s \"r\u00E4ksm\u00F6rg\u00E5s\"", lineOfFile("id3v1_272_extra.mp3"));
    EXPECT_BYTES("sg: r\u0434ksm\u0446rg\u0435s \"r\u0434ksm\u0446rg\u0435s\"", lineOfFile("id3v1_271_extra.mp3"));
    EXPECT_BYTES("sg: id3v1_non_ascii \"Title\u0418\"", lineOfFile("id3v1_non_ascii.mp3"));
    // The NULs inside the fields of 007 are control bytes: not in the line.
    EXPECT_BYTES("sg: 12345junk \"12345junk\"", lineOfFile("id3v1_007_basic_W.mp3"));
    EXPECT_BYTES("sg: foobarbaz \"foobarbaz\"", lineOfFile("id3v1_newlines.mp3"));
    std::size_t files = 0;
    for (const std::string& name : testsupport::listDir(*dir)) {
        if (!name.ends_with(".mp3"))
            continue;
        ++files;
        EXPECT_TRUE(isUtf8(lineOfFile(name))) << name;
    }
    // Without the count, an empty or partly copied directory would pass, because the loop above
    // checks just the files it finds.
    EXPECT_EQ(files, 276u);
}

// ---- The date line ------------------------------------------------------------------------

TEST(DateLine, NoLeadingZeros)
{
    // The rows cover one and two digits for day and month, and a year of five digits, which is
    // neither cut nor padded to a fixed width.
    EXPECT_BYTES("1.1.2000", dateLine({1, 1, 2000}).view());
    EXPECT_BYTES("7.11.2000", dateLine({7, 11, 2000}).view());
    EXPECT_BYTES("31.12.12345", dateLine({31, 12, 12345}).view());
}

}  // namespace

// A field of code page 866 whose UTF-8 stretches ("Классика", with its
// "и" = D0 B8) keep their letters through the replacements of the line.
TEST(NowPlayingLine, AUtf8StretchOfACodePage866FieldKeepsItsLetters)
{
    TrackInfo info;
    // The whole title gets one mark, so patchLine hands the UTF-8 stretch and the code-page-866
    // bytes to patchCyrillic in a single run. The latter are 8D A8 AD A0, of which 8D is expected
    // as a Latin H.
    info.title = "/m/Классика/\x8D\xA8\xAD\xA0.mp3";
    info.titleLetters = Letters::Cp866;
    // Holds neither "~" nor "`", so prepareTemplate would change nothing and is left out.
    ShortText prepared = "TITLE";
    NowPlayingLine line = expandTemplate(prepared, Letters::Cp866, info);
    patchLine(line);
    EXPECT_BYTES("/m/Классика/Hина.mp3", screenText(line));
    EXPECT_BYTES("/m/Классика/Hина.mp3", outputText(line));
}

// The manual pages: each one passes mandoc's lint and groff's warnings
// without a single message, and each one holds, with its exact text, every
// string constant of its program's source, so that no message a tool can
// print goes undocumented and a changed message fails here.

#include <algorithm>
#include <cctype>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "testsupport.h"

using namespace testsupport;

namespace {

struct Page {
    const char* name;  // the program, and the page's name without ".1"
};

constexpr Page pages[] = {
    {"songwatch"}, {"tagmover"},  {"listclock"}, {"trackjump"}, {"listmend"},
    {"listforge"}, {"markstrip"}, {"ktunsim"},   {"ktun-mpd"},  {"ktun-mpris"},
};

void PrintTo(const Page& page, std::ostream* out)
{
    *out << page.name;
}

std::string pagePath(const Page& page)
{
    return std::string(SUITE_SOURCE_DIR) + "/man/" + page.name + ".1";
}

// ---- String constants of a source --------------------------------------------

struct Token {
    enum Kind { Word, Text, Mark } kind;
    std::string value;  // a Text token holds the literal's decoded bytes
};

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes the body of a string literal starting at i (just after the quote);
// i ends just after the closing quote.
std::string decodeLiteral(std::string_view s, std::size_t& i)
{
    std::string out;
    while (i < s.size() && s[i] != '"') {
        char c = s[i++];
        if (c != '\\' || i >= s.size()) {
            out += c;
            continue;
        }
        char e = s[i++];
        switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'v': out += '\v'; break;
        case 'x': {
            int value = 0;
            while (i < s.size() && hexValue(s[i]) >= 0)
                value = value * 16 + hexValue(s[i++]);
            out += static_cast<char>(value);
            break;
        }
        default:
            if (e >= '0' && e <= '7') {
                int value = e - '0';
                for (int n = 0; n < 2 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++n)
                    value = value * 8 + (s[i++] - '0');
                out += static_cast<char>(value);
            } else {
                out += e;  // \\ \" \' \?
            }
        }
    }
    ++i;
    return out;
}

// Words, string literals (adjacent ones joined) and single marks; comments
// and character literals are dropped.
std::vector<Token> tokenize(std::string_view s)
{
    std::vector<Token> tokens;
    bool lastWasText = false;
    for (std::size_t i = 0; i < s.size();) {
        char c = s[i];
        if (s.substr(i, 2) == "//") {
            i = s.find('\n', i);
            if (i == std::string_view::npos)
                break;
        } else if (s.substr(i, 2) == "/*") {
            std::size_t end = s.find("*/", i + 2);
            i = end == std::string_view::npos ? s.size() : end + 2;
        } else if (c == '"') {
            ++i;
            std::string text = decodeLiteral(s, i);
            if (lastWasText)
                tokens.back().value += text;
            else
                tokens.push_back({Token::Text, text});
            lastWasText = true;
            // A suffix such as sv belongs to the literal.
            while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_'))
                ++i;
            continue;
        } else if (c == '\'') {
            ++i;
            while (i < s.size() && s[i] != '\'')
                i += s[i] == '\\' ? 2 : 1;
            ++i;
            tokens.push_back({Token::Mark, "'"});
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
            std::size_t start = i;
            while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_'))
                ++i;
            tokens.push_back({Token::Word, std::string(s.substr(start, i - start))});
        } else if (!std::isspace(static_cast<unsigned char>(c))) {
            tokens.push_back({Token::Mark, std::string(1, c)});
            ++i;
        } else {
            ++i;
            continue;
        }
        lastWasText = false;
    }
    return tokens;
}

// The string literals of every constexpr variable (message constants and
// tables of them); constexpr functions are passed over.
std::vector<std::string> stringConstants(std::string_view source)
{
    std::vector<Token> tokens = tokenize(source);
    std::vector<std::string> found;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].kind != Token::Word || tokens[i].value != "constexpr")
            continue;
        std::size_t j = i + 1;
        while (j < tokens.size() && tokens[j].value != "=" && tokens[j].value != "(" && tokens[j].value != ";" &&
               tokens[j].value != "{")
            ++j;
        if (j >= tokens.size() || tokens[j].value == "(" || tokens[j].value == ";")
            continue;
        int depth = 0;
        for (; j < tokens.size(); ++j) {
            const Token& t = tokens[j];
            if (t.kind == Token::Mark && (t.value == "{" || t.value == "(" || t.value == "["))
                ++depth;
            else if (t.kind == Token::Mark && (t.value == "}" || t.value == ")" || t.value == "]"))
                --depth;
            else if (t.kind == Token::Mark && t.value == ";" && depth <= 0)
                break;
            else if (t.kind == Token::Text)
                found.push_back(t.value);
        }
        i = j;
    }
    return found;
}

// The program's sources as the build knows them (PROGRAM_SOURCES holds
// "program<TAB>path" lines); none when the program is not built.
std::vector<std::string> sourceFiles(const Page& page)
{
    std::vector<std::string> files;
    std::string listing = readFile(PROGRAM_SOURCES).value_or("");
    std::string prefix = std::string(page.name) + "\t";
    for (std::size_t start = 0; start < listing.size();) {
        std::size_t end = listing.find('\n', start);
        if (end == std::string::npos)
            end = listing.size();
        std::string line = listing.substr(start, end - start);
        if (line.starts_with(prefix))
            files.push_back(line.substr(prefix.size()));
        start = end + 1;
    }
    return files;
}

// ---- The page as a reader sees it ------------------------------------------------

// Runs of blanks, tabs and line ends become one blank.
std::string collapseBlanks(std::string_view text)
{
    std::string out;
    for (char c : text) {
        bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (!blank)
            out += c;
        else if (out.empty() || out.back() != ' ')
            out += ' ';
    }
    return out;
}

// The page rendered as plain ASCII, without the overstrikes of bold and
// underline, blanks collapsed.
std::string renderedText(const Page& page)
{
    RunResult r = run(MANDOC_PATH, {"-T", "ascii", "-O", "width=1000", pagePath(page)});
    EXPECT_EQ(r.exitCode, 0) << page.name << ": " << escaped(r.err);
    std::string plain;
    for (char c : r.out) {
        if (c == '\b') {
            if (!plain.empty())
                plain.pop_back();
        } else {
            plain += c;
        }
    }
    return collapseBlanks(plain);
}

class ManualPage : public ::testing::TestWithParam<Page> {};

TEST_P(ManualPage, PassesTheLintWithoutAnyMessage)
{
    const Page& page = GetParam();
    ASSERT_TRUE(exists(pagePath(page))) << pagePath(page);
    RunResult lint = run(MANDOC_PATH, {"-T", "lint", "-W", "warning", pagePath(page)});
    EXPECT_BYTES("", lint.out) << page.name;
    EXPECT_BYTES("", lint.err) << page.name;
    EXPECT_EQ(lint.exitCode, 0) << page.name;

    if (std::string_view(GROFF_PATH).empty())
        GTEST_SKIP() << "groff is not installed; mandoc's lint alone has run";
    RunResult groff = run(GROFF_PATH, {"-man", "-ww", "-z", pagePath(page)});
    EXPECT_BYTES("", groff.out) << page.name;
    EXPECT_BYTES("", groff.err) << page.name;
    EXPECT_EQ(groff.exitCode, 0) << page.name;
}

TEST_P(ManualPage, HoldsEveryStringConstantOfItsProgram)
{
    const Page& page = GetParam();
    std::vector<std::string> files = sourceFiles(page);
    if (files.empty())
        GTEST_SKIP() << page.name << " is not built";
    std::string text = renderedText(page);
    int checked = 0;
    for (const std::string& file : files) {
        std::string source = readFile(file).value_or("");
        for (const std::string& constant : stringConstants(source)) {
            // A constant of several lines is looked for line by line.
            std::size_t start = 0;
            while (start <= constant.size()) {
                std::size_t end = constant.find_first_of("\r\n", start);
                if (end == std::string::npos)
                    end = constant.size();
                std::string piece = collapseBlanks(constant.substr(start, end - start));
                if (piece.find_first_not_of(' ') != std::string::npos) {
                    ++checked;
                    EXPECT_NE(text.find(piece), std::string::npos)
                        << page.name << ".1 lacks \"" << escaped(piece) << "\" of " << file;
                }
                start = end + 1;
            }
        }
    }
    EXPECT_GT(checked, 0) << "no string constants found in the sources of " << page.name;
}

INSTANTIATE_TEST_SUITE_P(Pages, ManualPage, ::testing::ValuesIn(pages),
                         [](const ::testing::TestParamInfo<Page>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// The extraction itself, on a source of every form it meets.
TEST(StringConstants, TakesTheLiteralsOfConstexprVariablesOnly)
{
    std::string_view source = R"src(
// constexpr std::string_view commented = "not taken";
constexpr std::string_view usage = "usage: x name";
constexpr std::array<std::string_view, 2> messages = {
    "first", "sec" "ond",  /* "skipped" */
};
constexpr std::string_view escapes = "a\\b \"q\" \x41\101\r\n";
constexpr char quote = '"';
constexpr bool isSep(char c) noexcept { return c == '/'; }
const char* plain = "not constexpr";
static constexpr std::string_view tail[] { "braced" };
)src";
    std::vector<std::string> expected = {"usage: x name", "first", "second", "a\\b \"q\" AA\r\n", "braced"};
    std::vector<std::string> found = stringConstants(source);
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t i = 0; i < found.size(); ++i)
        EXPECT_BYTES(expected[i], found[i]) << i;
}

}  // namespace

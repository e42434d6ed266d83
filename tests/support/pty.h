// A program run under a pseudo-terminal whose output feeds a real terminal
// emulator (libvterm), so that a test reads the screen a user would see:
// the text and colours of each cell, the cursor, the window title, the lines
// that scrolled away, and the terminal mode the program left behind.
//
//   testsupport::PtyProgram p(SCREENDEMO_PATH, {"picture"});
//   ASSERT_TRUE(p.waitForText("Skipping..."));
//   EXPECT_EQ(p.text(25, 11, 3), "╔══");
//   p.send("\x1b");            // typed keys
//   ASSERT_TRUE(p.waitForExit());
//   EXPECT_EQ(p.exitCode(), 0);
//
// Nothing here waits a fixed time: every wait polls with a bound.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

struct PtyOptions {
    std::vector<std::string> args;
    // Variables set for the program (over the test's own environment, after
    // TERM=xterm-256color and LANG=C.UTF-8, which are set first).
    std::map<std::string, std::string> env;
    std::vector<std::string> unset;
    std::string workDir;  // empty: the test's current directory
    int columns = 80;
    int rows = 25;
    // Standard error on the screen too, as on a real terminal; otherwise it is
    // kept apart (err()), so that sanitizer reports never garble the screen.
    bool errorsOnScreen = false;
};

// A cell's colours as the terminal holds them: the ANSI colour index 0-15
// (0 black, 1 red, 2 green, 3 yellow, 4 blue, 5 magenta, 6 cyan, 7 white,
// 8-15 their bright forms), or -1 for the terminal's default colour.
struct CellColours {
    int foreground = -1;
    int background = -1;
    bool operator==(const CellColours&) const = default;
};

struct ScreenPosition {
    int column = 1, row = 1;  // 1-based
    bool operator==(const ScreenPosition&) const = default;
};

struct TerminalMode {
    bool canonical = true;  // ICANON
    bool echo = true;       // ECHO
    bool signals = true;    // ISIG
};

// An emulated terminal fed with bytes in the test's own process: what a
// program's output looks like on a screen of columns x rows.
class TerminalScreen {
public:
    explicit TerminalScreen(int columns = 80, int rows = 25);
    ~TerminalScreen();
    TerminalScreen(const TerminalScreen&) = delete;
    TerminalScreen& operator=(const TerminalScreen&) = delete;

    void feed(std::string_view bytes);
    // The terminal's new size (its lines are cut or kept, not rewrapped).
    void resize(int columns, int rows);

    // count cells from (column, row) as UTF-8 (1-based); an empty cell reads
    // as a blank, the second half of a wide character as nothing.
    std::string text(int column, int row, int count) const;
    // A whole row, trailing blanks dropped.
    std::string rowText(int row) const;
    // Every row, each ended by '\n', blank rows at the bottom dropped.
    std::string screenText() const;
    CellColours colours(int column, int row) const;
    ScreenPosition cursor() const;
    bool cursorVisible() const { return cursorVisible_; }
    // The lines that scrolled off the top, oldest first, trailing blanks dropped.
    const std::vector<std::string>& scrollback() const { return scrollback_; }
    // Every title set (OSC 0 or 2), in order.
    const std::vector<std::string>& titles() const { return titles_; }
    // The terminal's answers to requests in what it was fed, taken out.
    std::string takeAnswers();

    // For libvterm's callbacks.
    void noteTitle(std::string title) { titles_.push_back(std::move(title)); }
    void noteCursorVisible(bool visible) { cursorVisible_ = visible; }
    void noteScrolledLine(std::string line) { scrollback_.push_back(std::move(line)); }
    void noteAnswer(const char* bytes, std::size_t count) { answers_.append(bytes, count); }

private:
    void* vterm_ = nullptr;
    void* screen_ = nullptr;
    int columns_, rows_;
    std::vector<std::string> titles_;
    std::vector<std::string> scrollback_;
    std::string answers_;
    bool cursorVisible_ = true;
};

class PtyProgram {
public:
    // Starts the program at once; a program that cannot be started ends with
    // exit code 127.
    explicit PtyProgram(const std::string& program, const PtyOptions& options = {});
    // With arguments only.
    PtyProgram(const std::string& program, std::vector<std::string> args);
    // Kills the program's process group if it still runs.
    ~PtyProgram();
    PtyProgram(const PtyProgram&) = delete;
    PtyProgram& operator=(const PtyProgram&) = delete;

    // ---- Input ---------------------------------------------------------------
    // Bytes typed at the keyboard ("\x03" is Ctrl+C, "\x1b[A" the Up key).
    void send(std::string_view bytes);
    // A signal to the program's process group.
    void signal(int sig);
    // The terminal resized, as a user drags its window: the emulated screen
    // takes the size, and the program gets SIGWINCH from the kernel.
    void resize(int columns, int rows);

    // ---- Waiting ---------------------------------------------------------------
    // Feeds what the program wrote so far into the terminal; never waits.
    void pump();
    // Pumps and polls every 10 ms until cond() holds or limitMs has passed;
    // returns the last value of cond().
    bool waitFor(const std::function<bool()>& cond, int limitMs = 10000);
    // Text (UTF-8) anywhere on the screen.
    bool waitForText(std::string_view text, int limitMs = 10000);
    // The program's end, with all it wrote read; false when it still runs.
    bool waitForExit(int limitMs = 10000);

    // ---- The screen (1-based; see TerminalScreen) ------------------------------
    const TerminalScreen& screen() const { return screen_; }
    std::string text(int column, int row, int count) const { return screen_.text(column, row, count); }
    std::string rowText(int row) const { return screen_.rowText(row); }
    std::string screenText() const { return screen_.screenText(); }
    CellColours colours(int column, int row) const { return screen_.colours(column, row); }
    ScreenPosition cursor() const { return screen_.cursor(); }
    bool cursorVisible() const { return screen_.cursorVisible(); }
    const std::vector<std::string>& scrollback() const { return screen_.scrollback(); }
    const std::vector<std::string>& titles() const { return screen_.titles(); }
    // Every byte the program wrote to the terminal.
    const std::string& output() const { return output_; }
    // Standard error, when kept apart.
    const std::string& err() const { return err_; }
    // The terminal's mode now (also after the program's end).
    TerminalMode mode() const;

    // ---- The end ------------------------------------------------------------------------
    bool exited() const { return exited_; }
    int exitCode() const { return exitCode_; }      // -1 when ended by a signal
    int exitSignal() const { return exitSignal_; }  // 0 when it exited

private:
    void reap();

    int master_ = -1;
    int slave_ = -1;  // held open, so the mode can still be read after the end
    int errPipe_ = -1;
    int pid_ = -1;
    TerminalScreen screen_;
    std::string output_;
    std::string err_;
    bool exited_ = false;
    int exitCode_ = -1;
    int exitSignal_ = 0;
};

}  // namespace testsupport

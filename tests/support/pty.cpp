/*
 * Runs a program on a pseudo-terminal and replays its output into a libvterm screen, so that a
 * test can ask what a user would see. pump() is the hub: it reads the terminal, feeds the screen,
 * returns the terminal's answers as input, drains the error pipe and reaps the child. The waits
 * call it before each check, and the screen and the exit state are only as fresh as its last call.
 * libvterm reports titles, cursor visibility and scrolled lines through callbacks that get the
 * TerminalScreen as their user pointer.
 */
#include "pty.h"
#include "execline.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <vterm.h>

#include "testsupport.h"


namespace testsupport {

namespace {

VTerm* vt(void* p) { return static_cast<VTerm*>(p); }
VTermScreen* vs(void* p) { return static_cast<VTermScreen*>(p); }

// The first byte's top bits tell the length of the sequence and each further byte carries six
// bits: 0xE9 becomes 0xC3 0xA9.
void appendUtf8(std::string& out, std::uint32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// One cell as UTF-8: a blank when empty, nothing for the second half of a
// wide character (libvterm gives it no characters and width 1 after a wide
// one, which text() skips by the width of the cell before).
void appendCell(std::string& out, const VTermScreenCell& cell)
{
    if (cell.chars[0] == 0) {
        out += ' ';
        return;
    }
    // A cell can hold a base character with combining marks. The array has no closing zero when it
    // is full, hence the bound as well.
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i)
        appendUtf8(out, cell.chars[i]);
}

std::string trimRight(std::string s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

int onTermProp(VTermProp prop, VTermValue* value, void* user)
{
    auto* program = static_cast<TerminalScreen*>(user);
    if (prop == VTERM_PROP_TITLE && value->string)
        program->noteTitle(value->string);
    else if (prop == VTERM_PROP_CURSORVISIBLE)
        program->noteCursorVisible(value->boolean != 0);
    return 1;
}

int onPushLine(int cols, const VTermScreenCell* cells, void* user)
{
    std::string line;
    // Stepping by the cell's width passes over the second half of a wide character; a width of 0
    // counts as 1 so that the loop always moves on.
    for (int i = 0; i < cols; i += cells[i].width > 0 ? cells[i].width : 1)
        appendCell(line, cells[i]);
    static_cast<TerminalScreen*>(user)->noteScrolledLine(trimRight(line));
    return 1;
}

// Collects what the emulated terminal replies until takeAnswers() fetches it.
void onOutput(const char* bytes, std::size_t count, void* user)
{
    static_cast<TerminalScreen*>(user)->noteAnswer(bytes, count);
}

// Filled by position, so the order must be that of libvterm's struct: property changes are fourth
// and lines scrolled off the top seventh.
const VTermScreenCallbacks screenCallbacks = {
    nullptr, nullptr, nullptr, onTermProp, nullptr, nullptr, onPushLine, nullptr,
};

// Returns -1 for the terminal's default and the palette index for an indexed colour. The default
// is tested first because such a colour also carries a type of its own.
int colourIndex(const VTermColor& colour, bool foreground)
{
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour))
        return -1;
    if (VTERM_COLOR_IS_INDEXED(&colour))
        return colour.indexed.idx;
    return -2;  // a colour given as RGB: not one of the 16
}

}  // namespace

// ---- TerminalScreen ------------------------------------------------------------------

TerminalScreen::TerminalScreen(int columns, int rows) : columns_(columns), rows_(rows)
{
    // libvterm takes rows before columns, the reverse of this class. It also keeps the this
    // pointer given below, so the object must stay at its address. The reset comes after the
    // callbacks are set, so that they hear of the initial state.
    VTerm* term = vterm_new(rows_, columns_);
    vterm_set_utf8(term, 1);
    vterm_output_set_callback(term, onOutput, this);
    VTermScreen* screen = vterm_obtain_screen(term);
    vterm_screen_set_callbacks(screen, &screenCallbacks, this);
    vterm_screen_reset(screen, 1);
    vterm_ = term;
    screen_ = screen;
}

TerminalScreen::~TerminalScreen()
{
    vterm_free(vt(vterm_));
}

void TerminalScreen::feed(std::string_view bytes)
{
    vterm_input_write(vt(vterm_), bytes.data(), bytes.size());
    vterm_screen_flush_damage(vs(screen_));
}

void TerminalScreen::resize(int columns, int rows)
{
    vterm_set_size(vt(vterm_), rows, columns);
    vterm_screen_flush_damage(vs(screen_));
    columns_ = columns;
    rows_ = rows;
}

std::string TerminalScreen::takeAnswers()
{
    // Swapping empties the store, so each answer is handed out once. pump() and send() can call
    // each other and rely on this not to send an answer twice.
    std::string taken;
    taken.swap(answers_);
    return taken;
}

std::string TerminalScreen::text(int column, int row, int count) const
{
    std::string out;
    // Columns and rows count from 1 here and from 0 in libvterm. A wide character uses up two of
    // count: four columns holding two wide characters give two characters.
    int c = column - 1;
    for (int taken = 0; taken < count && c < columns_; ++taken) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(vs(screen_), VTermPos{row - 1, c}, &cell);
        appendCell(out, cell);
        if (cell.width == 2) {
            ++taken;  // its second half reads as nothing
            c += 2;
        } else {
            ++c;
        }
    }
    return out;
}

std::string TerminalScreen::rowText(int row) const
{
    return trimRight(text(1, row, columns_));
}

std::string TerminalScreen::screenText() const
{
    std::vector<std::string> rows;
    for (int r = 1; r <= rows_; ++r)
        rows.push_back(rowText(r));
    // Only empty rows at the bottom are dropped; those in between stay as empty lines. A blank
    // screen gives "".
    while (!rows.empty() && rows.back().empty())
        rows.pop_back();
    std::string out;
    for (const auto& r : rows)
        out += r + "\n";
    return out;
}

CellColours TerminalScreen::colours(int column, int row) const
{
    VTermScreenCell cell{};
    vterm_screen_get_cell(vs(screen_), VTermPos{row - 1, column - 1}, &cell);
    return CellColours{colourIndex(cell.fg, true), colourIndex(cell.bg, false)};
}

ScreenPosition TerminalScreen::cursor() const
{
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt(vterm_)), &pos);
    return ScreenPosition{pos.col + 1, pos.row + 1};
}

// ---- PtyProgram ------------------------------------------------------------------------

PtyProgram::PtyProgram(const std::string& program, const PtyOptions& options)
    : screen_(options.columns, options.rows)
{
    // O_NOCTTY keeps the terminal from becoming the test's own controlling terminal.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        throw std::runtime_error("no pseudo-terminal");
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0)
        throw std::runtime_error("ptsname failed");
    // Set before the fork, so the program finds the right size at its first query.
    struct winsize size {};
    size.ws_row = static_cast<unsigned short>(options.rows);
    size.ws_col = static_cast<unsigned short>(options.columns);
    ::ioctl(master_, TIOCSWINSZ, &size);
    // Kept open by the test as long as the object lives: the master then does not report a hang-up
    // when the child exits, and mode() has a descriptor to ask.
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0)
        throw std::runtime_error("cannot open the terminal's slave side");

    // Both stay -1 when errors go to the screen, and the later steps take that as no pipe.
    int errFds[2] = {-1, -1};
    if (!options.errorsOnScreen && ::pipe2(errFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    // A terminal of its own: TERM and a UTF-8 locale, unless the test says otherwise.
    ExecLine line(program, options.args, options.env, options.unset,
                  {{"TERM", "xterm-256color"}, {"LANG", "C.UTF-8"}, {"LC_ALL", ""}});

    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::setsid();
        // setsid has to come first, since only a session leader can acquire a controlling
        // terminal. It also makes the child the leader of its own group, which the kills with a
        // negative pid need.
        int tty = ::open(name, O_RDWR);  // becomes the controlling terminal
        if (tty < 0)
            ::_exit(127);
        ::ioctl(tty, TIOCSCTTY, 0);
        ::dup2(tty, 0);
        ::dup2(tty, 1);
        ::dup2(options.errorsOnScreen ? tty : errFds[1], 2);
        // The descriptor is spare after the dup2 calls, unless it is itself one of 0 to 2.
        if (tty > 2)
            ::close(tty);
        // Ignored signals and the blocked mask survive execve, so without this the program would
        // inherit the test's settings and might not react to Ctrl-C.
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGPIPE})
            ::signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (!options.workDir.empty() && ::chdir(options.workDir.c_str()) != 0)
            ::_exit(126);
        ::execve(program.c_str(), line.argv(), line.envp());
        ::_exit(127);
    }
    // With the test's copy closed, the error pipe can reach its end once the child's side is gone.
    if (errFds[1] >= 0)
        ::close(errFds[1]);
    errPipe_ = errFds[0];
    if (errPipe_ >= 0)
        ::fcntl(errPipe_, F_SETFL, O_NONBLOCK);
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
}

namespace {
PtyOptions argsOnly(std::vector<std::string> args)
{
    PtyOptions options;
    options.args = std::move(args);
    return options;
}
}  // namespace

PtyProgram::PtyProgram(const std::string& program, std::vector<std::string> args)
    : PtyProgram(program, argsOnly(std::move(args)))
{
}

PtyProgram::~PtyProgram()
{
    // A child already reaped is left alone, as its pid may have been given out again. Otherwise
    // the blocking waitpid after SIGKILL leaves no zombie behind.
    if (!exited_ && pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    for (int fd : {master_, slave_, errPipe_})
        if (fd >= 0)
            ::close(fd);
}

void PtyProgram::send(std::string_view bytes)
{
    std::size_t done = 0;
    // A full terminal gives EAGAIN. Pumping then matters, because a program stuck on writing its
    // output would not get round to reading its input. After 1000 tries the remaining bytes are
    // dropped without a report.
    for (int tries = 0; done < bytes.size() && tries < 1000; ++tries) {
        ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            return;
        } else {
            pump();
            pauseMs(1);
        }
    }
}

void PtyProgram::resize(int columns, int rows)
{
    pump();  // what was written for the old size lands there
    // The screen changes before the terminal does: TIOCSWINSZ raises SIGWINCH, and the redraw that
    // follows must land on a screen of the new size.
    screen_.resize(columns, rows);
    struct winsize size {};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ::ioctl(master_, TIOCSWINSZ, &size);
}

void PtyProgram::signal(int sig)
{
    // Sent to the whole group, as a terminal does with Ctrl-C.
    if (pid_ > 0 && !exited_)
        ::kill(-pid_, sig);
}

void PtyProgram::pump()
{
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) {
            // The same bytes go to both places: output_ keeps the raw stream with its escape
            // sequences, the screen only their effect.
            output_.append(buf, static_cast<std::size_t>(n));
            screen_.feed(std::string_view(buf, static_cast<std::size_t>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    // The terminal's own answers (to a status request, say) go back as input.
    std::string answers = screen_.takeAnswers();
    if (!answers.empty())
        send(answers);
    if (errPipe_ >= 0) {
        for (;;) {
            ssize_t n = ::read(errPipe_, buf, sizeof buf);
            if (n > 0) {
                err_.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
    }
    // The child can still write between the last read and its end, which is why waitForExit pumps
    // once more after seeing exited_.
    reap();
}

void PtyProgram::reap()
{
    if (exited_ || pid_ <= 0)
        return;
    int status = 0;
    // Zero means that it still runs. Once it is reaped, either the exit code or the signal is
    // recorded, depending on how it ended.
    if (::waitpid(pid_, &status, WNOHANG) != pid_)
        return;
    exited_ = true;
    if (WIFEXITED(status))
        exitCode_ = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        exitSignal_ = WTERMSIG(status);
}

bool PtyProgram::waitFor(const std::function<bool()>& cond, int limitMs)
{
    return waitUntil(
        [&] {
            pump();
            return cond();
        },
        limitMs);
}

bool PtyProgram::waitForText(std::string_view text, int limitMs)
{
    return waitFor([&] { return screenText().find(text) != std::string::npos; }, limitMs);
}

bool PtyProgram::waitForExit(int limitMs)
{
    bool ended = waitFor([&] { return exited_; }, limitMs);
    pump();  // whatever it wrote last
    return ended;
}

TerminalMode PtyProgram::mode() const
{
    struct termios t {};
    TerminalMode m;
    // If the query fails, m keeps the defaults of TerminalMode.
    if (::tcgetattr(slave_, &t) == 0) {
        m.canonical = (t.c_lflag & ICANON) != 0;
        m.echo = (t.c_lflag & ECHO) != 0;
        m.signals = (t.c_lflag & ISIG) != 0;
    }
    return m;
}

}  // namespace testsupport

// markstrip removes every double quote (0x22) from a text file, in place. It
// copies the file line by line into "$$mstemp.tmp" in the file's own directory
// (a new file, private to the run, under the name followed by "." and a
// random part when that one is taken), leaving out the quotes and ending every
// line with CR LF; the bytes from a 0x1A on follow unchanged. The finished
// copy then takes the file's permission bits, owner and group, and its name in
// one step, so the name always holds the old text or the new; it is renamed
// only while its name still holds the copy the run wrote. A file named through
// a symbolic link is rebuilt where the link leads, in that file's own folder,
// and the link stays. The file is held under the tools' lock from the first
// read until it has been replaced, so that two runs on one file never
// interleave.
//
// The first file operation that fails ends the run with "Runtime error N" on
// standard error and N as the exit code (3 for a name longer than 255 bytes,
// which no path here may be). Nothing is undone: the file is then as it was,
// and a temporary file may be left beside it. A stop signal removes the copy
// before the run ends.

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "shorttext.h"
#include "platform.h"

namespace {

struct Settings {
    ShortText targetName;  // as it stood on the command line
    bool targetTooLong = false;  // the command line's name was longer: cut
    std::string realTarget;  // the file that the name leads to, links followed
    std::string tempName;  // the temporary file's real name, once it is made
};
Settings settings;

constexpr std::string_view usageText = "usage: markstrip filename";
constexpr std::string_view notEnoughParams = "not enough params";
constexpr std::string_view runtimeError = "Runtime error ";
constexpr std::string_view tempFileName = "$$mstemp.tmp";
constexpr std::string_view lineEnd = "\r\n";

// The classic run-time error numbers.
constexpr int noError = 0;
constexpr int fileNotFound = 2;
constexpr int pathNotFound = 3;
constexpr int tooManyOpenFiles = 4;
constexpr int accessDenied = 5;
constexpr int diskReadError = 100;
constexpr int diskWriteError = 101;

// The number of a failure; otherwise is the step's own number for a failure
// that has no number of its own.
[[nodiscard]] int errorNumber(platform::FileStatus status, int otherwise)
{
    using platform::FileStatus;
    switch (status) {
    case FileStatus::Ok: return noError;
    case FileStatus::NotFound: return fileNotFound;
    case FileStatus::PathNotFound: return pathNotFound;
    case FileStatus::TooManyOpen: return tooManyOpenFiles;
    case FileStatus::AccessDenied:
    case FileStatus::Exists: return accessDenied;
    case FileStatus::ReadFault: return diskReadError;
    case FileStatus::WriteFault:
    case FileStatus::NoSpace: return diskWriteError;
    default: return otherwise;
    }
}

void writeWithoutQuotes(platform::TextWriter& temp, std::string_view bytes)
{
    for (std::size_t quote = bytes.find('"'); quote != std::string_view::npos; quote = bytes.find('"')) {
        temp.writeBytes(bytes.substr(0, quote));
        bytes.remove_prefix(quote + 1);
    }
    temp.writeBytes(bytes);
}

// One line, whole however long it is, without its quotes and ended by CR LF.
[[nodiscard]] int copyLine(platform::RawLineReader& target, platform::TextWriter& temp)
{
    for (;;) {
        platform::RawStretch stretch = target.readStretch();
        writeWithoutQuotes(temp, stretch.bytes);
        if (stretch.lineEnds)
            break;
    }
    temp.writeBytes(lineEnd);
    if (target.status() != platform::FileStatus::Ok)
        return errorNumber(target.status(), diskReadError);
    return errorNumber(temp.status(), diskWriteError);
}

// The 0x1A that ended the text and every byte after it, unchanged.
[[nodiscard]] int copyTail(platform::RawLineReader& target, platform::TextWriter& temp)
{
    for (std::string_view piece = target.readTail(); !piece.empty(); piece = target.readTail())
        temp.writeBytes(piece);
    if (target.status() != platform::FileStatus::Ok)
        return errorNumber(target.status(), diskReadError);
    return errorNumber(temp.status(), diskWriteError);
}

// The finished copy takes the target's permission bits, owner and group,
// and then its name, in one step. A target with the read-only attribute
// cannot be replaced; it stays, and so does the copy, still private.
[[nodiscard]] int replaceTarget(platform::TextWriter& temp, const platform::FileInfo& model)
{
    platform::AttributeResult found = platform::fileAttributes(settings.targetName);
    if (found.status != platform::FileStatus::Ok)
        return errorNumber(found.status, accessDenied);
    if (found.attributes & platform::attr::readOnly)
        return accessDenied;
    // On the disk before it takes the file's bits, so that a kill finds the
    // copy with them for a moment only.
    if (platform::FileStatus synced = platform::syncFile(temp.file()); synced != platform::FileStatus::Ok)
        return errorNumber(synced, diskWriteError);
    if (platform::AdoptResult adopted = platform::adoptAttributes(temp.file(), model, false);
        adopted.status != platform::FileStatus::Ok)
        return errorNumber(adopted.status, accessDenied);
    int error = errorNumber(platform::replaceFile(temp.file(), settings.tempName, settings.realTarget), diskWriteError);
    if (error == noError)
        platform::releaseRunFile(settings.tempName);
    if (platform::FileStatus closed = temp.close(); closed != platform::FileStatus::Ok && error == noError)
        return errorNumber(closed, diskWriteError);
    return error;
}

// Takes the target under the lock, creates the temporary file beside it (in
// its directory, or the current one when the name holds no '/'), copies the
// one into the other and puts the copy in the target's place.
[[nodiscard]] int stripQuotes()
{
    // A name cut to its first 255 bytes may lead to another file.
    if (settings.targetTooLong)
        return pathNotFound;
    platform::OpenResult held = platform::openForReadingLocked(settings.targetName);
    if (!held.ok())
        return errorNumber(held.status, diskReadError);
    platform::FileInfo model = platform::fileInfo(held.file);
    if (!model.ok())
        return errorNumber(model.status, diskReadError);
    platform::PathResult real = platform::resolvePath(settings.targetName);
    if (!real.ok())
        return errorNumber(real.status, diskReadError);
    settings.realTarget = real.path;
    platform::RawLineReader target;
    target.attach(std::move(held.file));
    // The name is never cut; no message shows it. A stop signal removes it.
    platform::PrivateFile created = platform::createRunFile(platform::directoryPart(settings.realTarget),
                                                            tempFileName, platform::longestHostPath);
    if (!created.ok())
        return errorNumber(created.status, diskWriteError);
    settings.tempName = created.path;
    platform::TextWriter temp(std::move(created.file));
    do {
        if (int error = copyLine(target, temp); error != noError)
            return error;
    } while (!target.atEnd());
    if (int error = copyTail(target, temp); error != noError)
        return error;
    if (platform::FileStatus flushed = temp.flush(); flushed != platform::FileStatus::Ok)
        return errorNumber(flushed, diskWriteError);
    // The lock on the target is held until the copy has replaced it; the
    // replacement puts the copy on the disk first, or fails.
    return replaceTarget(temp, model);
}

void writeLine(std::FILE* stream, std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fwrite(lineEnd.data(), 1, lineEnd.size(), stream);
}

// The one way out, after a failure as after success.
[[noreturn]] void endRun(int exitCode)
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(exitCode);
}

[[noreturn]] void stopWithMessage(std::string_view message)
{
    writeLine(stdout, message);
    endRun(0);
}

[[noreturn]] void stopWithRuntimeError(int number)
{
    char digits[12];
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, number);
    (void)error;
    ShortText line(runtimeError);
    line.append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
    writeLine(stderr, line);
    endRun(number);
}

}  // namespace

int main(int argc, char** argv)
{
    if (platform::answerStandardOptions(argc, argv, "markstrip", usageText,
                                        "Removes every double quote from a text file, in place."))
        return 0;
    std::vector<ShortText> args = platform::programArguments(argc, argv);
    if (args.empty())
        stopWithMessage(notEnoughParams);
    settings.targetName = args[0];
    settings.targetTooLong = platform::argumentTooLong(argc, argv, 1);

    if (int error = stripQuotes(); error != noError)
        stopWithRuntimeError(error);
    endRun(0);
}

// Writes the fuzz targets' starting inputs: fuzz-seeds DIR makes DIR/<target>/
// with a few files each, shaped as the target reads its input (fields ended
// by "\|" with backslashes doubled, then the choice bytes, read from the end).
// The inputs are the rules' own examples: tags, names with separators and
// escapes, templates, date lines, CR and LF mixtures, MPEG frames.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Doubling each backslash keeps content from forming the end mark: a\b becomes a\\b\|, and content
// that itself holds \| becomes \\|, so the first backslash that is not part of a pair ends the
// field. An empty string still gives the two bytes \|, so empty fields keep their place.
std::string field(const std::string& bytes)
{
    std::string out;
    for (char c : bytes) {
        out += c;
        if (c == '\\')
            out += '\\';
    }
    return out + "\\|";
}

// The choices are appended raw, without doubling or an end mark, so they must follow the last
// field. With the default, the input ends at the last field's mark.
std::string fields(const std::vector<std::string>& list, const std::string& choices = "")
{
    std::string out;
    for (const std::string& f : list)
        out += field(f);
    return out + choices;
}

std::string padded(std::string text, std::size_t width)
{
    // resize works both ways: it fills short text with NULs and cuts longer text at width, so the
    // offsets of the fields after it never shift.
    text.resize(width, '\0');
    return text;
}

std::string id3v1(const std::string& title, const std::string& artist, const std::string& album,
                  const std::string& year)
{
    // The parts add up to the fixed 128 bytes of an ID3v1 tag: 3 + 4 * 30 + 4 + 1. The comment
    // field is blanks, not NULs.
    return "TAG" + padded(title, 30) + padded(artist, 30) + padded(album, 30) + padded(year, 4) +
           std::string(30, ' ') + std::string(1, '\x0c');
}

// n frames of MPEG-1 Layer III at 128 kbit/s and 44100 Hz (417 bytes each).
std::string frames(int n, bool padding = false)
{
    // The header's last byte is NUL and is added as a char, because a NUL inside a plain literal
    // would end the string there. 0x92 differs from 0x90 in the padding bit, which makes the frame
    // one byte longer: 4 + 414 = 418 instead of 417.
    std::string frame = std::string("\xff\xfb") + (padding ? '\x92' : '\x90') + '\x00';
    frame += std::string(padding ? 414 : 413, '\0');
    std::string out;
    for (int i = 0; i < n; ++i)
        out += frame;
    return out;
}

// One MPEG-2 Layer III frame at 64 kbit/s and 22050 Hz: 72 * 64000 / 22050 = 208 bytes.
std::string mpeg2Frame()
{
    // The explicit length keeps the header's closing NUL. The filler 0x55 contains no 0xFF, so no
    // frame start can appear inside the body.
    return std::string("\xff\xf3\x80\x00", 4) + std::string(204, '\x55');
}

using Seeds = std::vector<std::string>;

Seeds textutilSeeds()
{
    // Literals that hold NULs are built with their length, or they would stop at the first one.
    // The first field mixes NULs and blanks at its end; the 300 letters exceed the 255 bytes that
    // cut in tagmodel.h keeps; the UTF-8 text has characters of two, three and four bytes.
    return {
        fields({std::string("Title\0\0\0  ", 10), "0123456789ABCDEF"}, std::string("\x05\x00\x03\x00", 4)),
        fields({"4F", "0123456789ABCDEF"}, std::string("\x01\x00\x01\x00", 4)),
        fields({"\xcd\xf0\xb8\xed\x8d\xe0 abc - xyz", "01"}),
        fields({"\xd0\x9d\xd0\xb8\xd0\xbd\xd0\xb0 \xef\xac\xa0 \xe2\x82\xac\xf0\x9f\x8e\xb5", "x"}, std::string("\x00\x00\x05\x00", 4)),
        fields({std::string(300, 'q'), std::string(40, 'r')}, std::string("\xff\x00\x10\x00", 4)),
        fields({"", ""}),
    };
}

Seeds textreaderSeeds()
{
    // Here the three control bytes come first and the text follows without field marks. "\x1a" and
    // "after" are separate literals because the a would otherwise be read as another digit of the
    // hex escape.
    return {
        std::string("\x00\x00\x00", 3) + "one\r\ntwo\nthree",
        std::string("\x01\x00\x10", 3) + "a\r\n\r\n\x1a" + "after",
        std::string("\x00\x00\x00", 3) + std::string(300, 'L') + "\nshort\n",
        std::string("\x01\x01\x00", 3) + "\r\r\r\n\n",
        std::string("\x01\x02\x7f", 3) + "ab\rc\nd",
        std::string("\x00\x00\x00", 3),
    };
}

Seeds namesSeeds()
{
    // By the rules in tagmodel.h, " - " alone counts as a separator, but "Kora - " does not, since
    // nothing follows it (4 + 3 is not below 7). In "song%4g%:0%4", fallback turns %4g into 4 * 16
    // - 1 = 63, a question mark, %:0 into -16, byte 0xF0, and the lone last digit into byte 4.
    return {
        fields({"Kora - Blue Rain", "Kora", "07"}, "\x01"),
        fields({"Kora_-_Blue_Rain", "", ""}, "\x00"),
        fields({"Kora%20-%20Blue%20Rain", "Artist", "Far Shore"}, "\x01"),
        fields({"Mirna - Far Shore", "Artist", "Far Shore"}, "\x00"),
        fields({"01. Kora - Song.mp3", "NO ARTIST", "Track 1"}, "\x01"),
        fields({"track07-final", "Kora", "07"}, "\x00"),
        fields({"a.b.c/x.dir/song%4g%:0%4", "12", "34"}, "\x01"),
        fields({" - ", "_-_", "Kora - "}, "\x01"),
    };
}

Seeds tagfileSeeds()
{
    const std::string tagged = frames(3) + id3v1("Blue Rain", "Kora", "Night Songs", "2000");
    // These are single-byte Cyrillic letters, not UTF-8. In tagmodel.h the title's 0xCD is moved
    // to 0x8D by cp866 and then becomes H in patch; the artist's 0xF0 goes to 0xE0 and then p.
    const std::string cyrillic = frames(1) + id3v1("\xcd\xee\xf7\xfc", "\xca\xee\xf0\xe0", "\xb8", "1999");
    const std::string placeholder = frames(1) + id3v1("Track 1", "Artist", "", "");
    // Each input is a name field, two choice bytes, then the file's bytes. The two seeds with a
    // tag and no frames are exactly 128 bytes of file, which readTag in tagmodel.h ignores because
    // it wants more than 128. The last three carry no file bytes and differ in the second choice
    // byte.
    return {
        fields({"x1.mp3"}, std::string("\x00\x00", 2)) + tagged,
        fields({"Kora - Blue Rain.mp3"}, std::string("\x00\x00", 2)) + frames(2),
        fields({"Kora%20-%20Blue%20Rain.mp3"}, std::string("\x01\x00", 2)) + placeholder,
        fields({"01. Kora - Song.mp3"}, std::string("\x02\x00", 2)) + cyrillic,
        fields({"track01.mp3"}, std::string("\x00\x00", 2)) + id3v1("", "", "", ""),
        fields({"tag.mp3"}, std::string("\x00\x00", 2)) + id3v1("Only", "Tag", "", ""),
        fields({"\xd0\x9d\xd0\xb8\xd0\xbd\xd0\xb0 - \xd1\x8d\xd1\x85\xd0\xbe.mp3"}, std::string("\x00\x00", 2)) + frames(1),
        fields({"\x8d\xa8\xad\xa0%20-%20\xed\xe5\xae.mp3"}, std::string("\x01\x00", 2)) + frames(1),
        fields({"x1.mp3"}, std::string("\x00\x00", 2)) + frames(1) +
            id3v1("\xd0\xad\xd1\x85\xd0\xbe", "\xd0\x9d\xd0\xb8\xd0\xbd\xd0\xb0", "\xcd\xee\xf7\xfc", "2000"),
        // UTF-8 cut at the 30th byte, inside a letter ("Эхо ночи над рекой").
        fields({"x1.mp3"}, std::string("\x00\x00", 2)) + frames(1) +
            id3v1("\xd0\xad\xd1\x85\xd0\xbe \xd0\xbd\xd0\xbe\xd1\x87\xd0\xb8 \xd0\xbd\xd0\xb0\xd0\xb4 "
                  "\xd1\x80\xd0\xb5\xd0\xba\xd0",
                  "Kora", "", ""),
        fields({"gone.mp3"}, std::string("\x00\x01", 2)),
        fields({"dir.mp3"}, std::string("\x00\x02", 2)),
        fields({"fifo.mp3"}, std::string("\x00\x03", 2)),
    };
}

Seeds framescanSeeds()
{
    // The bytes are the whole input, without fields. After the junk, FF FA joins the next frame's
    // FF FB into a false header whose bitrate index, 15, is not valid. FF 1B lacks the sync bits,
    // and the cut at 600 leaves 183 of the second frame's 417 bytes.
    return {
        frames(10),
        frames(5, true) + frames(5) + id3v1("t", "a", "", ""),
        std::string("ID3junk\xff\x00\xff\xfa", 11) + frames(4),
        mpeg2Frame() + mpeg2Frame() + mpeg2Frame(),
        std::string(1500, 'z') + frames(3),
        std::string("\xff\x1b\x90\x00", 4) + std::string(413, '\0') + frames(1),
        frames(2).substr(0, 600),
        "",
    };
}

Seeds templateSeeds()
{
    // The template comes first, then artist, title, album and year. Some values hold the
    // template's own + and ~, or terminal control bytes. 250 letters and "+ALBUM" make 256 bytes,
    // one more than 255.
    return {
        fields({"sg:~+singer~+`songname`", "Kora", "Blue Rain", "Night Songs", "2000"}),
        fields({"now~playing:~+_ARTIST_~+#/TITLE#/~+_ALBUM_~+_#(YEAR)_#", "Kora", "Blue Rain", "", "2000"}),
        fields({"ARTIST~-~TITLE", "", "Blue Rain", "Night Songs", "2000"}),
        fields({"Title:~TITLE", "Kora", "Blue Rain", "Night Songs", "2000"}),
        fields({"TITLEARTIST", "Kora", "Blue Rain", "", ""}),
        fields({"x+ARTISTTITLE", "Kora", "", "", ""}),
        fields({"year+YEARS", "", "", "", "2000"}),
        fields({"plain text, no keywords", "Kora", "Blue Rain", "", ""}),
        fields({"+++", "a+b", "~`", "", ""}),
        fields({std::string(250, 'x') + "+ALBUM", "Kora", "Blue Rain", "", ""}),
        fields({"\xd0\xa1:~ARTIST\t+TITLE+~ALBUM", "\xd0\x9d\xd0\xb8", "\x1b]2;x\x07", "\xef\xac\xa0", ""}, "\x13"),
        fields({"x+ALBUM~TITLE", "", "", "\xd0\x9d\xd0\xbe\xd1\x87\xd1\x8c", ""}, "\x08"),
    };
}

Seeds cmdlineSeeds()
{
    // Each field is one argument. The numbers sit on both sides of the signed 32-bit limit,
    // 2147483647, and include a hexadecimal one of nine digits, signs, leading zeros and a sign
    // alone.
    return {
        fields({"/s:ARTIST", "/S:TITLE", "/o:now.txt", "/p", "/P:xyz"}),
        fields({"/T:abc", "/T:", "/T:-1", "/T:$A", "/T:  +42", "/T:$FFFFFFFF"}),
        fields({"/T:2147483647", "/T:2147483648", "/T:-$7fffffff", "/T:12x", "/l:"}),
        fields({"/help", "/H:", "/??", "/?"}),
        fields({"/T:$123456789", "/T:$000000001", "/T:0000000000000000001", "/T:-"}),
    };
}

Seeds datelineSeeds()
{
    // Plain dates of this shape are 8 to 10 bytes long; "1.1.200" with 7 and "01.01.20000" with 11
    // fall just outside, while "12345678" has a fitting length but no dots.
    return {"7.11.2000", "1.1.2000", "22.12.2026", "31.1.2000", "1.2.3.mp3", "x.y.zzzzz", "12345678", "",
            "1.1.200", "01.01.20000"};
}

Seeds rawlinesSeeds()
{
    return {
        "say \"hi\"\r\nnext\r\n",
        "no line end \"at all\"",
        "lf\nalone\rcr\r\r\n\n",
        "before\x1a\"after\"\r\n",
        std::string(400, '"') + "\r\n" + std::string(300, 'w'),
        "",
        "\r\n",
    };
}

Seeds patternSeeds()
{
    // The third name has no c, so the match must fail after the stars have been tried. The last
    // two set a star, which can stand for nothing, against a question mark, which usually needs a
    // character.
    return {
        fields({"*.mp3", "Kora - Blue Rain.mp3"}),
        fields({"track??.MP3", "track01.mp3"}),
        fields({"a*b*c*d*e*f*g*h*", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab"}),
        fields({"[x].mp3", "[x].mp3"}),
        fields({"*", ""}),
        fields({"?", ""}),
    };
}

// ID3v2 frames and tags; an input that begins with 0x01, then the version
// (0-2 for 2.2-2.4) and the flags, gets its header made by the target.
std::string syncsafe(std::size_t n)
{
    // Four bytes of seven bits, highest first, so the top bit stays clear and no byte can be 0xFF:
    // 614 gives 00 00 04 66, as 4 * 128 + 102. Bits of n above the 28th are dropped.
    std::string out;
    for (int shift : {21, 14, 7, 0})
        out += static_cast<char>((n >> shift) & 0x7F);
    return out;
}

std::string v2frame(int version, const std::string& name, const std::string& data, char flags = 0)
{
    // Version 2 frames have a three-letter name, a three-byte size and no flags, so the flags
    // argument is ignored. Only the low 16 bits of the size are written here and for version 3;
    // data must stay below 65536 bytes.
    if (version == 2)
        return name + std::string(1, '\0') + static_cast<char>(data.size() >> 8) + static_cast<char>(data.size()) + data;
    std::string size = version == 4 ? syncsafe(data.size())
                                    : std::string{'\0', '\0', static_cast<char>(data.size() >> 8),
                                                  static_cast<char>(data.size())};
    // Two flag bytes follow the size; the first is zero and the caller sets only the second.
    return name + size + '\0' + flags + data;
}

Seeds id3v2Seeds()
{
    // Encoding byte 01, the little-endian mark FF FE, then four Cyrillic letters of two bytes
    // each: 11 bytes.
    const std::string utf16 = std::string("\x01\xff\xfe\x1a\x04\x3e\x04\x40\x04\x30\x04", 11);
    const std::string v24 = v2frame(4, "TIT2", std::string("\x03\xd0\xa1\xd0\xb8\xd0\xbd", 7)) +
                            v2frame(4, "TPE1", utf16) + v2frame(4, "TALB", std::string("\x00" "Album", 6)) +
                            v2frame(4, "TDRC", std::string("\x00" "2004-05-06", 11));
    const std::string v23 = v2frame(3, "TIT2", std::string("\x00" "Blue Rain", 10)) + v2frame(3, "TPE1", utf16) +
                            v2frame(3, "TYER", std::string("\x00" "2000", 5));
    const std::string v22 = v2frame(2, "TT2", std::string("\x00" "Cosmic", 7)) + v2frame(2, "TP1", utf16) +
                            v2frame(2, "TYE", std::string("\x00" "1999", 5));
    const std::string picture = v2frame(4, "APIC", std::string("\x00image/png\x00\x03\x00", 14) + std::string(600, '\xff'));
    // The extended header's size counts itself in 2.4 (4 + 2 = 6) but not in 2.3, where six more
    // bytes follow. Flag 0x41 joins the group bit and the data length bit, so the group byte 07
    // and a four-byte length precede the text. The last seed brings its own header, claiming
    // 268435455 bytes, far more than follow.
    return {
        std::string("\x01\x02\x00", 3) + v24 + std::string(32, '\0'),
        std::string("\x01\x01\x00", 3) + v23 + std::string(16, '\0') + id3v1("Old", "Tag", "Album", "1990"),
        std::string("\x01\x00\x00", 3) + v22,
        std::string("\x01\x02\x00", 3) + picture + v24,
        // Unsynchronised: the byte-order mark's 0xFF gets a 0x00 after it.
        std::string("\x01\x01\x80", 3) + v2frame(3, "TPE1", std::string("\x01\xff\x00\xfe\x41\x00", 6)),
        std::string("\x01\x02\x80", 3) + v2frame(4, "TIT2", std::string("\x01\xff\x00\xfe\x41\x00", 6), '\x02'),
        // An extended header, then a frame of a group with its data length.
        std::string("\x01\x02\x40", 3) + syncsafe(6) + std::string("\x01\x00", 2) +
            v2frame(4, "TIT2", "\x07" + syncsafe(6) + std::string("\x03Group", 6), '\x41'),
        std::string("\x01\x01\x40", 3) + std::string("\x00\x00\x00\x06", 4) + std::string(6, '\0') + v23,
        std::string("ID3\x04\x00\x00\x7f\x7f\x7f\x7f", 10) + v24,
    };
}

void write(const std::filesystem::path& dir, const std::string& target, const Seeds& seeds)
{
    // Existing directories are accepted, so a second run rewrites the same names; a seed-N file
    // beyond the current list stays. Failure throws.
    std::filesystem::create_directories(dir / target);
    int n = 0;
    for (const std::string& seed : seeds) {
        // Numbering starts at 1, since n is raised before use. Binary mode keeps CR and LF as they
        // are, and an empty seed still makes an empty file.
        std::ofstream out(dir / target / ("seed-" + std::to_string(++n)), std::ios::binary);
        out.write(seed.data(), static_cast<std::streamsize>(seed.size()));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz-seeds DIR\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    // The calls are independent, so their order is free. A new list has an effect only once it is
    // written here, under the directory name given as target.
    write(dir, "textutil", textutilSeeds());
    write(dir, "textreader", textreaderSeeds());
    write(dir, "names", namesSeeds());
    write(dir, "tagfile", tagfileSeeds());
    write(dir, "id3v2", id3v2Seeds());
    write(dir, "framescan", framescanSeeds());
    write(dir, "template", templateSeeds());
    write(dir, "cmdline", cmdlineSeeds());
    write(dir, "dateline", datelineSeeds());
    write(dir, "rawlines", rawlinesSeeds());
    write(dir, "pattern", patternSeeds());
    return 0;
}

// ShortText: a byte string of 0 to 255 bytes, held in place (no heap).
// Every assignment and join keeps the first 255 bytes; the rest is dropped.
// Bytes are not characters of any encoding.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// length_ alone marks the end of the text. There is no closing NUL, so data() must be used
// together with size(), and a NUL inside the text is a byte like any other. Bytes behind length_
// are leftovers without meaning. A copy takes the whole array, however short the text is.
class ShortText {
public:
    static constexpr std::size_t capacity = 255;

    constexpr ShortText() noexcept = default;
    constexpr ShortText(std::string_view text) noexcept { assign(text); }
    // Reads up to the first NUL and needs a non-null pointer. Text with a NUL inside has to come
    // as a string_view or std::string of known length.
    constexpr ShortText(const char* text) noexcept { assign(std::string_view(text)); }

    constexpr ShortText& operator=(std::string_view text) noexcept { return assign(text); }
    constexpr ShortText& operator=(const char* text) noexcept { return assign(std::string_view(text)); }

    constexpr ShortText& assign(std::string_view text) noexcept
    {
        length_ = 0;
        return append(text);
    }

    // Appends as much of the text as fits; the rest is dropped.
    constexpr ShortText& append(std::string_view text) noexcept
    {
        // With 250 bytes held and 10 to add, room is 5, so 5 bytes are copied and the length
        // becomes 255. The sum cannot pass 255, so the cast below loses nothing. Appending a text
        // to itself works as well, since the target starts behind the last source byte.
        std::size_t room = capacity - length_;
        std::size_t count = text.size() < room ? text.size() : room;
        std::copy_n(text.data(), count, bytes_.data() + length_);  // one block move
        length_ = static_cast<std::uint8_t>(length_ + count);
        return *this;
    }
    constexpr ShortText& append(const ShortText& text) noexcept { return append(text.view()); }
    constexpr ShortText& push_back(char c) noexcept
    {
        // A full text stays as it is and the byte is dropped without a signal; callers who care
        // must ask full() first.
        if (length_ < capacity)
            bytes_[length_++] = c;
        return *this;
    }
    constexpr ShortText& operator+=(std::string_view text) noexcept { return append(text); }
    constexpr ShortText& operator+=(const ShortText& text) noexcept { return append(text.view()); }
    constexpr ShortText& operator+=(const char* text) noexcept { return append(std::string_view(text)); }
    constexpr ShortText& operator+=(char c) noexcept { return push_back(c); }

    constexpr std::size_t size() const noexcept { return length_; }
    constexpr bool empty() const noexcept { return length_ == 0; }
    constexpr bool full() const noexcept { return length_ == capacity; }
    constexpr const char* data() const noexcept { return bytes_.data(); }
    constexpr char* data() noexcept { return bytes_.data(); }
    // Points into this object, so it must not outlive it, and later changes to the bytes show
    // through it.
    constexpr std::string_view view() const noexcept { return {bytes_.data(), length_}; }
    std::string str() const { return std::string(view()); }
    constexpr operator std::string_view() const noexcept { return view(); }

    // 0-based access; byte() reads the value as 0..255.
    constexpr char& operator[](std::size_t i) noexcept { return bytes_[i]; }
    // The index is not checked against the length; the caller keeps it below size().
    constexpr char operator[](std::size_t i) const noexcept { return bytes_[i]; }
    constexpr unsigned char byte(std::size_t i) const noexcept { return static_cast<unsigned char>(bytes_[i]); }
    // Needs a non-empty text, because length 0 would give the index -1.
    constexpr char back() const noexcept { return bytes_[length_ - 1]; }

    constexpr char* begin() noexcept { return bytes_.data(); }
    constexpr char* end() noexcept { return bytes_.data() + length_; }
    constexpr const char* begin() const noexcept { return bytes_.data(); }
    constexpr const char* end() const noexcept { return bytes_.data() + length_; }

    constexpr void clear() noexcept { length_ = 0; }
    // Keeps the first n bytes (no-op when n is not shorter).
    constexpr void truncate(std::size_t n) noexcept
    {
        if (n < length_)
            length_ = static_cast<std::uint8_t>(n);
    }
    // Removes up to n bytes from the end.
    constexpr void dropBack(std::size_t n) noexcept { length_ = static_cast<std::uint8_t>(n < length_ ? length_ - n : 0); }
    constexpr void pop_back() noexcept { dropBack(1); }
    // Removes count bytes at pos (clamped to the text).
    constexpr void erase(std::size_t pos, std::size_t count = 1) noexcept
    {
        if (pos >= length_)
            return;
        // Compared with length_ - pos, as pos + count could overflow for a huge count.
        if (count > length_ - pos)
            count = length_ - pos;
        // Runs from front to back so that each byte is read before it is overwritten. Erasing 2
        // bytes at 1 from "abcdef" moves d, e and f to 1 to 3 and leaves "adef".
        for (std::size_t i = pos; i + count < length_; ++i)
            bytes_[i] = bytes_[i + count];
        length_ = static_cast<std::uint8_t>(length_ - count);
    }
    constexpr ShortText substr(std::size_t pos, std::size_t count = capacity) const noexcept
    {
        // string_view::substr throws when pos is past the end, which would end the program in a
        // noexcept function, so that case is answered first.
        return pos >= length_ ? ShortText() : ShortText(view().substr(pos, count));
    }

    friend constexpr bool operator==(const ShortText& a, const ShortText& b) noexcept { return a.view() == b.view(); }
    friend constexpr bool operator==(const ShortText& a, std::string_view b) noexcept { return a.view() == b; }
    // Needed because a const char* converts equally well to ShortText and to string_view, which
    // would make the comparison ambiguous.
    friend constexpr bool operator==(const ShortText& a, const char* b) noexcept { return a.view() == std::string_view(b); }

    // The left operand is taken by value, so the join grows a copy and neither operand changes.
    friend constexpr ShortText operator+(ShortText a, std::string_view b) noexcept { return a.append(b); }
    friend constexpr ShortText operator+(ShortText a, const ShortText& b) noexcept { return a.append(b.view()); }
    friend constexpr ShortText operator+(ShortText a, const char* b) noexcept { return a.append(std::string_view(b)); }
    friend constexpr ShortText operator+(ShortText a, char c) noexcept { return a.push_back(c); }

private:
    std::array<char, capacity> bytes_{};
    // One byte holds exactly 0 to 255; a larger capacity would need a wider type here and in the
    // casts.
    std::uint8_t length_ = 0;
};

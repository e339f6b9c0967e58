#pragma once
// String streams whose storage is reused instead of being freed and allocated for every text.
// Users move the put (and get) position back to the start instead of assigning an empty string,
// and preset storage by initialising the buffer from a string of NUL characters.
#include <ios>
#include <istream>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>

namespace NTLSStorage {

template <class CharT, class Traits = std::char_traits<CharT>, class Alloc = std::allocator<CharT>>
class basic_reusable_stringbuf : public std::basic_stringbuf<CharT, Traits, Alloc> {
    using Base = std::basic_stringbuf<CharT, Traits, Alloc>;

public:
    using string_type = std::basic_string<CharT, Traits, Alloc>;

    explicit basic_reusable_stringbuf(std::ios_base::openmode mode = std::ios_base::in | std::ios_base::out)
        : Base(mode) {}
    explicit basic_reusable_stringbuf(const string_type& preset,
                                      std::ios_base::openmode mode = std::ios_base::in | std::ios_base::out)
        : Base(preset, mode) {}
    // Takes over the other buffer's storage, end-of-data mark and mode; its own storage is freed.
    basic_reusable_stringbuf(basic_reusable_stringbuf&& other) noexcept : Base(std::move(other)) {}
    basic_reusable_stringbuf& operator=(basic_reusable_stringbuf&& other) noexcept {
        Base::operator=(std::move(other));
        return *this;
    }

    // The written text: the characters from the start of the put area to the put position
    // when there is at least one, else the standard string-buffer result.
    string_type str() const {
        if (this->pptr() != nullptr && this->pptr() > this->pbase()) return string_type(this->pbase(), this->pptr());
        return Base::str();
    }
    void str(const string_type& s) { Base::str(s); }

    // Start of the written characters and their count, without copying.
    const CharT* written_data() const { return this->pbase(); }
    std::size_t written_size() const {
        return this->pptr() != nullptr ? static_cast<std::size_t>(this->pptr() - this->pbase()) : 0;
    }

    // Room for n more characters at the put position without growing, or null; put_commit then
    // adds the n characters written there.
    CharT* put_room(std::size_t n) {
        return this->pptr() != nullptr && static_cast<std::size_t>(this->epptr() - this->pptr()) >= n ? this->pptr()
                                                                                                    : nullptr;
    }
    void put_commit(std::size_t n) { this->pbump(static_cast<int>(n)); }

    void swap(basic_reusable_stringbuf& other) { Base::swap(other); }
};

template <class CharT, class Traits = std::char_traits<CharT>, class Alloc = std::allocator<CharT>>
class basic_reusable_ostringstream : public std::basic_ostream<CharT, Traits> {
    using Buf = basic_reusable_stringbuf<CharT, Traits, Alloc>;

public:
    using string_type = typename Buf::string_type;

    explicit basic_reusable_ostringstream(std::ios_base::openmode mode = std::ios_base::out)
        : std::basic_ostream<CharT, Traits>(nullptr), m_buf(mode | std::ios_base::out) {
        this->init(&m_buf);
    }
    explicit basic_reusable_ostringstream(const string_type& preset, std::ios_base::openmode mode = std::ios_base::out)
        : std::basic_ostream<CharT, Traits>(nullptr), m_buf(preset, mode | std::ios_base::out) {
        this->init(&m_buf);
    }

    Buf* rdbuf() const { return const_cast<Buf*>(&m_buf); }
    string_type str() const { return m_buf.str(); }
    // Moves the put position back to the start; the storage stays.
    void rewind() {
        this->clear();
        this->seekp(0);
    }

private:
    Buf m_buf;
};

template <class CharT, class Traits = std::char_traits<CharT>, class Alloc = std::allocator<CharT>>
class basic_reusable_stringstream : public std::basic_iostream<CharT, Traits> {
    using Buf = basic_reusable_stringbuf<CharT, Traits, Alloc>;

public:
    using string_type = typename Buf::string_type;

    explicit basic_reusable_stringstream(std::ios_base::openmode mode = std::ios_base::in | std::ios_base::out)
        : std::basic_iostream<CharT, Traits>(nullptr), m_buf(mode) {
        this->init(&m_buf);
    }
    explicit basic_reusable_stringstream(const string_type& preset,
                                         std::ios_base::openmode mode = std::ios_base::in | std::ios_base::out)
        : std::basic_iostream<CharT, Traits>(nullptr), m_buf(preset, mode) {
        this->init(&m_buf);
    }
    basic_reusable_stringstream(const basic_reusable_stringstream&) = delete;
    basic_reusable_stringstream& operator=(const basic_reusable_stringstream&) = delete;

    Buf* rdbuf() const { return const_cast<Buf*>(&m_buf); }
    string_type str() const { return m_buf.str(); }
    const CharT* written_data() const { return m_buf.written_data(); }
    std::size_t written_size() const { return m_buf.written_size(); }

    // Moves the put and get positions back to the start; the storage stays.
    void rewind() {
        this->clear();
        this->seekp(0);
        this->seekg(0);
    }

    // Exchanges the whole state, stream and buffer; no character is copied.
    void swap(basic_reusable_stringstream& other) {
        std::basic_iostream<CharT, Traits>::swap(other);
        m_buf.swap(other.m_buf);
    }

private:
    Buf m_buf;
};

using reusable_stringbuf = basic_reusable_stringbuf<char>;
using reusable_ostringstream = basic_reusable_ostringstream<char>;
using reusable_stringstream = basic_reusable_stringstream<char>;

}  // namespace NTLSStorage

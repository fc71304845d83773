// Archives and downloads: bounded little-endian reading and writing inside one demo block
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

// Reads past the end give 0 and mark the reader bad, so a short block cannot run off its input.
class stream_reader {
public:
    explicit stream_reader(std::span<const uint8_t> in) : in_(in) {}
    uint8_t U8() {
        if (pos_ >= in_.size()) {
            bad_ = true;
            return 0;
        }
        return in_[pos_++];
    }
    uint16_t U16() {
        uint16_t lo = U8();
        return uint16_t(lo | U8() << 8);
    }
    uint32_t U32() {
        uint32_t lo = U16();
        return lo | uint32_t(U16()) << 16;
    }
    float Float() {
        uint32_t bits = U32();
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    uint8_t Peek() const { return pos_ < in_.size() ? in_[pos_] : 0; }
    size_t Left() const { return in_.size() - pos_; }
    size_t Position() const { return pos_; }
    void Back(size_t n) { pos_ -= n <= pos_ ? n : pos_; }
    void Skip(size_t n) {
        if (n > Left()) {
            bad_ = true;
            pos_ = in_.size();
        } else {
            pos_ += n;
        }
    }
    std::span<const uint8_t> Rest() const { return in_.subspan(pos_); }
    bool Bad() const { return bad_; }
    void SetBad() { bad_ = true; }

private:
    std::span<const uint8_t> in_;
    size_t pos_ = 0;
    bool bad_ = false;
};

// Writes past the capacity are dropped and mark the writer bad.
class stream_writer {
public:
    stream_writer(uint8_t *out, size_t capacity) : out_(out), capacity_(capacity) {}
    void U8(uint8_t v) {
        if (size_ >= capacity_) {
            bad_ = true;
            return;
        }
        out_[size_++] = v;
    }
    void U16(uint16_t v) {
        U8(uint8_t(v));
        U8(uint8_t(v >> 8));
    }
    void U32(uint32_t v) {
        U16(uint16_t(v));
        U16(uint16_t(v >> 16));
    }
    void Float(float f) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        U32(bits);
    }
    void Bytes(const uint8_t *data, size_t n) {
        if (n > capacity_ - size_) {
            bad_ = true;
            return;
        }
        std::memcpy(out_ + size_, data, n);
        size_ += n;
    }
    // n bytes from the reader, or bad when either side runs out.
    void Copy(stream_reader &r, size_t n) {
        if (n > r.Left()) {
            r.SetBad();
            return;
        }
        Bytes(r.Rest().data(), n);
        r.Skip(n);
    }
    // A NUL-terminated text, NUL included.
    void CopyText(stream_reader &r) {
        std::span<const uint8_t> rest = r.Rest();
        size_t n = 0;
        while (n < rest.size() && rest[n])
            n++;
        if (n == rest.size()) {
            r.SetBad();
            return;
        }
        Copy(r, n + 1);
    }
    void Patch32(size_t at, uint32_t v) {
        if (at + 4 > size_)
            return;
        for (int i = 0; i < 4; i++)
            out_[at + size_t(i)] = uint8_t(v >> (8 * i));
    }
    size_t Size() const { return size_; }
    bool Bad() const { return bad_; }
    void Reset() {
        size_ = 0;
        bad_ = false;
    }

private:
    uint8_t *out_;
    size_t capacity_;
    size_t size_ = 0;
    bool bad_ = false;
};

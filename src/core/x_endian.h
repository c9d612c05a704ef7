// Byte order: swaps, and bounds-checked little-endian reads of file data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

int16_t ShortSwap(int16_t l);
int32_t LongSwap(int32_t l);
float FloatSwap(float f);

// Unchecked reads at p (the caller has checked the range).
inline int16_t LE_Short(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }
inline uint16_t LE_UShort(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline int32_t LE_Long(const uint8_t* p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}
inline float LE_Float(const uint8_t* p)
{
    uint32_t bits = static_cast<uint32_t>(LE_Long(p));
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// True when [offset, offset + length) lies inside a block of size bytes;
// negative offsets or lengths never do, and nothing overflows.
inline bool LE_InRange(size_t size, int64_t offset, int64_t length)
{
    if (offset < 0 || length < 0)
        return false;
    uint64_t o = static_cast<uint64_t>(offset), n = static_cast<uint64_t>(length);
    return o <= size && n <= size - o;
}

// Checked reads from a span: empty when the item does not lie wholly inside.
std::optional<uint8_t> LE_ReadByte(std::span<const uint8_t> data, size_t offset);
std::optional<int16_t> LE_ReadShort(std::span<const uint8_t> data, size_t offset);
std::optional<int32_t> LE_ReadLong(std::span<const uint8_t> data, size_t offset);
std::optional<float> LE_ReadFloat(std::span<const uint8_t> data, size_t offset);

// Sequential reader over file data. A read past the end returns 0, leaves the
// position and sets bad, which stays set; the loader tests it once per record.
class LEReader {
public:
    LEReader(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}
    explicit LEReader(std::span<const uint8_t> s) : data_(s.data()), size_(s.size()) {}

    uint8_t Byte() { return Take(1) ? data_[pos_ - 1] : 0; }
    int16_t Short() { return Take(2) ? LE_Short(data_ + pos_ - 2) : 0; }
    uint16_t UShort() { return Take(2) ? LE_UShort(data_ + pos_ - 2) : 0; }
    int32_t Long() { return Take(4) ? LE_Long(data_ + pos_ - 4) : 0; }
    float Float() { return Take(4) ? LE_Float(data_ + pos_ - 4) : 0.0f; }
    // Copies n raw bytes (zeros when they do not lie inside).
    void Bytes(void* out, size_t n)
    {
        if (Take(n))
            std::memcpy(out, data_ + pos_ - n, n);
        else
            std::memset(out, 0, n);
    }
    // Moves to an absolute offset; outside the data sets bad.
    void Seek(int64_t offset)
    {
        if (offset < 0 || static_cast<uint64_t>(offset) > size_)
            bad_ = true;
        else
            pos_ = static_cast<size_t>(offset);
    }
    void Skip(size_t n) { Take(n); }

    size_t Pos() const { return pos_; }
    size_t Size() const { return size_; }
    size_t Remaining() const { return size_ - pos_; }
    bool Bad() const { return bad_; }

private:
    bool Take(size_t n)
    {
        if (n > size_ - pos_) {
            bad_ = true;
            return false;
        }
        pos_ += n;
        return true;
    }

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    bool bad_ = false;
};

/*
 * Reverses byte order in 16-bit and 32-bit values and reads little-endian items from a span,
 * returning an empty optional when the item does not fit.
 */
#include "core/x_endian.h"

int16_t ShortSwap(int16_t l)
{
    uint16_t u = static_cast<uint16_t>(l);
    // 0x1234 becomes 0x3412; unsigned, so that the right shift brings in no sign bits.
    return static_cast<int16_t>(static_cast<uint16_t>((u >> 8) | (u << 8)));
}

int32_t LongSwap(int32_t l)
{
    uint32_t u = static_cast<uint32_t>(l);
    // 0x11223344 becomes 0x44332211.
    u = (u >> 24) | ((u >> 8) & 0xFF00) | ((u << 8) & 0xFF0000) | (u << 24);
    return static_cast<int32_t>(u);
}

float FloatSwap(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    bits = static_cast<uint32_t>(LongSwap(static_cast<int32_t>(bits)));
    std::memcpy(&f, &bits, 4);
    return f;
}

std::optional<uint8_t> LE_ReadByte(std::span<const uint8_t> data, size_t offset)
{
    if (offset >= data.size())
        return std::nullopt;
    return data[offset];
}

std::optional<int16_t> LE_ReadShort(std::span<const uint8_t> data, size_t offset)
{
    // The offset is tested first, so the subtraction cannot wrap; offset + 2 could for a huge
    // offset.
    if (offset > data.size() || data.size() - offset < 2)
        return std::nullopt;
    return LE_Short(data.data() + offset);
}

std::optional<int32_t> LE_ReadLong(std::span<const uint8_t> data, size_t offset)
{
    if (offset > data.size() || data.size() - offset < 4)
        return std::nullopt;
    return LE_Long(data.data() + offset);
}

std::optional<float> LE_ReadFloat(std::span<const uint8_t> data, size_t offset)
{
    if (offset > data.size() || data.size() - offset < 4)
        return std::nullopt;
    return LE_Float(data.data() + offset);
}

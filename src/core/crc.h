// CRC-16/CCITT-FALSE: polynomial 0x1021, start 0xFFFF, no reflection, no final
// XOR. "123456789" gives 0x29B1.
#pragma once

#include <cstddef>
#include <cstdint>

void CRC_Init(unsigned short* crcvalue);
void CRC_ProcessByte(unsigned short* crcvalue, uint8_t data);
void CRC_ProcessBlock(const uint8_t* start, unsigned short* crcvalue, size_t count);
int CRC_Value(unsigned short crcvalue);
int CRC_Block(const uint8_t* start, size_t count);

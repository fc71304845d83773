// Engine foundation: CRC-16/CCITT-FALSE of the program file
#pragma once

#include <cstddef>
#include <cstdint>

void CRC_Start(uint16_t *crc);
void CRC_Feed(uint16_t *crc, uint8_t byte);
uint16_t CRC_Value(uint16_t crc);  // no final xor
uint16_t CRC_Block(const void *data, size_t length);

// Symbol addresses of a guest ELF (the programs under tests/guest), so tests
// can find a program's variables in guest RAM.
#pragma once
#include <cstdint>
#include <map>
#include <string>

// Reads the symbol table of a 32-bit little-endian ELF; empty when the file
// cannot be read or has none.
std::map<std::string, uint32_t> kx_elf_symbols(const std::string& path);

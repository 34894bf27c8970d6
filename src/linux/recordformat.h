#pragma once
// What a record of a kept first sector holds, and how it is read back:
//
//   KELDRON kept first sector
//   drive: 80h
//   path: /the/wired/path
//   identity: image dev=2049 ino=1234 size=1048576
//   began: 23/12/2026 16:40:12
//   patterns: 00h FFh 55h AAh incrementing random
//   random-state: 1e320d2d
//   random: <the 512 random bytes of the run, as 1024 hex digits>
//   crc32: 0a1b2c3d
//   bytes: 512
//   <an empty line, then the 512 bytes of the sector, raw, at the very end of the file>
//
// The sector stays at the very end, so that `tail -c 512 RECORD > MBR.BIN` gets it out for the
// advanced menu's "*". The patterns are what the run was going to write over the sector; a record
// in the older format, without the patterns, random-state and random lines, is still read.
#include <cstddef>
#include <cstdint>

#include "base/text.h"
#include "pc/records.h"

const int KeptBytes = 512;

// CRC-32 (the polynomial of zip and PNG) of Count bytes.
uint32_t Crc32(const uint8_t* Bytes, size_t Count);

// The record of Bytes, kept from the drive numbered Drive with WiredPath and Identity behind it,
// composed in Record (room for Size bytes). Its length, or 0 when it does not fit.
size_t ComposeRecord(char* Record, size_t Size, uint8_t Drive, const char* WiredPath, const char* Identity,
                     const Text& Began, const uint8_t* Bytes, const RandomPattern& Random);

// What the record of Size bytes in Record says, in Kept: the sector, Began, WiredPath, Intact,
// ToldBy, HasPatterns, Random and FileChecksum (the other fields are the caller's). Identity and
// DriveNumber get the header's identity and drive lines, empty when it has none. Record needs room
// for one byte beyond Size, and its contents are changed.
void ParseRecord(char* Record, size_t Size, KeptSector& Kept, char (&Identity)[600], char (&DriveNumber)[16]);

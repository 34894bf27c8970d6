#pragma once
// The DOS services the program relies on: its command line, the clock, and files in the current
// directory with DOS error codes.
#include <cstddef>
#include <cstdint>
#include "base/text.h"

// The command line as DOS hands it over: the arguments joined with single blanks, cut at 255.
Text CommandLine();

// The standard output as a plain stream, before the screen starts: Value goes out as it is, no
// screen and no terminal mode involved (the answers to --help and --version).
void WriteStandardOutput(const Text& Value);

// The standard output as the result of a run with no screen: all Count bytes, however long, waiting
// while a reader is slow. False when they could not all go out, with Reason in the system's words
// (valid until the next call); an ending signal noted meanwhile ends the wait.
bool WriteResult(const char* Bytes, size_t Count, const char*& Reason);

// True when Name (as given, relative to the current directory) is an existing regular file or
// block device: a parameter that was meant as a drive.
bool NamesFileOrBlockDevice(const Text& Name);

// The local date and time. Hundredths are those of the time of day.
void GetDate(uint16_t& Year, uint8_t& Month, uint8_t& Day);
void GetTime(uint8_t& Hour, uint8_t& Minute, uint8_t& Second, uint8_t& Hundredths);
// The local date and time with its offset from UTC, to the second: "2024-03-07T09:05:03+01:00".
Text IsoDateTime();

// Files. Every call returns 0 on success or a DOS error code: 2 no such file, 3 no such path,
// 4 too many open files, 5 access denied, 6 invalid handle, 100 a read that returned no byte,
// 101 a write that wrote fewer bytes than asked (a full disk). A file without write permission is
// read-only for everyone: opening it for writing, creating over it and erasing it give 5. Creating
// never follows a symbolic link and never writes through one: such a name gives 5.
typedef int FileHandle;
enum FileMode : uint8_t { ReadOnlyMode, ReadWriteMode };

uint16_t FileOpen(const Text& Name, FileMode Mode, FileHandle& Handle);  // an existing file
uint16_t FileCreate(const Text& Name, FileHandle& Handle);               // created anew, or emptied
uint16_t FileRead(FileHandle Handle, uint8_t* Bytes, uint16_t Count);     // exactly Count, or an error
uint16_t FileWrite(FileHandle Handle, const uint8_t* Bytes, uint16_t Count);
uint16_t FileSize(FileHandle Handle, uint32_t& Size);
uint16_t FileClose(FileHandle Handle);
uint16_t FileErase(const Text& Name);

// The last file call that failed, for a message: the file with its directory and the system's
// reason ("/home/tech/KELDRON.TXT: Permission denied"); "" while none has failed. Of a run of
// failures on one open file (its writes, then its close) the first is kept.
const char* LastFileFailure();

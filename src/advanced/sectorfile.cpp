#include "advanced/sectorfile.h"

#include "advanced/copy.h"
#include "advanced/takeover.h"
#include "console/format.h"
#include "console/iocheck.h"
#include "console/output.h"
#include "pc/console.h"
#include "sector/buffers.h"
#include "sector/transfer.h"

FileMode FileOpenMode = ReadWriteMode;

static const char SectorFileName[] = "MBR.BIN";
static const char Indent[] = "           ";  // lines the continuation up under the text after "ERROR ==>  "

static void StartWait() {
    ConsoleWriteLn();
    ConsoleWrite(Text("Wait ... "));
}

// Every outcome after "Wait ... " closes that line first.
template <size_t Count>
static void ShowAfterWait(uint8_t Colour, const Text (&Lines)[Count]) {
    ConsoleWriteLn();
    ShowResult(Colour, Lines);
}

template <size_t Count>
static void ShowErrorBlock(const Text (&Lines)[Count]) { ShowAfterWait(LightRed, Lines); }

static Text CodeLine(uint16_t Code) { return Text(Indent) + "Returned DOS error code = " + DecimalText(Code); }

// The first line of a block, followed by the DOS code.
static void ShowCodeError(const Text& FirstLine, uint16_t Code) {
    const Text Lines[] = {FirstLine, CodeLine(Code)};
    ShowErrorBlock(Lines);
}

static void ShowSuccess(const char* Line) {
    const Text Lines[] = {Text(Line)};
    ShowAfterWait(Green, Lines);
}

bool LoadSectorFile() {
    FileHandle Handle;
    FileOpenMode = ReadOnlyMode;

    uint16_t Code = FileOpen(Text(SectorFileName), FileOpenMode, Handle);
    if (Code == 0) Code = FileClose(Handle);
    if (Code != 0) {
        ShowCodeError(Text("ERROR ==>  Unable to open the file ") + SectorFileName, Code);
        return false;
    }

    uint32_t Size = 0;
    IoCheck(FileOpen(Text(SectorFileName), FileOpenMode, Handle), OpeningSectorFile);
    uint16_t SizeCode = FileSize(Handle, Size);
    uint16_t CloseCode = FileClose(Handle);
    IoCheck(SizeCode, ReadingSectorFile);
    IoCheck(CloseCode, ClosingSectorFile);
    if (Size != SectorSize) {
        const Text Lines[] = {Text("ERROR ==>  File ") + SectorFileName + " is not 512 bytes long."};
        ShowErrorBlock(Lines);
        return false;
    }

    IoCheck(FileOpen(Text(SectorFileName), FileOpenMode, Handle), OpeningSectorFile);
    for (int Index = 0; Index < SectorSize; Index++) {
        Code = FileRead(Handle, &WorkBuffer.Bytes[Index], 1);
        if (Code != 0) {
            // The read failure is the one worth reporting; the close is only tidying up.
            FileClose(Handle);
            const Text Lines[] = {
                Text("ERROR ==>  File ") + SectorFileName + " present and 512 bytes long,",
                Text(Indent) + "but an error whilst reading the file.",
                Text(Indent) + "At byte count = " + DecimalText(Index + 1),
                CodeLine(Code),
            };
            ShowErrorBlock(Lines);
            return false;
        }
    }
    IoCheck(FileClose(Handle), ClosingSectorFile);
    return true;
}

void SaveCopyToFile() {
    if (!CopyMade) {
        ShowCopyRefusal();
        return;
    }
    StartWait();

    FileHandle Handle;
    // An existing file that cannot be opened is treated as no file; the creation then says why.
    if (FileOpen(Text(SectorFileName), FileOpenMode, Handle) == 0) {
        uint16_t Code = FileClose(Handle);
        if (Code == 0) Code = FileErase(Text(SectorFileName));
        if (Code != 0) {
            ShowCodeError(Text("ERROR ==>  Can't erase existing output file ") + SectorFileName, Code);
            return;
        }
    }
    uint16_t Code = FileCreate(Text(SectorFileName), Handle);
    if (Code != 0) {
        ShowCodeError(Text("ERROR ==>  Can't create output file ") + SectorFileName, Code);
        return;
    }

    // A failed write does not stop the others or the close; the first failure decides the end.
    uint16_t FirstFailure = 0;
    for (int Index = 0; Index < SectorSize; Index++) {
        Code = FileWrite(Handle, &CopyBuffer.Bytes[Index], 1);
        if (FirstFailure == 0) FirstFailure = Code;
    }
    Code = FileClose(Handle);
    if (FirstFailure == 0) FirstFailure = Code;
    // A file that did not reach the disk whole must not be announced as written.
    IoCheck(FirstFailure, WritingSectorFile);

    ShowSuccess("Done. First sector written to file MBR.BIN");
}

void CompareCopyWithFile() {
    if (!CopyMade) {
        ShowCopyRefusal();
        return;
    }
    StartWait();
    if (!LoadSectorFile()) return;
    uint16_t Differences = CountDifferences(CopyBuffer);
    if (Differences == 0) {
        ShowSuccess("All 512 bytes are the same.");
        return;
    }
    const Text Lines[] = {BytesNotLine(Differences, "the same")};
    ShowAfterWait(LightRed, Lines);
}

void WriteFileToSector() {
    StartWait();
    if (!LoadSectorFile()) return;
    uint8_t Status = 0;
    if (!TakeOverAndWrite(WriteWork, [&Status](auto Write) { Status = Write(); })) return;
    if (Status != 0) return;
    ShowSuccess("Done. File MBR.BIN written to first sector.");
}

#include "advanced/copy.h"

#include "advanced/takeover.h"
#include "console/format.h"
#include "console/output.h"
#include "sector/buffers.h"
#include "sector/transfer.h"

bool CopyMade = false;

// CopyBuffer as it was before the last MakeCopy: the read fills CopyBuffer with 99h first, so a
// copy made earlier must be put back when the new read fails.
static SectorBuffer EarlierCopy;

void ShowCopyRefusal() { ShowResult(LightRed, Text("Do a copy first (option C).")); }

void MakeCopy() {
    EarlierCopy = CopyBuffer;
    if (ReadIntoCopy() != 0) {
        // A copy made earlier, perhaps of the other drive, stays usable; without one CopyMade stays
        // false and the buffer goes back to what it held.
        CopyBuffer = EarlierCopy;
        return;
    }
    CopyMade = true;
    ShowResult(Green, Text("Done."));
}

void WriteCopyBack() {
    if (!CopyMade) {
        ShowCopyRefusal();
        return;
    }
    WriteCheck Check;
    if (!TakeOverAndWrite(WriteCopy, [&Check](auto Write) {
            Check = VerifiedWrite(Write, ReadIntoWork, WorkBuffer, ExpectingBytes(CopyBuffer.Bytes));
        }))
        return;
    if (Check.Status != 0) return;
    uint16_t Differences = Check.Differences;
    if (Differences == 0) {
        ShowResult(Green, Text("Done. Verified good write of copy back to first sector."));
        return;
    }
    const Text Lines[] = {Text("VERIFICATION FAILED"), Text(""), BytesNotLine(Differences, "as expected")};
    ShowResult(LightRed, Lines);
}

#include "console/report.h"

#include "console/colours.h"
#include "console/iocheck.h"
#include "pc/console.h"

bool FileSwitch = false;
FileHandle ReportFile = -1;

static const char ReportName[] = "KELDRON.TXT";
static const char Asterisks[] = "*******************************************************";

static uint8_t ReportBuffer[128];
static uint8_t ReportBuffered = 0;

static uint16_t FlushReport() {
    uint16_t Code = ReportBuffered == 0 ? 0 : FileWrite(ReportFile, ReportBuffer, ReportBuffered);
    // Emptied even after a failed write, so a later flush does not send the same bytes again.
    ReportBuffered = 0;
    return Code;
}

uint16_t ReportWrite(const Text& Value) {
    for (int Index = 0; Index < Value.Length; Index++) {
        ReportBuffer[ReportBuffered++] = static_cast<uint8_t>(Value[Index]);
        // With 100 bytes buffered, a text of 40 fills the buffer after 28, sends 128 to the file
        // and leaves 12 waiting.
        if (ReportBuffered == sizeof ReportBuffer) {
            uint16_t Code = FlushReport();
            if (Code != 0) return Code;
        }
    }
    return 0;
}

uint16_t ReportWriteLn(const Text& Value) {
    uint16_t Code = ReportWrite(Value);
    return Code != 0 ? Code : ReportWrite(Text("\r\n"));
}

static Text TwoDigits(uint8_t Value) {
    Text Digits = DecimalText(Value);
    // 7 becomes "07", while 12 stays "12".
    return Value < 10 ? Text("0") + Digits : Digits;
}

Text DateTimeStamp() {
    uint16_t Year;
    uint8_t Month, Day, Hour, Minute, Second, Hundredths;
    GetDate(Year, Month, Day);
    GetTime(Hour, Minute, Second, Hundredths);
    return TwoDigits(Day) + "/" + TwoDigits(Month) + "/" + DecimalText(Year) + " " + TwoDigits(Hour) + ":" +
           TwoDigits(Minute) + ":" + TwoDigits(Second);
}

void OpenReport(const Text& DriveName) {
    ReportBuffered = 0;
    // Nothing else has happened yet when the report cannot be made: say so before the warning.
    IoCheck(FileCreate(Text(ReportName), ReportFile), CreatingReportFile);
    const Text Header[] = {
        Text(""),
        Text(Asterisks),
        Text("*  KELDRON version 1.5"),
        Text("*  "),
        Text("*  Executed    : ") + DateTimeStamp() + "  (dd/mm/yyyy hh:mm:ss)",
        Text("*  Target Drive: ") + DriveName,
        Text(Asterisks),
        Text(""),
    };
    for (const Text& Line : Header) IoCheck(ReportWriteLn(Line), WritingReportFile);
}

void CloseReport() {
    if (FileSwitch) {
        uint16_t Code = FlushReport();
        uint16_t CloseCode = FileClose(ReportFile);
        // The state is cleared before either code is checked: IoCheck may end the program, and
        // SalvageReport must then find no open report. The write code is checked first, so it wins
        // when both calls failed.
        ReportFile = -1;
        FileSwitch = false;
        IoCheck(Code, WritingReportFile);
        IoCheck(CloseCode, ClosingReportFile);
    }
    SetTextColour(LightGray);
    ConsoleWrite(' ');
}

void SalvageReport() {
    if (ReportFile < 0) return;
    FlushReport();
    FileClose(ReportFile);
    ReportFile = -1;
    FileSwitch = false;
}

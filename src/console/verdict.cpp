// The one place that builds JSON. The library's values live on the heap, unlike the rest of the
// program: the document is made once, at the very end of a run.
#include "console/verdict.h"

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "pc/dos.h"

#ifndef KELDRON_VERSION
#error "KELDRON_VERSION (the project's version) must be defined by the build"
#endif

// Members stay in the order they are set, the order a reader meets them in; a plain object sorts them.
using Json = nlohmann::ordered_json;

static Json TextOrNull(const char* Value) { return Value != nullptr ? Json(std::string(Value)) : Json(nullptr); }

static std::string HexCode(unsigned Value, int Digits) {
    char Hex[16];
    snprintf(Hex, sizeof Hex, "%0*Xh", Digits, Value);
    return Hex;
}

// The members every transfer check has, and what the drive said where it said anything.
static Json TransferMembers(const TransferVerdict& Check) {
    Json Members = Json::object();
    Members["status"] = Check.Status;
    Members["status_text"] = Check.Status != 0 ? TextOrNull(Check.StatusText) : Json(nullptr);
    Members["differing_bytes"] = Check.Compared ? Json(Check.Differences) : Json(nullptr);
    if (Check.Answer.HasSense)
        Members["sense"] = {{"key", HexCode(Check.Answer.SenseKey, 2)},
                            {"asc", HexCode(Check.Answer.Asc, 2)},
                            {"ascq", HexCode(Check.Answer.Ascq, 2)}};
    // The status code type and the status code: "281h".
    if (Check.Answer.HasNvmeStatus) Members["nvme_status"] = HexCode(Check.Answer.NvmeStatus, 3);
    return Members;
}

static Json TestMembers(const TransferVerdict& Test) {
    Json Members = {{"number", Test.Number}, {"pattern", TextOrNull(Test.Pattern)}};
    Members.update(TransferMembers(Test));
    return Members;
}

static Json DriveMembers(const DriveFacts& Drive) {
    return {{"bios", "80h"},
            {"path", TextOrNull(Drive.Path)},
            {"description", TextOrNull(Drive.Description)},
            {"size_bytes", Drive.SizeBytes >= 0 ? Json(Drive.SizeBytes) : Json(nullptr)},
            {"logical_sector_bytes", Drive.LogicalSectorBytes > 0 ? Json(Drive.LogicalSectorBytes) : Json(nullptr)},
            {"read_only", Drive.ReadOnly >= 0 ? Json(Drive.ReadOnly == 1) : Json(nullptr)}};
}

bool WriteVerdictDocument(const VerdictDocument& Document, const char*& Reason) {
    Json Tests = Json::array();
    for (int Index = 0; Index < Document.TestCount; Index++) Tests.push_back(TestMembers(Document.Tests[Index]));
    Json Out;
    Out["program"] = "keldron";
    Out["version"] = KELDRON_VERSION;
    Out["verdict"] = Document.Verdict;
    Out["exit_status"] = Document.ExitStatus;
    Out["reason"] = TextOrNull(Document.Reason);
    Out["drive"] = DriveMembers(Document.Drive);
    Out["passes"] = Document.Passes;
    Out["began"] = std::string(Document.Began.Chars, Document.Began.Length);
    Out["ended"] = std::string(Document.Ended.Chars, Document.Ended.Length);
    Out["tests"] = Tests;
    Out["restore"] = Document.Restored ? TransferMembers(Document.Restore) : Json(nullptr);
    Out["sector_back"] = Document.SectorBack >= 0 ? Json(Document.SectorBack == 1) : Json(nullptr);
    Out["record"] = TextOrNull(Document.Record);
    std::string Line = Out.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + "\n";
    return WriteResult(Line.data(), Line.size(), Reason);
}

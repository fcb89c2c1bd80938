// What a board's report says went wrong, evidence first: whether the read's
// result was captured; the result and b; the error capture's flags (and, for
// AF, the byte refused, from the path); the path through the trace; the
// CPU's speed next to the bus. Each fact the report shows is a finding with
// what to check; the verdict is the first of them. Only then is the report
// compared with the model report of every emulated condition (the same image
// on the emulated board), by structure, not timing: a condition whose model
// report the board's evidence contradicts is rejected, and the closest
// condition the evidence allows is named beside the verdict, never against it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/console/conditions.h"
#include "tools/console/evidence.h"
#include "tools/console/report.h"

namespace console {

// How far a board's report is from a model report. Counted over the parts
// the board's report has: the read's outcome and messages, b, the transfer
// block, each entry's SR1/SR2 flags and newly taken branches, the path-flag
// word and the error capture; one unit per differing flag or branch,
// several for a different outcome. The event count, which depends on the
// CPU's timing, counts only as whether any event interrupt happened.
double distance(const Report& board, const Report& model);

// Why the board's evidence rules out a model report ("" when it does not):
// another outcome, another error capture, a NACK in another phase, another
// value read, or a CPU clearly at another speed.
std::string rejection(const Evidence& board, const Evidence& model);

// Where the board's report first departs from a model's, in report order.
struct Difference {
    std::string where;    // "entry 1", "error capture", "the read's result", "b"
    std::string board;    // what the board shows there
    std::string model;    // what the model shows
    std::string meaning;  // what the departure means
};

// One fact the report shows, with what to check on the board.
struct Finding {
    std::string id;     // stable: "address-nack", "crystal-dead", ...
    std::string title;  // for the verdict line
    std::string text;   // the evidence, in words
    std::string check;  // what to look at
    bool sure = true;   // false: the report leaves it open (it stays off the verdict line)
};

struct Ranked {
    const ModelRun* model = nullptr;
    double distance = 0;
    std::string rejection;  // why the board's evidence rules it out; "" when allowed
    bool allowed() const { return rejection.empty(); }
};

enum class VerdictKind { ReadOk, ReadValue, ReadFailed, Incomplete, NoMatch, Unreadable };

// How a capture ended, for what a report without its result says.
enum class CaptureEnd { EndOfLog, PortClosed, Silence };

struct Diagnosis {
    VerdictKind kind = VerdictKind::Unreadable;
    std::string id;                          // stable: "read-ok", "incomplete", or the first finding's id
    std::string verdict;                     // one line
    std::vector<Finding> findings;           // the verdict rests on the first
    const Condition* condition = nullptr;    // the closest condition the evidence allows, if any
    std::vector<const Condition*> equally;   // other allowed conditions exactly as close
    std::vector<Ranked> ranking;             // allowed first, each group closest first
    std::optional<Difference> fromHealthy;   // first departure from the healthy model
    Evidence evidence;
};

Diagnosis diagnose(const Report& board, const std::vector<ModelRun>& models, CaptureEnd end = CaptureEnd::EndOfLog);

const char* verdictKindName(VerdictKind kind);

}  // namespace console

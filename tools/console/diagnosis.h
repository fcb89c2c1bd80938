// Which known condition explains a board's report: the report is compared
// with the model report of every condition (the same image on the emulated
// board) by structure, not timing, and the conditions are ranked by distance.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/console/conditions.h"
#include "tools/console/report.h"

namespace console {

// How far a board's report is from a model report. Counted over the parts
// the board's report has: the read's outcome and messages, b, the transfer
// block, each entry's SR1/SR2 flags and newly taken branches, the path-flag
// word and the error capture; one unit per differing flag or branch,
// several for a different outcome. The event count (which depends on the
// CPU's timing) only breaks ties, by less than one unit.
double distance(const Report& board, const Report& model);

// The first place, in report order, where the board departs from a model.
struct Difference {
    std::string where;    // "entry 1", "error capture", "the read's result", "b"
    std::string board;    // what the board shows there
    std::string model;    // what the model shows
    std::string meaning;  // what the departure means
};
std::optional<Difference> firstDifference(const Report& board, const Report& model);

struct Ranked {
    const ModelRun* model = nullptr;
    double distance = 0;
};

enum class VerdictKind { ReadOk, Condition, NoMatch, Unreadable };

struct Diagnosis {
    VerdictKind kind = VerdictKind::Unreadable;
    const Condition* condition = nullptr;        // the best-ranked condition
    std::vector<const Condition*> equally;       // others exactly as close
    std::string verdict;                         // one line
    std::string hint;                            // what to check
    std::vector<Ranked> ranking;                 // closest first
    std::optional<Difference> fromHealthy;       // first departure from the healthy model
};

Diagnosis diagnose(const Report& board, const std::vector<ModelRun>& models);

const char* verdictKindName(VerdictKind kind);

}  // namespace console

// The campaign's check of the console's diagnosis: each chaos run's console
// log goes through the diagnosis, and the verdict and its findings are held
// against what the report shows (read here, by the campaign's own reading
// of the run, not by the console's parser) and what the schedule did (the
// run record's bus transactions and measured tick, the schedule's lines on
// stderr). A contradiction is a verdict or finding that this evidence
// disproves:
//   - "read OK" or a value for a read that failed or whose result never came,
//     or a failure for a read that succeeded;
//   - a value other than 0x40 without its finding, or 0x40 called unexpected;
//   - ARLO, BERR or AF in the error capture without its finding, a finding
//     for a flag the capture lacks, or a NACK placed in another phase than
//     the byte the wire shows refused;
//   - a verdict that does not name what the result line says (a time-out
//     of the transfer, a busy bus, or the error behind "bus error");
//   - a dead crystal named while the tick ran at its 1 ms;
//   - a log cut short before the read's result that is not "incomplete".
// What the schedule did that the report cannot show (a dead crystal behind a
// read that never reached the register byte) is counted apart, as unseen.
#pragma once

#include <string>
#include <vector>

#include "tools/campaign/run_checks.h"
#include "tools/console/conditions.h"
#include "tools/console/diagnosis.h"

namespace campaign {

struct DiagnosisCheck {
    std::string verdict;                      // the verdict's id
    std::string text;                         // the verdict line
    std::vector<std::string> findings;        // the findings' ids
    std::vector<std::string> contradictions;  // each in words
    std::vector<std::string> unseen;          // what the schedule did that the report does not show
    std::vector<std::string> schedule;        // the schedule's misbehaviours ("device-nack #0", "scl-hold")
};

// `diagnosis` is the console's diagnosis of the run's whole console log.
DiagnosisCheck checkDiagnosis(const RunInput& run, const Verdict& judged, const console::Diagnosis& diagnosis);

// The run's log cut short at points before the read's result, each
// diagnosed: every cut must come out "incomplete". Returns the contradictions.
std::vector<std::string> checkCuts(const RunInput& run, const Verdict& judged,
                                   const std::vector<console::ModelRun>& models);

// The schedule's misbehaviours from the run's stderr ("chaos:   kind: ...").
std::vector<std::string> scheduleOf(const std::string& errors);

}  // namespace campaign

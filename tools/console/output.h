// The console's two outputs: readable text (colour only on a terminal) and
// one JSON document for scripts (its fields are described in README.md).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "tools/console/diagnosis.h"
#include "tools/console/report.h"

namespace console {

// `diagnosis` may be null (--no-diagnosis).
std::string textReport(const Report& report, const Diagnosis* diagnosis, bool colour);
nlohmann::json jsonReport(const std::string& source, const Report& report, const Diagnosis* diagnosis);

}  // namespace console

// A chaos run as the campaign collects it, made by hand for the campaign's
// tests: a healthy report and record by default, each field one thing a
// misbehaving bus or a broken firmware could change.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "tools/campaign/run_checks.h"

namespace campaign_test {

// The bus transactions of a healthy read of 0x40 from register 0x6b.
nlohmann::json healthyWire();

// build() makes the console, the record and stderr agree with each other.
struct SimulatedRun {
    std::string verdict = "40. Done (1 read).";
    bool verdictOnHeaderLine = false;  // a time-out before the START
    unsigned b = 64;
    unsigned errorSr1 = 0;
    bool truncatedAfterRead = false;
    double readSeconds = 0.012;
    double tickNs = 1e6;
    bool led = false;
    unsigned errorRequests = 0;
    nlohmann::json wire = healthyWire();
    nlohmann::json diagnostics = nlohmann::json::array();
    std::string extraErrors;
    campaign::RunInput::Ended ended = campaign::RunInput::Ended::Exited;
    int code = 0;
    bool record = true;

    campaign::RunInput build() const;
};

}  // namespace campaign_test

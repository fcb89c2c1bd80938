// Live capture on virtual time: a scripted line delivers the report's bytes
// at set times, so the endings (the report's last block, a port that closes,
// a silence) and the progress before the banner are tested without waiting.
#include "tools/console/serial_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "tests/tools/console/console_logs.h"

namespace {

using console::CaptureEnd;

// Bytes at given times; read() waits (in virtual time) as a port would.
class ScriptedLine : public console::SerialLine {
public:
    struct Chunk {
        double at;
        std::string bytes;
    };
    ScriptedLine(std::vector<Chunk> script, bool closesAtEnd)
        : script_(script.begin(), script.end()), closesAtEnd_(closesAtEnd)
    {
    }

    long read(char* buffer, size_t size, int timeoutMs) override
    {
        if (script_.empty()) {
            if (closesAtEnd_) {
                return -1;
            }
            now_ += timeoutMs / 1000.0;
            return 0;
        }
        Chunk& next = script_.front();
        if (next.at > now_ + timeoutMs / 1000.0) {
            now_ += timeoutMs / 1000.0;
            return 0;
        }
        now_ = std::max(now_, next.at);
        const size_t n = std::min(size, next.bytes.size());
        std::memcpy(buffer, next.bytes.data(), n);
        next.bytes.erase(0, n);
        if (next.bytes.empty()) {
            script_.pop_front();
        }
        return static_cast<long>(n);
    }
    double now() const { return now_; }

private:
    std::deque<Chunk> script_;
    bool closesAtEnd_;
    double now_ = 0;
};

// The report line by line, `gap` seconds apart, from `start` on; the last
// `drop` lines left out.
std::vector<ScriptedLine::Chunk> lineByLine(const std::string& log, double start, double gap, size_t drop = 0)
{
    std::vector<ScriptedLine::Chunk> chunks;
    size_t at = 0;
    while (at < log.size()) {
        const size_t end = std::min(log.find('\n', at), log.size() - 1) + 1;
        chunks.push_back({start + gap * static_cast<double>(chunks.size()), log.substr(at, end - at)});
        at = end;
    }
    chunks.resize(chunks.size() - std::min(drop, chunks.size()));
    return chunks;
}

struct Captured {
    console::Capture capture;
    console::Report report;
    double endedAt = 0;
    std::vector<console::CaptureProgress> progress;
};

Captured capture(std::vector<ScriptedLine::Chunk> script, bool closesAtEnd, unsigned timeout = 60)
{
    ScriptedLine line(std::move(script), closesAtEnd);
    console::CaptureSettings settings;
    settings.timeoutSeconds = timeout;
    Captured result;
    settings.progress = [&](const console::CaptureProgress& p) { result.progress.push_back(p); };
    console::ReportParser parser;
    console::captureFrom(line, [&] { return line.now(); }, settings, parser, result.capture);
    result.report = parser.report();
    result.endedAt = line.now();
    return result;
}

struct EndingCase {
    const char* name;
    std::vector<ScriptedLine::Chunk> script;
    bool closesAtEnd;
    CaptureEnd end;
    const char* ending;
    double endsBy;  // virtual seconds
};

class CaptureEndings : public ::testing::TestWithParam<EndingCase> {};

TEST_P(CaptureEndings, EndWhenTheReportEndsOrFallsSilentOrThePortCloses)
{
    const EndingCase& c = GetParam();
    const Captured r = capture(c.script, c.closesAtEnd);
    EXPECT_EQ(r.capture.end, c.end);
    EXPECT_EQ(r.capture.ending, c.ending);
    EXPECT_LE(r.endedAt, c.endsBy);
}

const std::string kHealthy = console_test::savedLog("healthy.log");
// A line every 0.3 s is slower than any board; the whole report takes about 33 s.
const std::vector<ScriptedLine::Chunk> kSlowReport = lineByLine(kHealthy, 2, 0.3);

INSTANTIATE_TEST_SUITE_P(
    Scripts, CaptureEndings,
    ::testing::Values(
        EndingCase{"WholeReport", lineByLine(kHealthy, 1, 0.01), false, CaptureEnd::EndOfLog,
                   "the report's last block arrived", 3},
        // Past the 20 s after the banner at which a capture used to stop.
        EndingCase{"SlowReportOnTheInternalOscillator", kSlowReport, false, CaptureEnd::EndOfLog,
                   "the report's last block arrived", 40},
        EndingCase{"PortClosesInsideTheBlock", lineByLine(kHealthy.substr(0, kHealthy.find("regAddr")), 1, 0.1), true,
                   CaptureEnd::PortClosed, "the port closed before the result", 10},
        EndingCase{"PortClosesAfterTheResult", lineByLine(kHealthy.substr(0, kHealthy.find("SRx")), 1, 0.1), true,
                   CaptureEnd::PortClosed, "the port closed", 10},
        EndingCase{"SilenceInsideTheBlock", lineByLine(kHealthy.substr(0, kHealthy.find("regAddr")), 1, 0.1), false,
                   CaptureEnd::Silence, "no line of the report for 60 s before the result", 64},
        EndingCase{"NothingAtAll", {}, false, CaptureEnd::Silence,
                   "no banner within 60 s: was reset pressed, and is the adapter's RX on PA9?", 61}),
    [](const ::testing::TestParamInfo<EndingCase>& tested) { return std::string(tested.param.name); });

TEST(CaptureProgress, SaysWithinSecondsThatTheBytesAreNoiseAndStillWaitsTheTimeOut)
{
    // The healthy report as a receiver at 115200 baud reads it, from 0.5 s on.
    const std::string noise = console_test::atWrongBaudRate(kHealthy, 115200);
    std::vector<ScriptedLine::Chunk> script;
    for (size_t at = 0; at < noise.size(); at += 64) {
        script.push_back({0.5 + 0.01 * static_cast<double>(script.size()), noise.substr(at, 64)});
    }
    const Captured r = capture(script, false);
    const auto hint = std::find_if(r.progress.begin(), r.progress.end(),
                                   [](const console::CaptureProgress& p) { return p.looksLikeWrongBaudRate(); });
    ASSERT_NE(hint, r.progress.end());
    EXPECT_LT(hint->seconds, 2.0);
    EXPECT_GT(hint->bytes, 0u);
    EXPECT_FALSE(hint->banner);
    EXPECT_EQ(r.capture.end, CaptureEnd::Silence);
    EXPECT_EQ(r.capture.ending.rfind("no banner within 60 s (", 0), 0u) << r.capture.ending;
}

TEST(CaptureProgress, ReportsTheWaitBeforeTheBannerEverySecond)
{
    const Captured r = capture(lineByLine(kHealthy, 5, 0.01), false);
    std::vector<double> waiting;
    for (const console::CaptureProgress& p : r.progress) {
        if (!p.banner) {
            waiting.push_back(p.seconds);
        }
    }
    // Seconds 1 to 4 with nothing received, then the banner's lines.
    ASSERT_GE(waiting.size(), 4u);
    EXPECT_NEAR(waiting[0], 1.0, 0.11);
    EXPECT_NEAR(waiting[3], 4.0, 0.41);
    EXPECT_EQ(r.progress.back().stage, "complete");
}

}  // namespace

// Fakes for the as-run log's ports: a settable output and clock, the records
// and the program runs kept in order, the lines said.
#pragma once

#include "client/AsRun.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <string>
#include <vector>

namespace plenx::test {

class FakeMonitor : public OutputMonitor {
public:
    OutputReading reading;
    std::string name = "wav:/air.wav";
    OutputReading readOutput(std::int32_t) override { return reading; }
    std::string outputName() override { return name; }
};

// Time stands still until a test writes these fields, and the two can be moved apart, as when the
// wall clock jumps and the steady one does not.
class FakeClock : public AirClock {
public:
    std::int64_t utc = 1766016000000; // 2025-12-18T00:00:00.000Z
    std::int64_t steady = 0;
    std::int64_t utcMs() override { return utc; }
    std::int64_t steadyMs() override { return steady; }
};

class RecordingWriter : public RecordWriter {
public:
    std::vector<QJsonObject> records;
    std::vector<std::string> lines;
    bool write(std::int64_t, const std::string& record) override {
        lines.push_back(record);
        // Text that is not a JSON object is stored as an empty object, so records and lines stay
        // in step, index for index.
        records.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(record)).object());
        return true;
    }
    std::vector<QJsonObject> of(const char* event) const {
        std::vector<QJsonObject> out;
        for (const auto& r : records) {
            // A record without an event, or with one that is not a string, compares as empty text.
            if (r.value("event").toString() == event) {
                out.push_back(r);
            }
        }
        return out;
    }
};

class RecordingProgram : public SilenceProgram {
public:
    std::vector<std::string> runs; // "event file seconds"
    void run(const std::string& event, const std::string& file, double seconds) override {
        // to_string writes six decimals, so 1.5 seconds ends as 1.500000.
        runs.push_back(event + " " + file + " " + std::to_string(seconds));
    }
    void poll() override {}
};

} // namespace plenx::test

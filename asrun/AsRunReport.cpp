/*
 * Turns the daily as-run files, one JSON object to a line, into text. readDays gathers the records
 * of a range of days into one vector; table and csv each format such a vector and read no files
 * themselves. csv joins an end record to its start by host and start time, so it needs the records
 * in the order readDays gives them, a start ahead of its end. Nothing is kept between calls.
 */
#include "asrun/AsRunReport.h"

#include <QDate>
#include <QDateTime>
#include <QJsonDocument>

#include <cstdio>
#include <fstream>
#include <map>

namespace plenx::asrun {

namespace {

// A field that is missing or no string reads as empty, so numbers such as the volume are read from
// the record directly.
std::string str(const QJsonObject& record, const char* name) {
    const QJsonValue value = record.value(QLatin1String(name));
    return value.isString() ? value.toString().toStdString() : std::string();
}

std::string seconds(double ms) {
    char out[32];
    std::snprintf(out, sizeof out, "%.3f", ms / 1000.0);
    return out;
}

// RFC 4180: a field with a comma, a quote or a line end is quoted, its
// quotes doubled. Titles, artists and names come from the files: one that a
// spreadsheet would take for a formula begins with ' instead.
std::string csvField(std::string text) {
    // Done before the quoting test, so a field such as =1,2 gets its ' first and is then quoted
    // for the comma.
    if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string::npos) {
        text.insert(0, 1, '\'');
    }
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string out = "\"";
    for (const char c : text) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + "\"";
}

// The order of the fields must match the header line in csv.
std::string row(const QJsonObject& start, const std::string& heard, const std::string& how) {
    std::string out;
    for (const std::string& field :
         {str(start, "time"), heard, str(start, "title"), str(start, "artist"), str(start, "isrc"),
          str(start, "file"), how}) {
        // The comma depends on out being non-empty, so the first field must hold text; a play that
        // csv accepts has a start time.
        out += (out.empty() ? "" : ",") + csvField(field);
    }
    return out + "\r\n";
}

} // namespace

std::vector<QJsonObject> readDays(const std::string& folder, const std::string& from,
                                  const std::string& to, int& skipped) {
    std::vector<QJsonObject> records;
    const QDate last = QDate::fromString(QString::fromStdString(to), Qt::ISODate);
    // An invalid day, or a from later than to, ends the loop before its first pass and gives no
    // records.
    for (QDate day = QDate::fromString(QString::fromStdString(from), Qt::ISODate);
         day.isValid() && day <= last; day = day.addDays(1)) {
        // A day without a file fails at the first getline: it adds nothing and is not counted as
        // skipped.
        std::ifstream in(folder + "/" + day.toString(Qt::ISODate).toStdString() + ".jsonl");
        for (std::string line; std::getline(in, line);) {
            const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line));
            if (doc.isObject()) {
                records.push_back(doc.object());
            } else {
                // A blank or cut-off line counts too. The count is only added to, so the caller
                // sets its starting value.
                ++skipped;
            }
        }
    }
    return records;
}

std::string table(const std::vector<QJsonObject>& records) {
    std::string out;
    char line[160];
    for (const QJsonObject& r : records) {
        const std::string event = str(r, "event");
        std::string what = str(r, "how");
        if (event == "start") {
            what = "volume " + std::to_string(r.value("volume").toInt()) + ", balance " +
                   std::to_string(r.value("balance").toInt());
        } else if (event == "end") {
            what = what + ", " + seconds(r.value("heard_ms").toDouble()) + " s heard";
        } else if (r.contains("silence_ms")) {
            // Tested before the event's name, so a record that carries its length shows that
            // instead of its output: 2500 gives "2.500 s of silence".
            what = seconds(r.value("silence_ms").toDouble()) + " s of silence";
        } else if (event == "silence" || event == "stall") {
            what = "on " + str(r, "output");
        } else if (event == "dropped") {
            what = std::to_string(r.value("records").toInteger()) + " records";
        }
        // The padded columns take 24+2+7+2+32+2 = 69 characters, and longer text is cut at 159.
        // The file is appended outside the buffer, so a long path stays whole.
        std::snprintf(line, sizeof line, "%-24s  %-7s  %-32s  ", str(r, "time").c_str(),
                      event.c_str(), what.c_str());
        out += line + str(r, "file") + "\n";
    }
    return out;
}

std::string csv(const std::vector<QJsonObject>& records, const std::string& from,
                const std::string& to) {
    // A play belongs to the local day it was first heard.
    const auto within = [&from, &to](const QJsonObject& record, const char* field) {
        // 23:30 UTC in a zone two hours ahead counts for the next day. A time that cannot be read
        // gives an empty day, which sorts before from and so falls outside.
        const std::string day =
            QDateTime::fromString(record.value(QLatin1String(field)).toString(), Qt::ISODateWithMs)
                .toLocalTime()
                .date()
                .toString(Qt::ISODate)
                .toStdString();
        return day >= from && day <= to;
    };
    // A play: its start record, and once it ended, the seconds heard and how.
    struct Play {
        QJsonObject start;
        std::string heard;
        std::string how;
    };
    std::vector<Play> plays;
    // Plays not yet ended, by the machine and the time they were first heard.
    std::map<std::pair<std::string, std::string>, std::size_t> open;
    for (const QJsonObject& r : records) {
        const std::string event = str(r, "event");
        if (event == "start" && within(r, "time")) {
            // The index is taken before push_back and so names the slot about to be filled; unlike
            // a pointer, it stays valid when the vector grows.
            open[{str(r, "host"), str(r, "time")}] = plays.size();
            plays.push_back({r, {}, "no end"});
        } else if (event == "end" && !str(r, "started").empty()) {
            const auto found = open.find({str(r, "host"), str(r, "started")});
            if (found == open.end() && !within(r, "started")) {
                // The play began outside the days asked for, for instance in the extra day that
                // main appends.
                continue;
            }
            if (found == open.end()) {
                // Its start record was lost.
                QJsonObject start = r;
                // The end record stands in for the start; its own time is replaced, as row prints
                // that field as the start.
                start.insert("time", r.value("started"));
                plays.push_back({start, {}, "no end"});
            }
            // Bound only after the push_back above, which may move the elements.
            Play& play = found != open.end() ? plays[found->second] : plays.back();
            play.heard = seconds(r.value("heard_ms").toDouble());
            play.how = str(r, "how");
            if (found != open.end()) {
                open.erase(found);
            }
        }
    }
    std::string out = "start,heard,title,artist,isrc,file,how\r\n";
    for (const Play& play : plays) {
        out += row(play.start, play.heard, play.how);
    }
    return out;
}

} // namespace plenx::asrun

// soundplenx-asrun: the players' as-run log, as a table or as CSV.
//
// Exit status: 0 the records were shown (none is no failure); 2 a bad argument.
#include "asrun/AsRunReport.h"
#include "client/AsRunFile.h"
#include "client/JsonText.h"

#include <QDate>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

namespace {

constexpr const char* kUsage =
    "Usage: soundplenx-asrun [--from DAY] [--to DAY] [--csv]\n"
    "The Sound Plenx players' as-run log: what was heard, day by day (DAY as\n"
    "YYYY-MM-DD, local days; both default to today, --from alone runs to today).\n"
    "--csv gives one row per play (start, heard, title, artist, isrc, file, how).\n"
    "The log is in $PLENX_AS_RUN_DIR, else $XDG_STATE_HOME/soundplenx/as-run, else\n"
    "~/.local/state/soundplenx/as-run. See soundplenx-asrun(1).\n";

// Ten characters are required because csv compares days as strings, which follows the calendar
// only at a fixed width.
bool validDay(const std::string& day) {
    return day.size() == 10 &&
           QDate::fromString(QString::fromStdString(day), Qt::ISODate).isValid();
}

} // namespace

int main(int argc, char** argv) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    std::string from;
    std::string to;
    bool asCsv = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--csv") {
            asCsv = true;
        } else if ((arg == "--from" || arg == "--to") && i + 1 < argc && validDay(argv[i + 1])) {
            (arg == "--from" ? from : to) = argv[++i];
        } else {
            // Also reached by --from or --to without a valid day after it; the message then names
            // the option, not the day.
            std::cerr << "soundplenx-asrun: bad argument \"" << arg << "\"\n" << kUsage;
            return 2;
        }
    }
    const std::string today = plenx::json::localDay(now);
    if (to.empty()) {
        // A from in the future becomes its own last day, so the range is not empty.
        to = from.empty() ? today : std::max(from, today);
    }
    if (from.empty()) {
        // Must follow the default for to: --to alone then means that single day, and no option at
        // all means today.
        from = to;
    }
    const std::string folder = plenx::AsRunFile::folderFromEnvironment();
    int skipped = 0;
    auto records = plenx::asrun::readDays(folder, from, to, skipped);
    if (asCsv) {
        // The ends of plays heard over midnight; the next day's report counts its lines.
        int later = 0;
        // Goes through QDate so that the ends of months and years carry over.
        const std::string next = QDate::fromString(QString::fromStdString(to), Qt::ISODate)
                                     .addDays(1)
                                     .toString(Qt::ISODate)
                                     .toStdString();
        const auto ends = plenx::asrun::readDays(folder, next, next, later);
        // Appended last, so a start still comes before its end. Plays that began on the extra day
        // are left out by csv, which gets the original from and to.
        records.insert(records.end(), ends.begin(), ends.end());
    }
    std::cout << (asCsv ? plenx::asrun::csv(records, from, to) : plenx::asrun::table(records));
    // Goes to stderr, so the table or CSV on stdout stays unmixed; the exit status remains 0.
    if (skipped > 0) {
        std::cerr << "soundplenx-asrun: " << skipped << " lines in " << folder
                  << " were not whole records\n";
    }
    return 0;
}

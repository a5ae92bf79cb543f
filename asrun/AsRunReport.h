// The as-run log read back: a day's records as a table for a reader, or the
// plays as CSV for a royalty or traffic report.
#pragma once

#include <QJsonObject>

#include <string>
#include <vector>

namespace plenx::asrun {

// The records of the days `from` to `to` (YYYY-MM-DD, both included) in
// `folder`, day by day in the order written. Lines that are not a whole
// record are counted in `skipped`.
std::vector<QJsonObject> readDays(const std::string& folder, const std::string& from,
                                  const std::string& to, int& skipped);

// One line per record: time, event, how or length, file.
std::string table(const std::vector<QJsonObject>& records);

// A header, then one row per play first heard in the local days `from` to
// `to`: start, length heard, title, artist, ISRC, file, how it ended; a play
// whose end was never written ends "no end". `records` may run on into the
// day after `to`, where the end of a play heard over midnight is.
std::string csv(const std::vector<QJsonObject>& records, const std::string& from,
                const std::string& to);

} // namespace plenx::asrun

// What a server says about a remote path, turned into a FindData: the MLST
// entry (RFC 3659), LIST lines in the Unix and the DOS formats, and MDTM
// times. Each parser takes one line and reports whether it described an
// entry.
//
//   FindData d;
//   if (ParseListLine("-rw-r--r-- 1 u g 42 May  1 12:00 a.mp4", now, &d)) ...
#pragma once

#include <ctime>
#include <optional>
#include <string>

#include "transport/types.h"

namespace ovix::inet {

// A UTC calendar time as a FILETIME; nullopt for an invalid date or one
// before 1601. `fraction` counts 100-ns units within the second.
std::optional<FileTime> FileTimeFromUtc(int year, int month, int day, int hour, int minute,
                                        int second, std::uint32_t fraction = 0);

// "YYYYMMDDHHMMSS[.s...]", UTC (the MLST modify fact, the MDTM reply).
std::optional<FileTime> ParseTimeVal(const std::string& text);

// One entry line of an MLST reply: "type=file;size=42;modify=...; /dir/name".
bool ParseMlstEntry(const std::string& line, FindData* out);

// "-rw-r--r-- 1 owner group 42 May  1 12:00 name" (a time instead of a year
// means within the last year before `now`); symbolic links lose " -> target".
bool ParseUnixLine(const std::string& line, std::time_t now, FindData* out);

// "05-01-10  12:00PM  <DIR>  name" or "05-01-2010  12:00PM  42 name".
bool ParseDosLine(const std::string& line, FindData* out);

// Either format.
bool ParseListLine(const std::string& line, std::time_t now, FindData* out);

}  // namespace ovix::inet

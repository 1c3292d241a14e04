// The conference-names rebuild: reads where CNAMES lives and the highest
// conference number from QUORVEX.DAT, and writes CNAMES anew from the
// conference data file, 33 lines per conference.
#pragma once

#include <cstdint>

inline constexpr int CONFIG_LINE_SIZE = 80;        // 79 characters and a NUL
inline constexpr int COMMAND_PATH_SIZE = 160;
inline constexpr int CNAMES_LINE_NUMBER = 31;
inline constexpr int HIGHEST_CONFERENCE_LINE_NUMBER = 108;
inline constexpr std::int32_t HIGHEST_CONFERENCE_LIMIT = 65534;   // the conference count is 16 bits
inline constexpr int CNAMES_BUFFER_SIZE = 16384;
inline constexpr int PROGRESS_CADENCE = 21;

// Line n (from 1) of a text file, in a buffer every call overwrites; the last
// line read when the file is shorter. Ends the program with status 1 when the
// file can't be opened.
const char* lookupConfigLine(int lineNumber, const char* path);
// A record byte as signed decimal; with the truth switch a 1 reads "-1".
const char* formatFlagByte(std::uint8_t value, int truthSwitch);
// A record word as signed decimal.
const char* formatWord(std::uint16_t value);
// Leading blanks, an optional sign, then digits up to the first other
// character; 0 without digits. Values beyond 32 bits are held at the limit.
std::int32_t parseConfigNumber(const char* text);

// The whole run: argument count and vector as main has them. Returns the exit
// status of a run that got to its end; failures on the way end the program.
int runRebuild(int argc, char** argv);

void resetRebuildState();

// The program's standard output and standard error streams (DOS handles 1
// and 2). Console messages of the utility and the file-error report's line
// for a program without a door display go here.
#pragma once

void writeStdout(const char* text);
void writeStderr(const char* text);

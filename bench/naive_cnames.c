/* The naive converter that mkcnames_bench holds the rebuild against: what a
 * sysop could write in an evening with stdio, no DOS paths, no sharing, no
 * retries, no error report beyond a status.
 *
 *   naive_cnames QUORVEX.DAT DATA-FILE CNAMES
 *
 * The highest conference number is line 108 of QUORVEX.DAT; the data file's
 * records are read in turn with fread and each conference's 33 lines written
 * with fprintf. The new file is written beside CNAMES, committed with fsync
 * and renamed over it, as the rebuild commits its CNAMES: the same bytes with
 * the same guarantee. Status 0 when done, 1 otherwise. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { RECORD = 548 };

static void text(FILE* out, const unsigned char* r, int at, int width) {
    fprintf(out, "%.*s\r\n", (int)strnlen((const char*)r + at, (size_t)width), (const char*)r + at);
}
static void truth(FILE* out, const unsigned char* r, int at) {
    const int v = (signed char)r[at];
    fprintf(out, "%d\r\n", v == 1 ? -1 : v);
}
static void number(FILE* out, const unsigned char* r, int at) { fprintf(out, "%d\r\n", (signed char)r[at]); }
static void word(FILE* out, const unsigned char* r, int at) { fprintf(out, "%d\r\n", (short)(r[at] | r[at + 1] << 8)); }

static void block(FILE* out, const unsigned char* r) {
    text(out, r, 0, 14);
    truth(out, r, 15); truth(out, r, 16); truth(out, r, 17); truth(out, r, 18); truth(out, r, 19);
    word(out, r, 22); word(out, r, 24);
    number(out, r, 26);
    text(out, r, 27, 32); text(out, r, 59, 32); text(out, r, 91, 32); text(out, r, 123, 32);
    number(out, r, 155);
    text(out, r, 156, 29); text(out, r, 185, 26);
    number(out, r, 211);
    text(out, r, 212, 29); text(out, r, 241, 26);
    truth(out, r, 14);
    text(out, r, 267, 29); text(out, r, 296, 33);
    number(out, r, 20);
    text(out, r, 329, 29); text(out, r, 358, 33);
    fputs(" \r\n", out);
    text(out, r, 391, 29); text(out, r, 420, 33);
    fputs(" \r\n", out);
    text(out, r, 453, 29); text(out, r, 482, 33);
    fputs(" \r\n", out);
    text(out, r, 515, 33);
}

int main(int argc, char** argv) {
    if (argc != 4) return 1;
    FILE* dat = fopen(argv[1], "rb");
    if (dat == NULL) return 1;
    char line[80] = "";
    for (int n = 0; n < 108 && fgets(line, sizeof line, dat) != NULL; ++n) {
    }
    fclose(dat);
    const long highest = strtol(line, NULL, 10);

    FILE* data = fopen(argv[2], "rb");
    if (data == NULL) return 1;
    unsigned char size[2];
    if (fread(size, 1, 2, data) != 2 || (size[0] | size[1] << 8) != RECORD) return 1;

    char temporary[4096];
    snprintf(temporary, sizeof temporary, "%s.new", argv[3]);
    FILE* out = fopen(temporary, "wb");
    if (out == NULL) return 1;
    unsigned char record[RECORD];
    for (long conference = 0; conference <= highest; ++conference) {
        if (fread(record, 1, RECORD, data) != RECORD) return 1;
        block(out, record);
    }
    fclose(data);
    if (fflush(out) != 0 || fsync(fileno(out)) != 0 || fclose(out) != 0) return 1;
    return rename(temporary, argv[3]) == 0 ? 0 : 1;
}

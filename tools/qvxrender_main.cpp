// qvxrender: shows how a text or ANSI file looks on the local screen.
//
//   qvxrender [--rows N] [--dump] [--png OUT.png] [--font FONT.psf.gz] [FILE]
//   qvxrender --at SECONDS [--dump] [--png OUT.png] [--font FONT] FILE
//   qvxrender --host FOLDER [--dump] [--png OUT.png] [--font FONT] FILE
//
// The bytes of FILE (or standard input) go through the screen writer on a
// fresh 80 x 25 screen: every cell a blank in light grey, the cursor at the
// top left, attribute 07h, a scrolling window of N rows (1 to 25, default
// 25). A NUL ends a text for the writer, so the file is fed in the pieces
// between its NULs. A BEL does nothing here: there is no caller and no
// speaker to ring.
//
// Output: the screen as text (CP437 shown as UTF-8, in colour when standard
// output is a terminal); with --dump 25 lines of 80 cells as four hex digits
// each (character, attribute; cells separated by one blank) and a line
// "cursor ROW COL" with the writer's cursor; with --png a 640 x 400 picture
// drawn with an 8 x 16 console font (PSF, gzip-compressed or not).
//
// With --at, FILE is an asciicast v2 recording (DOS_RECORD, DOS_RECORD_LOCAL,
// or any 80 x 25 one): the output of every event up to SECONDS, its UTF-8 taken
// back to CP437, goes through the writer, and the screen shows as it stood
// then. A recording that is not asciicast v2, or a line that is not an event,
// is refused with its line number.
//
// With --host, FILE is a board's text file shown as the caller online in the
// host's node FOLDER sees it: the door's own start-up reads QUORVEX.DAT (in
// FOLDER, else where QVXDAT names), QVXTEXT, QUORVEX.SYS and the caller's
// USERS.SYS record from there, with the drives the settings map (DOS_DRIVE_C
// and the others, as for a door), and the file goes through the door's text
// display in the variant that fits the caller, its @X colour codes and macros
// expanded. Nothing of the host's is written. The caller's pages run on
// without a more prompt; a macro that waits for a key gets Enter.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#ifdef QVX_HAVE_PNG
#include <png.h>
#include <zlib.h>
#endif

#include "door/door_hooks.h"
#include "door/door_start.h"
#include "door/program_reset.h"
#include "util/program_state.h"
#include "host/qvx_config.h"
#include "host/qvx_sys.h"
#include "host/qvx_text.h"
#include "host/text_file.h"
#include "host/users_sys.h"
#include "platform/cp437.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/settings.h"
#include "screen/console.h"
#include "screen/screen_writer.h"
#include "terminal/output.h"
#include "util/memory_pool.h"
#include "tools/program_help.h"
#include "tools/standard_output.h"
#include "util/door_state.h"

#ifndef QVX_CONSOLE_FONT
#define QVX_CONSOLE_FONT "/usr/share/consolefonts/default8x16.psf.gz"
#endif

namespace {

constexpr int ROWS = 25;
constexpr int COLUMNS = 80;
constexpr pc::FarPtr SCREEN{pc::COLOR_SEGMENT, 0};

void appendCell(std::string& out, std::uint8_t byte) {
    char text[3];
    out.append(text, pc::cp437ToUtf8(byte, text));
}

std::uint8_t cellChar(int row, int column) {
    return pc::peek8(pc::FarPtr{SCREEN.segment, static_cast<std::uint16_t>(row * 160 + column * 2)});
}
std::uint8_t cellAttr(int row, int column) {
    return pc::peek8(pc::FarPtr{SCREEN.segment, static_cast<std::uint16_t>(row * 160 + column * 2 + 1)});
}

// The SGR of a PC attribute for a terminal: bright foregrounds as 90-97,
// bit 7 as blink over the dark background colour, as the text mode shows it.
std::string terminalColor(std::uint8_t attribute) {
    std::string sgr = "\x1b[0;";
    const int fg = ANSI_COLOR_DIGITS[attribute & 7] - '0';
    const int bg = ANSI_COLOR_DIGITS[(attribute >> 4) & 7] - '0';
    sgr += std::to_string((attribute & 0x08) != 0 ? 90 + fg : 30 + fg);
    sgr += ';';
    sgr += std::to_string(40 + bg);
    if ((attribute & 0x80) != 0) sgr += ";5";
    sgr += "m";
    return sgr;
}

std::string screenAsText(bool colour) {
    std::string out;
    for (int row = 0; row < ROWS; ++row) {
        std::string line;
        int lastAttribute = -1;
        int end = COLUMNS;
        if (!colour) {
            while (end > 0 && (cellChar(row, end - 1) == ' ' || cellChar(row, end - 1) == 0)) --end;
        }
        for (int column = 0; column < end; ++column) {
            const std::uint8_t attribute = cellAttr(row, column);
            if (colour && attribute != lastAttribute) {
                line += terminalColor(attribute);
                lastAttribute = attribute;
            }
            appendCell(line, cellChar(row, column));
        }
        if (colour) line += "\x1b[0m";
        out += line;
        out += '\n';
    }
    return out;
}

std::string screenDump() {
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (int row = 0; row < ROWS; ++row) {
        for (int column = 0; column < COLUMNS; ++column) {
            if (column != 0) out += ' ';
            const std::uint8_t c = cellChar(row, column);
            const std::uint8_t a = cellAttr(row, column);
            out += HEX[c >> 4];
            out += HEX[c & 15];
            out += HEX[a >> 4];
            out += HEX[a & 15];
        }
        out += '\n';
    }
    out += "cursor " + std::to_string(getRow()) + " " + std::to_string(getColumn()) + "\n";
    return out;
}

#ifdef QVX_HAVE_PNG

// An 8 x 16 console font and the glyph of each CP437 character.
struct Font {
    int height = 0;
    int bytesPerRow = 1;
    std::vector<std::uint8_t> glyphs;   // glyph g row r at (g * height + r) * bytesPerRow
    int glyphOf[256] = {};
};

// False with the reason when the font cannot be read whole.
bool readWholeFont(const char* path, std::vector<std::uint8_t>& bytes, std::string& reason) {
    errno = 0;
    gzFile file = gzopen(path, "rb");   // reads plain files as they are
    if (file == nullptr) {
        reason = errno != 0 ? std::strerror(errno) : "out of memory";
        return false;
    }
    std::uint8_t chunk[8192];
    int n = 0;
    while ((n = gzread(file, chunk, sizeof chunk)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    if (n < 0) {
        int code = 0;
        const char* text = gzerror(file, &code);
        reason = code == Z_ERRNO ? std::strerror(errno) : text;
    } else if (bytes.empty()) {
        reason = "the file is empty";
    }
    gzclose(file);
    return n == 0 && !bytes.empty();
}

std::uint32_t le32(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24); }

// Fills glyphOf from the font's Unicode table. A font without one is taken to
// be in CP437 order, as the PC's own fonts are.
bool loadFont(const char* path, Font& font, std::string& error) {
    std::vector<std::uint8_t> b;
    std::string reason;
    if (!readWholeFont(path, b, reason)) {
        error = std::string("cannot read font ") + path + ": " + reason;
        return false;
    }
    std::size_t count = 0, glyphBytes = 0, offset = 0;
    bool hasTable = false, psf2 = false;
    if (b.size() >= 4 && b[0] == 0x36 && b[1] == 0x04) {
        count = (b[2] & 0x01) != 0 ? 512 : 256;
        hasTable = (b[2] & 0x06) != 0;
        glyphBytes = b[3];
        font.height = b[3];
        font.bytesPerRow = 1;
        offset = 4;
    } else if (b.size() >= 32 && le32(b.data()) == 0x864AB572u) {
        psf2 = true;
        offset = le32(b.data() + 8);
        hasTable = (le32(b.data() + 12) & 1) != 0;
        count = le32(b.data() + 16);
        glyphBytes = le32(b.data() + 20);
        font.height = static_cast<int>(le32(b.data() + 24));
        const std::uint32_t width = le32(b.data() + 28);
        font.bytesPerRow = static_cast<int>((width + 7) / 8);
        if (width < 8 || static_cast<std::size_t>(font.bytesPerRow) * font.height != glyphBytes) count = 0;
    }
    if (count < 256 || font.height != 16 || offset + count * glyphBytes > b.size()) {
        error = std::string(path) + " is not an 8x16 PSF font";
        return false;
    }
    font.glyphs.assign(b.begin() + static_cast<std::ptrdiff_t>(offset),
                       b.begin() + static_cast<std::ptrdiff_t>(offset + count * glyphBytes));
    for (int c = 0; c < 256; ++c) font.glyphOf[c] = hasTable ? -1 : c;
    if (!hasTable) return true;

    // Unicode table: per glyph its code points, then a terminator.
    auto assign = [&](char32_t codePoint, std::size_t glyph) {
        for (int c = 0; c < 256; ++c) {
            if (pc::CP437_TO_UNICODE[c] == codePoint && font.glyphOf[c] < 0) font.glyphOf[c] = static_cast<int>(glyph);
        }
    };
    std::size_t p = offset + count * glyphBytes;
    for (std::size_t glyph = 0; glyph < count && p < b.size(); ++glyph) {
        if (!psf2) {
            bool inSequence = false;
            for (; p + 1 < b.size(); p += 2) {
                const std::uint16_t v = static_cast<std::uint16_t>(b[p] | (b[p + 1] << 8));
                if (v == 0xFFFF) break;
                if (v == 0xFFFE) inSequence = true;
                else if (!inSequence) assign(v, glyph);
            }
            p += 2;
        } else {
            bool inSequence = false;
            while (p < b.size() && b[p] != 0xFF) {
                if (b[p] == 0xFE) {
                    inSequence = true;
                    ++p;
                    continue;
                }
                char32_t v = b[p];
                int extra = v >= 0xF0 ? 3 : v >= 0xE0 ? 2 : v >= 0xC0 ? 1 : 0;
                v &= extra == 3 ? 0x07 : extra == 2 ? 0x0F : extra == 1 ? 0x1F : 0x7F;
                ++p;
                for (; extra > 0 && p < b.size(); --extra, ++p) v = (v << 6) | (b[p] & 0x3F);
                if (!inSequence) assign(v, glyph);
            }
            ++p;
        }
    }
    // What the table does not name: the ASCII glyph if there is one, else '?'.
    for (int c = 0; c < 256; ++c) {
        if (font.glyphOf[c] < 0) font.glyphOf[c] = (c >= 0x20 && c < 0x7F) ? c : (font.glyphOf['?'] >= 0 ? font.glyphOf['?'] : 0);
    }
    font.glyphOf[0] = font.glyphOf[' '];
    return true;
}

// The 16 colours of a VGA's text mode palette (colour 6 is brown).
constexpr std::uint8_t PALETTE[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

bool writePng(const char* path, const Font& font, std::string& error) {
    constexpr int WIDTH = COLUMNS * 8;
    constexpr int HEIGHT = ROWS * 16;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(WIDTH) * HEIGHT * 3);
    for (int row = 0; row < ROWS; ++row) {
        for (int column = 0; column < COLUMNS; ++column) {
            const std::uint8_t attribute = cellAttr(row, column);
            const std::uint8_t* fg = PALETTE[attribute & 0x0F];
            const std::uint8_t* bg = PALETTE[(attribute >> 4) & 0x07];   // bit 7 blinks
            const int glyph = font.glyphOf[cellChar(row, column)];
            for (int y = 0; y < 16; ++y) {
                const std::uint8_t bits = font.glyphs[(static_cast<std::size_t>(glyph) * 16 + y) * font.bytesPerRow];
                std::uint8_t* out = &pixels[((static_cast<std::size_t>(row) * 16 + y) * WIDTH + column * 8) * 3];
                for (int x = 0; x < 8; ++x) {
                    const std::uint8_t* colour = (bits & (0x80 >> x)) != 0 ? fg : bg;
                    std::memcpy(out + x * 3, colour, 3);
                }
            }
        }
    }

    FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        error = std::string("cannot create ") + path + ": " + std::strerror(errno);
        return false;
    }
    errno = 0;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
        const int cause = errno;
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        error = std::string("cannot write ") + path + ": " + (cause != 0 ? std::strerror(cause) : "the PNG encoder failed");
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, WIDTH, HEIGHT, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < HEIGHT; ++y) png_write_row(png, &pixels[static_cast<std::size_t>(y) * WIDTH * 3]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (std::fclose(file) != 0) {
        error = std::string("cannot write ") + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

#endif  // QVX_HAVE_PNG

constexpr ProgramHelp HELP = {
    "qvxrender",
    "usage: qvxrender [--rows N | --at SECONDS | --host FOLDER] [--dump] [--png OUT.png] [--font FONT] [FILE]\n",
    "Shows how a text or ANSI file (or standard input, also for FILE '-') looks on the board's\n"
    "local screen: the bytes go through the screen writer a door uses, on an 80x25 colour screen.\n"
    "\n"
    "  --rows N       a scrolling window of N rows, 1 to 25 (default 25)\n"
    "  --at SECONDS   FILE is an asciicast v2 recording (DOS_RECORD, DOS_RECORD_LOCAL): its screen\n"
    "                 at that many seconds into it\n"
    "  --host FOLDER  FILE is a board text file, shown as the caller in FOLDER's QUORVEX.SYS sees\n"
    "                 it: the caller's variant, @X colour codes, macros and '%' lines; nothing written\n"
    "  --dump         25 lines of 80 cells in hex (character, attribute) and the cursor\n"
    "  --png OUT.png  draw the screen as a 640x400 picture with an 8x16 console font\n"
    "  --font FONT    the PSF font for --png (default " QVX_CONSOLE_FONT ")\n"
    "  --help         this text\n"
    "  --version      the program's version\n"
    "\n"
    "Without options the screen is printed as UTF-8 text, in colour on a terminal.\n"
    "No settings are read, but with --host the drive settings of qvx-settings(7).\n"
    "\n"
    "Exit status: 0 when the screen was shown, 1 when the input or the font cannot be read or\n"
    "the output cannot be written, 2 for a wrong argument.\n",
};

int usage() { return badArguments(HELP); }

// UTF-8 output of a recording as the CP437 bytes it stands for. A picture of
// a control character (the local screen's recording draws cells as glyphs)
// that the writer would take as a control instead shows as '?'.
void appendAsCp437(std::string& out, const std::string& utf8) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(utf8.data());
    std::size_t left = utf8.size();
    while (left > 0) {
        std::uint32_t codePoint = 0;
        std::size_t used = pc::decodeUtf8(p, left, codePoint);
        if (used == 0) used = left;   // cut inside a sequence: nothing more to show
        p += used;
        left -= used;
        if (codePoint < 0x80) {
            out += static_cast<char>(codePoint);
            continue;
        }
        const int byte = pc::unicodeToCp437(codePoint);
        const bool control = byte == 0x00 || byte == 0x07 || byte == 0x08 || byte == 0x09 || byte == 0x0A ||
                             byte == 0x0D || byte == 0x1B;
        out += byte < 0 || control ? '?' : static_cast<char>(byte);
    }
}

// The bytes of a recording's output events up to `at` seconds.
bool recordingUpTo(const std::string& input, double at, std::string& bytes, std::string& error) {
    std::size_t start = 0;
    int lineNumber = 0;
    bool header = true;
    while (start < input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        const std::string line = input.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        const nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
        if (header) {
            if (!value.is_object() || !value.contains("version") || value["version"] != 2) {
                error = "not an asciicast v2 recording (line 1 is no version 2 header)";
                return false;
            }
            header = false;
            continue;
        }
        if (!value.is_array() || value.size() != 3 || !value[0].is_number() || !value[1].is_string() ||
            !value[2].is_string()) {
            error = "line " + std::to_string(lineNumber) + " is not an event [time, type, data]";
            return false;
        }
        // Events are in time order: the first one past the time ends the look.
        if (value[0].get<double>() > at) break;
        if (value[1] == "o") appendAsCp437(bytes, value[2].get<std::string>());
    }
    if (header) {
        error = "empty, not an asciicast v2 recording";
        return false;
    }
    return true;
}

// 0, or the errno that stopped the read.
int readInput(const char* path, std::string& bytes) {
    FILE* file = path == nullptr ? stdin : std::fopen(path, "rb");
    if (file == nullptr) return errno;
    char chunk[65536];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, n);
    const int error = std::ferror(file) != 0 ? (errno != 0 ? errno : EIO) : 0;
    if (file != stdin) std::fclose(file);
    return error;
}

// A fresh colour screen, as the local screen is after door start-up.
void freshScreen(std::uint8_t windowRows) {
    pc::boot();
    installDoorHooks();
    videoInfo = VideoInfo{};
    videoInfo.screen = SCREEN;
    videoInfo.adapter = ADAPTER_VGA;
    videoInfo.notMda = 1;
    videoInfo.isEgaVga = 1;
    videoInfo.colorMode = 1;
    videoInfo.rows = ROWS;
    screenWriter = ScreenWriter{};
    clearScreen();
    setWindowRows(windowRows);
    setCursor(0, 0);
    setAttribute(0x07);
}

// The name a door gives the file: its base name on a drive of its own (the
// last letter the settings leave unmapped), so that its variants are looked
// for beside it under the 8.3 rule, wherever the file is.
bool doorName(const char* path, const std::string& workDir, std::string& name) {
    std::string host = path[0] == '/' ? std::string(path) : workDir + "/" + path;
    const std::size_t slash = host.find_last_of('/');
    const std::string folder = slash == 0 ? "/" : host.substr(0, slash);
    for (char letter = 'Z'; letter >= 'D'; --letter) {
        const std::string drive = std::string("DRIVE_") + letter;
        if (pc::setting(drive.c_str()) != nullptr) continue;
        pc::overrideSetting(drive.c_str(), folder.c_str());
        name = std::string(1, letter) + ":\\" + host.substr(slash + 1);
        return true;
    }
    return false;
}

// The text file as the host's caller sees it, on a fresh screen.
int previewForCaller(const char* folder, const char* file) {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
        std::fprintf(stderr, "qvxrender: cannot tell the current folder\n");
        return 1;
    }
    std::string name;
    if (!doorName(file, cwd, name)) {
        std::fprintf(stderr, "qvxrender: every drive letter from D: on is mapped; none is left for %s\n", file);
        return 1;
    }
    if (name.size() >= TEXT_NAME_SIZE) {
        std::fprintf(stderr, "qvxrender: %s: a door names text files in at most %d characters\n", file, TEXT_NAME_SIZE - 1);
        return 1;
    }
    if (chdir(folder) != 0) {
        std::fprintf(stderr, "qvxrender: cannot enter the host folder %s: %s\n", folder, std::strerror(errno));
        return 1;
    }
    // No terminal and no modem: the preview is the screen memory alone.
    pc::overrideSetting("CONSOLE", "none");
    for (const char* unset : {"DOS_COM1", "DOS_COM2", "DOS_COM3", "DOS_COM4", "DOS_RECORD", "DOS_RECORD_LOCAL"}) {
        unsetenv(unset);
    }
    resetProgramState();
    freshScreen(ROWS);
    initMemoryPool();
    doorState.displayOn = 1;
    if (!findQvxDat()) {
        std::fprintf(stderr, "qvxrender: %s holds no QUORVEX.DAT and QVXDAT names none\n", folder);
        return 1;
    }
    // The door's own readers: a broken file ends the program with their message.
    loadQvxConfig();
    openQvxText("");
    qvxConfig.comPortNumber = 0;   // every caller local: nothing goes to a modem
    qvxConfig.confBitmapBytes = bitmapBytesFor(qvxConfig.conferenceCount);
    readQvxSys();
    if (doorState.commMode == CommMode::None) {
        std::fprintf(stderr, "qvxrender: %s: QUORVEX.SYS names no caller online\n", folder);
        return 1;
    }
    doorState.commMode = CommMode::Local;
    doorState.displayOn = 1;
    if (readUsersSys(START_USERS_SYS) != 0) {
        std::fprintf(stderr, "qvxrender: %s: the caller's USERS.SYS record cannot be read; its macros show empty\n", folder);
        freshScreen(ROWS);
    }
    doorState.windowRows = ROWS;
    setPaging(PAGING_OFF);
    for (int i = 0; i < pc::KEY_BUFFER_KEYS; ++i) pc::pushKey(0x1C, 0x0D);
    if (displayTextFile(name.c_str(), VARIANT_ALL) == TEXT_NOT_FOUND) {
        std::fprintf(stderr, "qvxrender: %s: no variant of it can be shown\n", file);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int rows = ROWS;
    bool dump = false;
    const char* pngPath = nullptr;
    const char* fontPath = QVX_CONSOLE_FONT;
    const char* inputPath = nullptr;
    double at = -1;
    const char* hostFolder = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--host" && i + 1 < argc) {
            hostFolder = argv[++i];
        } else if (arg == "--at" && i + 1 < argc) {
            char* end = nullptr;
            at = std::strtod(argv[++i], &end);
            if (end == argv[i] || *end != '\0' || !(at >= 0)) {
                std::fprintf(stderr, "qvxrender: --at takes the seconds into the recording (0 or more)\n");
                return EXIT_BAD_ARGUMENTS;
            }
        } else if (arg == "--rows" && i + 1 < argc) {
            char* end = nullptr;
            const long n = std::strtol(argv[++i], &end, 10);
            if (end == argv[i] || *end != '\0' || n < 1 || n > ROWS) {
                std::fprintf(stderr, "qvxrender: --rows takes 1 to %d\n", ROWS);
                return EXIT_BAD_ARGUMENTS;
            }
            rows = static_cast<int>(n);
        } else if (arg == "--dump") {
            dump = true;
        } else if (arg == "--png" && i + 1 < argc) {
            pngPath = argv[++i];
        } else if (arg == "--font" && i + 1 < argc) {
            fontPath = argv[++i];
        } else if (int status = 0; answerHelpOrVersion(HELP, argv[i], &status)) {
            return status;
        } else if (arg == "-" && inputPath == nullptr) {
            inputPath = nullptr;
        } else if (!arg.empty() && arg[0] != '-' && inputPath == nullptr) {
            inputPath = argv[i];
        } else {
            return usage();
        }
    }
    (void)fontPath;
    if (hostFolder != nullptr && (inputPath == nullptr || at >= 0 || rows != ROWS)) return usage();

    if (hostFolder != nullptr) {
        const int result = previewForCaller(hostFolder, inputPath);
        if (result != 0) return result;
    } else {
        std::string input;
        if (const int error = readInput(inputPath, input); error != 0) {
            std::fprintf(stderr, "qvxrender: cannot read %s: %s\n",
                         inputPath != nullptr ? inputPath : "standard input", std::strerror(error));
            return 1;
        }
        if (at >= 0) {
            std::string bytes, error;
            if (!recordingUpTo(input, at, bytes, error)) {
                std::fprintf(stderr, "qvxrender: %s: %s\n", inputPath != nullptr ? inputPath : "standard input",
                             error.c_str());
                return 1;
            }
            input.swap(bytes);
        }

        freshScreen(static_cast<std::uint8_t>(rows));
        // Each piece between NULs is one text for the writer; c_str() ends the last.
        for (std::size_t start = 0; start <= input.size();) {
            writeScreen(input.c_str() + start);
            const std::size_t nul = input.find('\0', start);
            if (nul == std::string::npos) break;
            start = nul + 1;
        }
    }

    if (pngPath != nullptr) {
#ifdef QVX_HAVE_PNG
        Font font;
        std::string error;
        if (!loadFont(fontPath, font, error) || !writePng(pngPath, font, error)) {
            std::fprintf(stderr, "qvxrender: %s\n", error.c_str());
            return 1;
        }
#else
        std::fprintf(stderr, "qvxrender: built without PNG support\n");
        return 1;
#endif
    }
    std::string out;
    if (dump) {
        out = screenDump();
    } else if (pngPath == nullptr) {
        out = screenAsText(isatty(STDOUT_FILENO) != 0);
    }
    return tools::writeStandardOutput("qvxrender", out.data(), out.size()) ? 0 : 1;
}

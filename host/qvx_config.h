// The host configuration: QUORVEX.DAT, one value per line in the order of
// the host's version 14.5, held as one field per line. The file is read once
// at door start-up and never written.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int QVX_CONFIG_LINES = 198;

// How a line's text becomes its field.
enum class ConfigKind : std::uint8_t {
    TEXT,     // char[capacity]: trailing blanks cut, at most capacity - 1 characters
    INT16,    // the decimal value's low 16 bits, signed
    INT8,     // the decimal value's low 8 bits, unsigned
    LONG,     // the decimal value, signed 32-bit
    BOOL,     // 1 when the low 16 bits are all ones (the text -1), else 0
    HEX16,    // hexadecimal digits, every other character skipped
    LETTER,   // one character chosen by the value
};

template <ConfigKind K, std::size_t N>
struct ConfigStorage;
template <std::size_t N>
struct ConfigStorage<ConfigKind::TEXT, N> { using type = char[N]; };
template <std::size_t N>
struct ConfigStorage<ConfigKind::INT16, N> { using type = std::int16_t; };
template <std::size_t N>
struct ConfigStorage<ConfigKind::INT8, N> { using type = std::uint8_t; };
template <std::size_t N>
struct ConfigStorage<ConfigKind::LONG, N> { using type = std::int32_t; };
template <std::size_t N>
struct ConfigStorage<ConfigKind::BOOL, N> { using type = std::uint8_t; };
template <std::size_t N>
struct ConfigStorage<ConfigKind::HEX16, N> { using type = std::uint16_t; };
template <std::size_t N>
struct ConfigStorage<ConfigKind::LETTER, N> { using type = char; };

// Every line of the file in order: X(line, kind, field, text capacity,
// meaning). Lines named lineN are held for doors built on the library; the
// library itself never consults them.
#define QVX_CONFIG_LINE_LIST(X) \
    X(1, TEXT, versionText, 52, "the host's version; must contain 14.5") \
    X(2, TEXT, sysopName, 16, "the sysop's name; user record 1 takes its first name when sysopUsesRealName is off") \
    X(3, TEXT, line3, 14, "") \
    X(4, BOOL, sysopUsesRealName, 0, "when off, user record 1 is shown and handed back as SYSOP") \
    X(5, BOOL, line5, 0, "") \
    X(6, INT16, line6, 0, "") \
    X(7, INT16, line7, 0, "") \
    X(8, INT16, line8, 0, "") \
    X(9, INT16, line9, 0, "") \
    X(10, INT16, line10, 0, "") \
    X(11, INT16, line11, 0, "") \
    X(12, INT16, line12, 0, "") \
    X(13, INT16, line13, 0, "") \
    X(14, INT16, line14, 0, "") \
    X(15, INT16, line15, 0, "") \
    X(16, INT16, line16, 0, "") \
    X(17, INT16, line17, 0, "") \
    X(18, INT16, line18, 0, "") \
    X(19, INT16, line19, 0, "") \
    X(20, INT16, line20, 0, "") \
    X(21, INT16, line21, 0, "") \
    X(22, INT16, line22, 0, "") \
    X(23, INT16, line23, 0, "") \
    X(24, TEXT, line24, 32, "") \
    X(25, TEXT, line25, 32, "") \
    X(26, TEXT, line26, 32, "") \
    X(27, TEXT, qvxTextDir, 32, "directory prefix of the QVXTEXT prompt file") \
    X(28, TEXT, line28, 32, "") \
    X(29, TEXT, line29, 32, "") \
    X(30, TEXT, callerLogPath, 32, "caller log file name") \
    X(31, TEXT, conferenceNamesPath, 32, "the CNAMES path") \
    X(32, TEXT, line32, 32, "") \
    X(33, TEXT, line33, 32, "") \
    X(34, TEXT, line34, 32, "") \
    X(35, TEXT, line35, 32, "") \
    X(36, TEXT, line36, 32, "") \
    X(37, TEXT, line37, 32, "") \
    X(38, TEXT, line38, 32, "") \
    X(39, TEXT, line39, 32, "") \
    X(40, TEXT, line40, 32, "") \
    X(41, TEXT, line41, 32, "") \
    X(42, TEXT, line42, 32, "") \
    X(43, TEXT, line43, 32, "") \
    X(44, TEXT, line44, 32, "") \
    X(45, TEXT, line45, 32, "") \
    X(46, TEXT, line46, 32, "") \
    X(47, TEXT, line47, 32, "") \
    X(48, TEXT, line48, 32, "") \
    X(49, TEXT, line49, 32, "") \
    X(50, TEXT, line50, 32, "") \
    X(51, INT8, line51, 0, "") \
    X(52, TEXT, comPortName, 8, "comm port name, cut to 4 characters; COM1-COM8 select a port") \
    X(53, LONG, line53, 0, "") \
    X(54, BOOL, line54, 0, "") \
    X(55, TEXT, line55, 42, "") \
    X(56, TEXT, line56, 32, "") \
    X(57, BOOL, noCtsRtsFlowControl, 0, "RTS/CTS flow control off") \
    X(58, BOOL, line58, 0, "") \
    X(59, BOOL, line59, 0, "") \
    X(60, BOOL, line60, 0, "") \
    X(61, BOOL, line61, 0, "") \
    X(62, BOOL, line62, 0, "") \
    X(63, BOOL, line63, 0, "") \
    X(64, BOOL, line64, 0, "") \
    X(65, BOOL, line65, 0, "") \
    X(66, TEXT, line66, 6, "") \
    X(67, TEXT, line67, 6, "") \
    X(68, BOOL, line68, 0, "") \
    X(69, BOOL, line69, 0, "") \
    X(70, BOOL, line70, 0, "") \
    X(71, BOOL, allowHighAscii, 0, "input characters above 127 allowed") \
    X(72, BOOL, line72, 0, "") \
    X(73, BOOL, line73, 0, "") \
    X(74, BOOL, line74, 0, "") \
    X(75, BOOL, line75, 0, "") \
    X(76, BOOL, line76, 0, "") \
    X(77, BOOL, line77, 0, "") \
    X(78, BOOL, line78, 0, "") \
    X(79, BOOL, line79, 0, "") \
    X(80, BOOL, useBiosOnCga, 0, "keep the CGA snow check (retrace waits, BIOS scrolling)") \
    X(81, BOOL, enforceExpiration, 0, "expired users get the expired security level") \
    X(82, BOOL, line82, 0, "") \
    X(83, BOOL, line83, 0, "") \
    X(84, BOOL, line84, 0, "") \
    X(85, BOOL, line85, 0, "") \
    X(86, BOOL, line86, 0, "") \
    X(87, LETTER, line87, 0, "-1 gives Y, 1 gives A, any other value N") \
    X(88, BOOL, line88, 0, "") \
    X(89, INT8, keyboardTimeoutMinutes, 0, "minutes without a keystroke before the caller is dropped; 0 never") \
    X(90, BOOL, useNodeNumber, 0, "node number shown and appended to the caller log name") \
    X(91, INT16, nodeNumber, 0, "node number; QUORVEX.SYS replaces it") \
    X(92, INT8, fileRetrySeconds, 0, "seconds to keep retrying a failing file operation") \
    X(93, INT8, line93, 0, "") \
    X(94, TEXT, boardName, 66, "board name (@BOARDNAME@)") \
    X(95, TEXT, line95, 32, "") \
    X(96, TEXT, line96, 5, "leading '.' characters removed") \
    X(97, TEXT, line97, 62, "") \
    X(98, TEXT, line98, 62, "") \
    X(99, TEXT, line99, 62, "") \
    X(100, TEXT, line100, 62, "") \
    X(101, TEXT, line101, 62, "") \
    X(102, TEXT, line102, 62, "") \
    X(103, TEXT, line103, 62, "") \
    X(104, TEXT, line104, 62, "") \
    X(105, TEXT, line105, 62, "") \
    X(106, TEXT, line106, 62, "") \
    X(107, TEXT, line107, 100, "read and not used") \
    X(108, INT16, highestConference, 0, "highest conference number; conferenceCount is one more") \
    X(109, INT8, line109, 0, "") \
    X(110, INT8, inputColorCode, 0, "input colour as an ANSI foreground code 30-37") \
    X(111, INT8, inputColorBright, 0, "1 makes the input colour bright") \
    X(112, BOOL, eventActive, 0, "a timed event is set up") \
    X(113, TEXT, eventTime, 8, "event time (@EVENT@)") \
    X(114, INT8, line114, 0, "") \
    X(115, BOOL, line115, 0, "") \
    X(116, BOOL, eventIgnoreLimit, 0, "the event does not cut the caller's time") \
    X(117, INT8, line117, 0, "") \
    X(118, BOOL, line118, 0, "") \
    X(119, INT8, printerPort, 0, "printer LPT number; 0 no printer") \
    X(120, INT16, line120, 0, "") \
    X(121, INT8, line121, 0, "") \
    X(122, INT8, line122, 0, "") \
    X(123, INT8, line123, 0, "") \
    X(124, INT8, line124, 0, "") \
    X(125, INT8, line125, 0, "") \
    X(126, INT8, line126, 0, "") \
    X(127, INT8, line127, 0, "") \
    X(128, INT8, line128, 0, "") \
    X(129, INT8, line129, 0, "") \
    X(130, INT8, line130, 0, "") \
    X(131, INT8, line131, 0, "") \
    X(132, INT8, line132, 0, "") \
    X(133, INT8, line133, 0, "") \
    X(134, INT8, line134, 0, "") \
    X(135, INT8, line135, 0, "") \
    X(136, INT8, line136, 0, "") \
    X(137, INT8, line137, 0, "") \
    X(138, INT8, line138, 0, "") \
    X(139, INT8, line139, 0, "") \
    X(140, INT8, line140, 0, "") \
    X(141, INT8, line141, 0, "") \
    X(142, INT8, line142, 0, "") \
    X(143, INT8, line143, 0, "") \
    X(144, INT8, line144, 0, "") \
    X(145, INT8, line145, 0, "") \
    X(146, INT8, line146, 0, "") \
    X(147, INT8, line147, 0, "") \
    X(148, INT8, line148, 0, "") \
    X(149, INT8, line149, 0, "") \
    X(150, INT8, line150, 0, "") \
    X(151, INT8, line151, 0, "") \
    X(152, INT8, line152, 0, "") \
    X(153, INT8, line153, 0, "") \
    X(154, TEXT, line154, 32, "") \
    X(155, LONG, line155, 0, "") \
    X(156, INT16, hangupDelay, 0, "scales the waits of the hang-up sequence") \
    X(157, INT8, line157, 0, "") \
    X(158, INT8, comIrq, 0, "interrupt line of the UART (COM1 and COM2 take 4 and 3)") \
    X(159, HEX16, comBase, 0, "I/O base of the UART, hexadecimal (COM1 and COM2 take 3F8 and 2F8)") \
    X(160, BOOL, line160, 0, "") \
    X(161, INT16, line161, 0, "") \
    X(162, BOOL, line162, 0, "") \
    X(163, BOOL, line163, 0, "") \
    X(164, INT16, line164, 0, "") \
    X(165, BOOL, line165, 0, "") \
    X(166, BOOL, line166, 0, "") \
    X(167, BOOL, sysopShellAllowed, 0, "the sysop's DOS-shell key works") \
    X(168, BOOL, callerLogCommit, 0, "commit the caller log after each line") \
    X(169, INT16, line169, 0, "") \
    X(170, INT16, line170, 0, "") \
    X(171, INT16, line171, 0, "") \
    X(172, INT8, line172, 0, "") \
    X(173, INT16, line173, 0, "") \
    X(174, INT8, line174, 0, "") \
    X(175, BOOL, comChainIrq, 0, "pass interrupts that are not the UART's to the previous handler") \
    X(176, BOOL, line176, 0, "") \
    X(177, INT16, line177, 0, "") \
    X(178, BOOL, line178, 0, "") \
    X(179, TEXT, line179, 32, "") \
    X(180, TEXT, line180, 32, "") \
    X(181, BOOL, line181, 0, "") \
    X(182, INT16, line182, 0, "") \
    X(183, BOOL, line183, 0, "") \
    X(184, INT8, line184, 0, "") \
    X(185, INT8, line185, 0, "") \
    X(186, TEXT, line186, 9, "") \
    X(187, BOOL, line187, 0, "") \
    X(188, BOOL, line188, 0, "") \
    X(189, TEXT, sysopStartTime, 6, "start of the sysop's hours (@SYSOPIN@)") \
    X(190, TEXT, sysopEndTime, 6, "end of the sysop's hours (@SYSOPOUT@)") \
    X(191, BOOL, line191, 0, "") \
    X(192, BOOL, line192, 0, "") \
    X(193, BOOL, line193, 0, "") \
    X(194, BOOL, line194, 0, "") \
    X(195, BOOL, line195, 0, "") \
    X(196, BOOL, line196, 0, "") \
    X(197, BOOL, line197, 0, "") \
    X(198, INT8, lastLineValue, 0, "a value of 0 is taken as 8")

inline constexpr std::size_t QVX_PATH_SIZE = 129;       // a DOS path and its NUL
inline constexpr std::size_t HOST_DIR_PREFIX_SIZE = 30;

struct QvxConfig {
#define QVX_CONFIG_FIELD(line, kind, name, capacity, meaning) \
    ConfigStorage<ConfigKind::kind, capacity>::type name = {};
    QVX_CONFIG_LINE_LIST(QVX_CONFIG_FIELD)
#undef QVX_CONFIG_FIELD

    // Derived right after loading.
    std::int32_t conferenceCount = 0;   // highestConference + 1
    std::uint16_t confBitmapBytes = 0;  // bytes of one conference bitmap; USERS.SYS replaces it with its own count
    std::uint8_t inputColor = 0;        // PC attribute of input fields, from lines 110 and 111
    std::uint8_t comPortNumber = 0;     // 0 no port, 1 to 8 from a port name COMn
    std::int16_t linesRead = 0;         // lines the file really held (198 unless it ended early)

    // Where door start-up found the host's files.
    char qvxDatPath[QVX_PATH_SIZE] = {};               // the QUORVEX.DAT that is loaded
    char hostDirPrefix[HOST_DIR_PREFIX_SIZE] = {};     // folder of QUORVEX.SYS and USERS.SYS; empty: current folder
};
extern QvxConfig qvxConfig;

// One line of the table, for readers that walk every field (qvxinfo).
struct ConfigLineInfo {
    std::int16_t line;
    ConfigKind kind;
    std::uint8_t capacity;      // TEXT only
    const char* name;
    const char* meaning;        // empty for lines the library does not consult
    void* (*field)(QvxConfig&);
};
extern const ConfigLineInfo QVX_CONFIG_LINE_INFO[QVX_CONFIG_LINES];

inline constexpr const char* CONFIG_OPEN_FAILED_MESSAGE = "Unable to open QUORVEX.DAT";
inline constexpr const char* CONFIG_WRONG_VERSION_MESSAGE = "Wrong version of QUORVEX.DAT file";
// A file whose lines end in a line feed alone (one that went through a Unix
// tool) reads as a handful of long lines: every path and number after line 1
// would be empty or cut out of other lines.
inline constexpr const char* CONFIG_BARE_LINE_FEEDS_MESSAGE = "QUORVEX.DAT has lines ended by LF alone, not CR LF";

enum class ConfigLoad : std::uint8_t { LOADED, OPEN_FAILED, WRONG_VERSION, BARE_LINE_FEEDS };

// Reads qvxConfig.qvxDatPath into qvxConfig (the paths are kept). Ends the
// program through fatalExit when the file cannot be opened, is not of
// version 14.5 or has lines ended by a line feed alone.
void loadQvxConfig();
// Reads the file at `path` into `config`, derived values included, and says
// whether the library would take it. On a refusal `config` holds what was
// read up to that point.
ConfigLoad readQvxConfigFile(const char* path, QvxConfig& config);

// Derived values.
void deriveConfigValues(QvxConfig& config);
// Ceiling of conferences / 8, at least 5.
std::uint16_t bitmapBytesFor(std::int32_t conferences);
// The PC attribute of an ANSI foreground code 30-37, plus 8 when bright is 1.
std::uint8_t inputColorOf(std::uint8_t ansiCode, std::uint8_t bright);
// 0 to 8 from a port name "COMn"; 0 for anything else.
std::uint8_t portNumberOf(const char* portName);

// The wire messages of the console socket (DOS_CONSOLE=socket:PATH): what a
// door that serves its local screen and keyboard says to a watcher, and what a
// watcher may say back. qvxwatch is one client; any other program that speaks
// these messages over the Unix-domain stream socket is another.
//
// Every message is a four-byte header and its payload:
//
//   offset 0  u8    type
//   offset 1  u8    0 (reserved; a receiver drops a sender that sets it)
//   offset 2  u16   payload length, little-endian
//   offset 4  ...   payload
//
// Door to watcher (a watcher passes by a type it does not know):
//
//   HELLO   01h  once, first:
//                0 u8 protocol version (1), 1 u8 the watcher's id (1-255),
//                2 u32 LE the door's process id, 6 u8 length N of the program
//                name, 7 N bytes program name, then u8 length M and M bytes of
//                the door's working folder (its node folder; at most 255 bytes)
//   SCREEN  02h  the whole text screen, at most about 30 a second and only
//                when it changed:
//                0 u8 rows (1-50), 1 u8 columns (1-80), 2 u8 flags (bit 0 the
//                monochrome adapter's attributes, bit 1 the cursor shown),
//                3 u8 cursor row, 4 u8 cursor column, 5 u8 0, then
//                rows x columns cells of two bytes each, row by row:
//                the CP437 character, then the PC attribute byte
//   STATUS  03h  who is there, after HELLO and whenever it changes:
//                0 u8 watchers attached, 1 u8 the receiver's own id,
//                2 u8 the id of the watcher holding the keyboard (0: nobody)
//   NODE    04h  who is on the line, from a door that runs a caller's session,
//                after HELLO and whenever it changes (at most about once a
//                second; the idle time counts as a change only when it falls
//                back, since a watcher counts on from the value it was sent):
//                0 u16 LE node number (0: none given), 2 u8 0 nobody, 1 local
//                use at the console, 2 a caller on the line, 3 u32 LE the
//                caller's speed, 7 i32 LE minutes left, 11 u32 LE seconds since
//                the door last read a key, then u8 length N and N bytes of the
//                caller's name, u8 length M and M bytes of the door's name (both
//                CP437). Added to version 1 as a message of its own: a watcher
//                passes by types it does not know, so older ones are unchanged.
//
// Watcher to door:
//
//   KEY     81h  a key of the local keyboard, as the BIOS keyboard buffer
//                holds it: 0 u8 scan code, 1 u8 character, 2 u8 the
//                modifiers held with it (shift-flag bits 02h Shift, 04h Ctrl,
//                08h Alt; the lock bits are not the watcher's to change)
//
// One watcher holds the keyboard at a time. A key from the holder goes into
// the BIOS buffer; with nobody holding, the first watcher to press a key takes
// the keyboard and its key counts; a key from any other watcher takes the
// keyboard over and goes no further, so a key meant for one screen never acts
// on a door another sysop is typing at. A watcher that sends anything else,
// a key message of the wrong length or a reserved byte set is dropped, and so
// is one that does not read what the door sends.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc::consolewire {

inline constexpr std::uint8_t VERSION = 1;
inline constexpr std::size_t HEADER_BYTES = 4;

inline constexpr std::uint8_t HELLO = 0x01;
inline constexpr std::uint8_t SCREEN = 0x02;
inline constexpr std::uint8_t STATUS = 0x03;
inline constexpr std::uint8_t NODE = 0x04;
inline constexpr std::uint8_t KEY = 0x81;

inline constexpr std::size_t SCREEN_HEADER_BYTES = 6;
inline constexpr std::size_t STATUS_BYTES = 3;
inline constexpr std::size_t KEY_BYTES = 3;

namespace screenflag {
inline constexpr std::uint8_t MONO = 0x01;
inline constexpr std::uint8_t CURSOR_SHOWN = 0x02;
}  // namespace screenflag

inline void putHeader(std::uint8_t* out, std::uint8_t type, std::uint16_t length) {
    out[0] = type;
    out[1] = 0;
    out[2] = static_cast<std::uint8_t>(length);
    out[3] = static_cast<std::uint8_t>(length >> 8);
}
inline std::uint16_t headerLength(const std::uint8_t* header) {
    return static_cast<std::uint16_t>(header[2] | (header[3] << 8));
}

}  // namespace pc::consolewire

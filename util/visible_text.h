// Host texts made safe to show where a terminal or a log reader will see
// them. The host's files are DOS files: a name or a prompt may hold any byte,
// and a control byte from one (ESC, BEL, a CR) written to a terminal acts
// instead of showing, or breaks a log's fixed lines. Such bytes are shown as
// what they are, "\x1B" for ESC; the Part-defined colour codes (@Xnn) are
// plain text and stay.
#pragma once

#include <cstddef>

// `text` (NUL-terminated) into `out` with every control byte (00h-1Fh and
// 7Fh) as a four-character \xNN; `capacity` counts the NUL, and nothing is
// cut in the middle of a byte's form. Bytes from 80h up stay as they are: a
// DOS name's CP437 letters in the host's files, a host path's UTF-8 on the
// host's terminal. Returns the length written.
std::size_t visibleText(char* out, std::size_t capacity, const char* text);

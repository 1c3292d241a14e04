// The screen writer's terminal state while one writeScreen call runs: the
// cursor, the attribute and the scrolling window of rows 0 to `bottom`,
// the CGA's rules, and the ring the rows are taken as. It reads the text
// with the parser (screen/ansi_parser_internal.h) and the learned sequences
// (screen/known_sequences_internal.h) and puts cells in with the cell store
// (screen/cell_store_internal.h).
//
// Private to screen/.
#pragma once

#include <cstdint>

#include "platform/machine.h"

namespace screen_detail {

// Writes `text` on the window of rows 0 to `bottom` of the screen memory at
// `screen`, from and back into screenWriter's cursor and attribute (a
// cursor outside the window is taken into it first). `snow`: a CGA (a
// retrace wait before each store, clears and scrolls through the BIOS). A
// null screen is no memory at all: the text is still followed, so that the
// cursor and attribute stay in step with what the caller sees.
void writeWindow(pc::FarPtr screen, bool snow, std::uint8_t bottom, const std::uint8_t* text);

}  // namespace screen_detail
